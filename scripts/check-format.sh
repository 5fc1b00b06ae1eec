#!/usr/bin/env bash
# Reports the C++ files that clang-format (with the tree's .clang-format) would change: one line a
# file with the number of lines it would change, then the total; exits 1 when any would change.
# Changes nothing.
#
#   scripts/check-format.sh              every tracked .cpp and .h (JUCE's patches and the page excepted)
#   scripts/check-format.sh FILE...      only these files
#   CLANG_FORMAT=clang-format-14 scripts/check-format.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
formatter="${CLANG_FORMAT:-clang-format}"

if ! command -v "$formatter" > /dev/null; then
    echo "$formatter not found (Debian: apt-get install clang-format)" >&2
    exit 2
fi

cd "$root"

files=()
if [[ $# -gt 0 ]]; then
    files=("$@")
else
    while IFS= read -r -d '' file; do
        files+=("$file")
    done < <(git ls-files -z -- '*.cpp' '*.h' ':!:patches/' ':!:ui/')
fi

differing=0
changed=0

for file in "${files[@]}"; do
    # Lines removed or added by the formatter (a line rewritten counts twice, once each way).
    lines=$("$formatter" --style=file "$file" | diff -- "$file" - | grep -c '^[<>]' || true)

    if [[ "$lines" -gt 0 ]]; then
        printf '%6d  %s\n' "$lines" "$file"
        differing=$((differing + 1))
        changed=$((changed + lines))
    fi
done

total=$(cat -- "${files[@]}" | wc -l)
echo "$differing of ${#files[@]} files differ from the format: $changed changed lines of $total"
[[ "$differing" -eq 0 ]]
