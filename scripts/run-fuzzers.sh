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
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    stage "configuring the fuzz preset (clang) in build/fuzz"
    mkdir -p "$root/build"
    (cd "$root" && cmake --preset fuzz) > "$root/build/configure-fuzz.log" 2>&1 \
        || { cat "$root/build/configure-fuzz.log"; exit 1; }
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

stage "building ${fuzzers[*]} with clang, AddressSanitizer and coverage (the plug-in's code and JUCE again; a line per file)"
cmake --build "$build" --target "${fuzzers[@]}" -j "${VIRELUNE_JOBS:-8}"
stage_done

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

    stage "$fuzzer for ${seconds} s${*:+ $*} (corpus: $(ls "$work/corpus" | wc -l) files)"
    (
        cd "$work"
        HOME="$work/home" XDG_DATA_HOME="$work/home/share" XDG_CONFIG_HOME="$work/home/config" \
        ASAN_OPTIONS="detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
            exec "$build/fuzz/$fuzzer" "${arguments[@]}" "$@" "$work/corpus"
    ) > "$work/log" 2>&1 &
    pid=$!

    # Every 10 s, libFuzzer's latest status line ("#N ... exec/s: R": N executions at that line;
    # it writes one on new coverage and at every power of two).
    started=$(date +%s)
    while kill -0 "$pid" 2>/dev/null; do
        for ((tick = 0; tick < 100; ++tick)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            latest="$(grep -aoE '^#[0-9]+.*exec/s: [0-9]+' "$work/log" | tail -n 1 || true)"
            executions="$(sed -E 's/^#([0-9]+).*/\1/' <<< "$latest")"
            rate="$(sed -E 's/.*exec\/s: ([0-9]+)/\1/' <<< "$latest")"
            echo "   $fuzzer: $(elapsed_since "$started") s, ${executions:-0} executions at the latest report (${rate:-0}/s)"
        fi
    done
    status=0
    wait "$pid" || status=$?

    grep -E "^(stat::|#[0-9]+ *DONE|Done [0-9]+ runs)" "$work/log" || true

    if [[ $status -ne 0 ]]; then
        echo "!! $fuzzer failed (exit $status); log and findings in $work" >&2
        tail -n 40 "$work/log" >&2
        failed=1
    else
        rm -rf "$work"
    fi
done

stage_done
exit $failed
