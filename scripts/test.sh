#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ suites through CTest (in-process, hosted plug-in,
# web view, editor, Standalone, page unit and browser tests) and a short run of each fuzzer (its
# own clang build in build/fuzz). Exits non-zero on any failure.
#
#   scripts/test.sh              release build in build/release, then all tests, then the fuzzers
#   scripts/test.sh --asan       the same in build/asan with AddressSanitizer and UBSan
#   scripts/test.sh --tsan       the same in build/tsan with ThreadSanitizer
#   FUZZ_SECONDS=600 scripts/test.sh   longer fuzzing per fuzzer (default 40; 0 skips it)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
# shellcheck source=scripts/lib.sh
. scripts/lib.sh
begin=$(date +%s)

preset=release
case "${1:-}" in
    "") ;;
    --asan) preset=asan ;;
    --tsan) preset=tsan ;;
    *) echo "usage: scripts/test.sh [--asan|--tsan]" >&2; exit 2 ;;
esac

jobs="$(nproc)"
# Three fuzzers (state block, preset files, Scala files): 40 s each keeps the short run at two minutes.
fuzz_seconds="${FUZZ_SECONDS:-40}"

scripts/setup.sh

stage "configuring $preset in build/$preset"
mkdir -p build
cmake --preset "$preset" > "build/configure-$preset.log" 2>&1 || { cat "build/configure-$preset.log"; exit 1; }

stage "building $preset with $jobs jobs (a line per file)"
cmake --build "build/$preset" -j "$jobs"

# The outside validators (Steinberg's validator, pluginval, the Ardour check), when a copy of the
# shared tools is beside the checkout; the validator tests skip those they cannot find.
validators="$here/../shared/tools/validators"
if [ -d "$validators" ]; then
    validators="$(cd "$validators" && pwd)"
    export VIRELUNE_VST3_VALIDATOR="${VIRELUNE_VST3_VALIDATOR:-$validators/vst3-validator}"
    export VIRELUNE_PLUGINVAL="${VIRELUNE_PLUGINVAL:-$validators/pluginval}"
    export VIRELUNE_ARDOUR_CHECK="${VIRELUNE_ARDOUR_CHECK:-$validators/ardour-vst3-check}"
fi

stage "running the tests with $jobs jobs (a line per test as it ends)"
ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure --timeout 600

if [ "$preset" = release ] && [ "$fuzz_seconds" -gt 0 ]; then
    stage_done
    VIRELUNE_JOBS="$jobs" scripts/run-fuzzers.sh "$fuzz_seconds"
fi

stage_done
echo "test: all passed in $(elapsed_since "$begin") s"
