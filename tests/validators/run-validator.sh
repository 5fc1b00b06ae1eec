#!/usr/bin/env bash
# Runs one of the outside validators on the built VST3 bundle and turns its verdict into an exit
# status for CTest:
#
#   run-validator.sh vst3-validator <Virelune.vst3>
#   run-validator.sh pluginval      <Virelune.vst3> [page archive]
#   run-validator.sh ardour         <Virelune.vst3>
#
# Each tool is the one named by its environment variable (VIRELUNE_VST3_VALIDATOR,
# VIRELUNE_PLUGINVAL, VIRELUNE_ARDOUR_CHECK), else the first of its usual names on PATH
# (vst3-validator, pluginval, ardour-vst3-check). A tool that is not there is reported and the test
# exits with 77, which CTest counts as skipped, never as passed.
#
# pluginval runs at strictness 10 (seed $VIRELUNE_PLUGINVAL_SEED, 0x514f205 unless set) with its
# editor tests, on an X display of its own (xvfb-run -a), from a temporary folder it may write its
# log to, with HOME and the product folder in that folder (holding the page archive when one is
# given, so the editor shows the real page). Its Steinberg-validator test uses the wrapper script
# beside pluginval (vst3-validator-for-pluginval) or $VIRELUNE_VST3_VALIDATOR_FOR_PLUGINVAL.
set -u

skip=77
mode="${1:-}"
bundle="${2:-}"
page="${3:-}"

[ -n "$mode" ] && [ -n "$bundle" ] || { echo "usage: run-validator.sh vst3-validator|pluginval|ardour <bundle> [page archive]" >&2; exit 2; }
[ -d "$bundle" ] || { echo "FAIL: no VST3 bundle at $bundle"; exit 1; }
bundle="$(realpath "$bundle")"

# A bundle that the validators cannot load gives them nothing to say: each of them fails in its own
# words (or, pluginval, may not fail at all). Say what is wrong with it before running any of them.
module="$bundle/Contents/x86_64-linux/$(basename "$bundle" .vst3).so"
if [ ! -f "$module" ]; then
    echo "FAIL: nothing to validate: $bundle holds no plug-in binary ($module is missing)."
    echo "      A build that makes only the fuzzers (build/fuzz) leaves the bundle folder empty; build the Virelune_VST3 target, or validate build/release's bundle."
    exit 1
fi
for sanitizer in address:__asan_init thread:__tsan_init memory:__msan_init; do
    if LC_ALL=C grep -aq "${sanitizer#*:}" "$module"; then
        echo "SKIPPED: no verdict on this bundle: $module is built with the ${sanitizer%%:*} sanitizer."
        echo "         Hosts and validators cannot load it without the sanitizer's runtime, so they cannot check it; such a build is never shipped. Validate a release bundle (build/release)."
        exit "$skip"
    fi
done

# find_tool <environment variable> <name on PATH>: prints the tool's path, or nothing.
find_tool() {
    local named="${!1:-}"
    if [ -n "$named" ]; then
        if [ -x "$named" ]; then
            realpath "$named"
        else
            echo "FAIL: $1 names $named, which is not an executable file" >&2
            exit 1
        fi
        return
    fi
    command -v "$2" 2> /dev/null || true
}

skip_missing() {
    echo "SKIPPED: $1 not found (set $2 or put $3 on PATH; scripts/test.sh uses ../shared/tools/validators when it is there)"
    exit "$skip"
}

work="$(mktemp -d "${TMPDIR:-/tmp}/virelune-validator.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
log="$work/output.log"

case "$mode" in
    vst3-validator)
        tool="$(find_tool VIRELUNE_VST3_VALIDATOR vst3-validator)"
        [ -n "$tool" ] || skip_missing "Steinberg's VST3 validator" VIRELUNE_VST3_VALIDATOR vst3-validator
        echo "running: $tool -e $bundle"
        "$tool" -e "$bundle" > "$log" 2>&1
        status=$?
        grep -E '\[(Failed|Error)\]|ERROR' "$log" | head -40
        result="$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -1)"
        echo "${result:-no result line}"
        [ -n "$result" ] || { tail -20 "$log"; echo "FAIL: the validator printed no result line (exit status $status)"; exit 1; }
        [ "$status" -eq 0 ] || { echo "FAIL: the validator exited with $status"; exit 1; }
        grep -qE ' 0 tests failed$' <<< "$result" || { echo "FAIL: the validator reported failed tests"; exit 1; }
        ;;

    pluginval)
        tool="$(find_tool VIRELUNE_PLUGINVAL pluginval)"
        [ -n "$tool" ] || skip_missing "pluginval" VIRELUNE_PLUGINVAL pluginval
        command -v xvfb-run > /dev/null || { echo "SKIPPED: xvfb-run not found; pluginval's editor tests need an X display of their own"; exit "$skip"; }

        steinberg="${VIRELUNE_VST3_VALIDATOR_FOR_PLUGINVAL:-$(dirname "$(realpath "$tool")")/vst3-validator-for-pluginval}"
        args=(--strictness-level 10 --random-seed "${VIRELUNE_PLUGINVAL_SEED:-0x514f205}")
        if [ -x "$steinberg" ]; then
            args+=(--vst3validator "$(realpath "$steinberg")")
        else
            echo "note: no vst3-validator-for-pluginval beside pluginval: pluginval's Steinberg-validator test does not run (the vst3-validator test does)"
        fi

        export HOME="$work/home" XDG_DATA_HOME="$work/home/share" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache"
        export XDG_RUNTIME_DIR="$work/home/runtime"
        mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
        chmod 700 "$XDG_RUNTIME_DIR"
        if [ -n "$page" ] && [ -f "$page" ]; then
            mkdir -p "$XDG_DATA_HOME/Zelvane Audio/Virelune/Data"
            cp "$page" "$XDG_DATA_HOME/Zelvane Audio/Virelune/Data/dist.zip"
        fi

        cd "$work" || exit 1
        echo "running: xvfb-run -a $tool ${args[*]} --validate $bundle"
        xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" "$tool" "${args[@]}" --validate "$bundle" > "$log" 2>&1
        status=$?
        grep -E '^Random seed|^Strictness|!!!|FAILED|SUCCESS' "$log" | head -60
        [ "$status" -eq 0 ] && grep -qx 'SUCCESS' "$log" || { tail -60 "$log"; echo "FAIL: pluginval exited with $status"; exit 1; }
        ;;

    ardour)
        tool="$(find_tool VIRELUNE_ARDOUR_CHECK ardour-vst3-check)"
        [ -n "$tool" ] || skip_missing "the Ardour check" VIRELUNE_ARDOUR_CHECK ardour-vst3-check
        # Without DISPLAY a host falls back to ":0", which may be an X server that another test owns.
        export DISPLAY="${DISPLAY:-:999}"
        echo "running: $tool $bundle"
        "$tool" "$bundle" > "$log" 2>&1
        status=$?
        cat "$log"
        last="$(grep -v '^\s*$' "$log" | tail -1)"
        # The check needs Debian's Ardour 7; without it there is nothing to check against.
        case "$last" in
            FAILED:*"is not installed"*) echo "SKIPPED: ${last#FAILED: }"; exit "$skip" ;;
        esac
        [ "$status" -eq 0 ] && [ "${last#PLAYED }" != "$last" ] || { echo "FAIL: the Ardour check exited with $status"; exit 1; }
        ;;

    *)
        echo "unknown validator: $mode" >&2
        exit 2
        ;;
esac
exit 0
