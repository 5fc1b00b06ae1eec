#!/usr/bin/env bash
# Runs every libFuzzer target (fuzz/*_fuzzer.cpp) for a while, each on a copy of its seed corpus
# (fuzz/corpus/NAME for NAME_fuzzer), and fails when one of them reports a crash, a leak or a
# failed check. Builds the fuzz preset in build/fuzz first (configuring it when needed).
#
#   scripts/run-fuzzers.sh [SECONDS]       seconds per fuzzer, default 60
#   scripts/run-fuzzers.sh 0 -runs=1000000 extra arguments go to every fuzzer (here: a million runs)
#   VIRELUNE_FUZZERS="state_fuzzer" scripts/run-fuzzers.sh 600   only the fuzzers named
#
# A fuzzer's findings (crash-*, leak-*, timeout-* files) and its log are kept in a temporary folder
# whose path is printed; everything else is removed.
set -euo pipefail

seconds="${1:-60}"
shift || true
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    (cd "$root" && cmake --preset fuzz)
fi

fuzzers=()
if [[ -n "${VIRELUNE_FUZZERS:-}" ]]; then
    read -r -a fuzzers <<< "$VIRELUNE_FUZZERS"
else
    for source in "$root"/fuzz/*_fuzzer.cpp; do
        [[ -e "$source" ]] && fuzzers+=("$(basename "$source" .cpp)")
    done
fi

if [[ ${#fuzzers[@]} -eq 0 ]]; then
    echo "no fuzz/*_fuzzer.cpp found" >&2
    exit 1
fi

cmake --build "$build" --target "${fuzzers[@]}" -j "${VIRELUNE_JOBS:-8}"

failed=0
for fuzzer in "${fuzzers[@]}"; do
    name="${fuzzer%_fuzzer}"
    work="$(mktemp -d "${TMPDIR:-/tmp}/virelune-$name-fuzz.XXXXXX")"
    mkdir -p "$work/corpus" "$work/home/share"

    if [[ -d "$root/fuzz/corpus/$name" ]]; then
        cp -R "$root/fuzz/corpus/$name/." "$work/corpus/"
    fi

    # A unit that runs for 20 s is a hang (a real block restores in milliseconds).
    arguments=(-print_final_stats=1 -timeout=20 "-artifact_prefix=$work/")
    if [[ "$seconds" != "0" ]]; then
        arguments+=("-max_total_time=$seconds")
    fi

    echo "== $fuzzer: ${seconds}s $* (corpus: $(ls "$work/corpus" | wc -l) files)"
    status=0
    (
        cd "$work"
        HOME="$work/home" XDG_DATA_HOME="$work/home/share" XDG_CONFIG_HOME="$work/home/config" \
        ASAN_OPTIONS="detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
            "$build/fuzz/$fuzzer" "${arguments[@]}" "$@" "$work/corpus"
    ) > "$work/log" 2>&1 || status=$?

    grep -E "^(stat::|#[0-9]+ *DONE|Done [0-9]+ runs)" "$work/log" || true

    if [[ $status -ne 0 ]]; then
        echo "!! $fuzzer failed (exit $status); log and findings in $work" >&2
        tail -n 40 "$work/log" >&2
        failed=1
    else
        rm -rf "$work"
    fi
done

exit $failed
