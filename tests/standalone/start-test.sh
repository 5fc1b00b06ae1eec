#!/bin/bash
# The Standalone app as users start it.
#
# - Without a display: --help and --version print and exit 0; a start says so in one line on
#   stderr and exits non-zero (not a crash).
# - On a display (an Xvfb of its own): started through a symlink in another folder (as
#   ~/.local/bin/virelune is), a symlink to that symlink, a relative path and PATH, its editor
#   starts the web view's helper from beside the real executable, and the helper ends with the app.
#   A copy of the executable without a helper beside it starts none: the helper is looked for
#   beside the running file, not where the start came from. The window follows the desktop's
#   scale (GDK_SCALE, or the X resource Xft.dpi).
#
#   start-test.sh <folder of the built Standalone (Virelune and its helper)>
set -u

app_dir="$(cd "$1" && pwd -P)"
app="$app_dir/Virelune"
helper_name=virelune-webview-helper
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

[ -x "$app" ] || { echo "no app at $app"; exit 1; }
[ -x "$app_dir/$helper_name" ] || { echo "no helper beside the app in $app_dir"; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/virelune-start-test.XXXXXX")" || exit 1
started=()
cleanup() {
    for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
export XDG_DATA_HOME="$HOME/share" XDG_CONFIG_HOME="$HOME/config" XDG_CACHE_HOME="$HOME/cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

mkdir -p "$work/bin" "$work/other" "$work/copy"
ln -s "$app" "$work/bin/virelune"
ln -s ../bin/virelune "$work/other/virelune"
cp "$app" "$work/copy/virelune"

#------------------------------------------------------------------------------
if [ -z "${VIRELUNE_START_TEST_ON_DISPLAY:-}" ]; then
    # No display: a display number that no server holds (an unset DISPLAY would mean :0 to JUCE).
    nodisplay=(env DISPLAY=:64999)

    out="$("${nodisplay[@]}" "$work/bin/virelune" --help 2>&1)"; status=$?
    [ $status -eq 0 ] || fail "--help exits with $status"
    grep -q '^Usage: virelune' <<< "$out" || fail "--help prints no usage: $out"

    out="$("${nodisplay[@]}" "$work/bin/virelune" --version 2>&1)"; status=$?
    [ $status -eq 0 ] || fail "--version exits with $status"
    [ "$out" = "Virelune 1.0.0" ] || [[ "$out" =~ ^Virelune\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version prints \"$out\""

    out="$("${nodisplay[@]}" "$work/bin/virelune" 2>&1 >/dev/null)"; status=$?
    if [ $status -eq 0 ] || [ $status -ge 128 ]; then
        fail "a start without a display exits with $status (non-zero, not a signal, expected)"
    fi
    [ "$(wc -l <<< "$out")" -eq 1 ] && grep -q 'display' <<< "$out" \
        || fail "a start without a display should say so in one line, said: $out"

    out="$("${nodisplay[@]}" "$work/bin/virelune" --no-such-option 2>&1)"; status=$?
    [ $status -ne 0 ] && [ $status -lt 128 ] || fail "an unknown argument exits with $status"

    echo "without a display: $failures failure(s)"

    if ! command -v Xvfb > /dev/null; then
        echo "SKIPPED: Xvfb is missing, the starts on a display are not tested"
        exit $failures
    fi

    # A display of its own: Xvfb picks a free number and says which (xvfb-run -a can pick the
    # number that another test's server is taking at the same moment).
    # -noreset: the server would otherwise reset whenever its last client leaves (each app started
    # here is killed before the next starts), and a start that connects during the reset fails.
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3> "$work/display" 2> "$work/xvfb.log" &
    xvfb=$!
    started+=("$xvfb")
    for ((i = 0; i < 100; ++i)); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    if [ ! -s "$work/display" ]; then
        fail "Xvfb did not start: $(cat "$work/xvfb.log")"
        exit $failures
    fi

    DISPLAY=":$(head -n 1 "$work/display")" VIRELUNE_START_TEST_ON_DISPLAY=1 "$0" "$@"
    display_status=$?
    exit $(( failures + display_status ))
fi

#------------------------------------------------------------------------------
# On a display.

# The pids of the processes whose parent is $1 and whose executable is named $2.
children_named() {
    local stat line fields
    for stat in /proc/[0-9]*/stat; do
        { read -r line < "$stat"; } 2>/dev/null || continue
        read -r -a fields <<< "${line##*) }"     # after the command name, which may hold spaces
        [ "${fields[1]}" = "$1" ] || continue       # state, then the parent's pid
        stat="${stat%/stat}"
        [ "$(readlink "$stat/exe" 2>/dev/null)" != "" ] && [ "$(basename "$(readlink "$stat/exe")")" = "$2" ] \
            && echo "${stat#/proc/}"
    done
}

# Waits up to $2 tenths of a second for a window of the process $1.
wait_for_window() {
    local i
    for ((i = 0; i < $2; ++i)); do
        xdotool search --pid "$1" --name 'Virelune' > /dev/null 2>&1 && return 0
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# start <description> <expect helper: yes|no> <command...>
start() {
    local what="$1" expect="$2"
    shift 2
    "$@" > "$work/app.log" 2>&1 &
    local pid=$!
    started+=("$pid")
    local helper="" i

    if ! wait_for_window "$pid" 600; then
        fail "$what: no window within 60 s"
        sed 's/^/   app: /' "$work/app.log" | tail -n 20
        kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
        return
    fi

    # The editor starts its helper as soon as it is shown; a missing one is given 5 s.
    for ((i = 0; i < 100; ++i)); do
        helper="$(children_named "$pid" "$helper_name" | head -n 1)"
        [ -n "$helper" ] && break
        [ "$expect" = no ] && [ $i -ge 50 ] && break
        sleep 0.1
    done

    if [ "$expect" = yes ]; then
        if [ -z "$helper" ]; then
            fail "$what: the editor started no helper"
        else
            local exe
            exe="$(readlink "/proc/$helper/exe")"
            [ "$exe" = "$app_dir/$helper_name" ] || fail "$what: the helper is $exe, not the one beside the app"
        fi
    elif [ -n "$helper" ]; then
        fail "$what: a helper was started ($(readlink "/proc/$helper/exe"))"
    fi

    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null

    if [ -n "$helper" ]; then
        for ((i = 0; i < 50; ++i)); do
            kill -0 "$helper" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$helper" 2>/dev/null && { fail "$what: the helper outlived the app"; kill -KILL "$helper"; }
    fi

    echo "$what: checked"
}

start "a symlink in another folder, by its absolute path" yes "$work/bin/virelune"
start "a symlink to that symlink" yes "$work/other/virelune"
start "a relative path through the symlink" yes bash -c "cd '$work/other' && exec ../bin/virelune"
start "its name on PATH" yes env PATH="$work/bin:$PATH" virelune
start "a copy with no helper beside it" no "$work/copy/virelune"

# The desktop's scale: the window (and the page in it) grows by GDK_SCALE, or by Xft.dpi / 96.
# window_size <env assignments...>: the app window's size in device pixels, as "WxH".
window_size() {
    env "$@" "$app" > "$work/app.log" 2>&1 &
    local pid=$! size=""
    started+=("$pid")
    if wait_for_window "$pid" 600; then
        sleep 1
        size="$(xdotool search --pid "$pid" --name 'Virelune' getwindowgeometry 2>/dev/null | sed -n 's/.*Geometry: //p' | head -n 1)"
    fi
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "$size"
}

set_xft_dpi() {
    if [ -n "$1" ]; then
        xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$1"
    else
        xprop -root -remove RESOURCE_MANAGER 2>/dev/null
    fi
}

if command -v xprop > /dev/null; then
    set_xft_dpi ""
    plain="$(window_size GDK_SCALE=)"
    pw="${plain%x*}" ph="${plain#*x}"
    if [ -z "$plain" ]; then
        fail "no window to measure at the desktop's scale 1"
    else
        # scale_case <what> <expected factor times 4> <env...>
        scale_case() {
            local what="$1" quarters="$2"
            shift 2
            local got
            got="$(window_size "$@")"
            local gw="${got%x*}" gh="${got#*x}"
            # Within two pixels of the plain window times the factor.
            if [ -z "$got" ] || [ $(( (gw * 4 - pw * quarters) / 4 )) -gt 2 ] || [ $(( (pw * quarters - gw * 4) / 4 )) -gt 2 ] \
                || [ $(( (gh * 4 - ph * quarters) / 4 )) -gt 2 ] || [ $(( (ph * quarters - gh * 4) / 4 )) -gt 2 ]; then
                fail "$what: the window is ${got:-missing}, expected $plain times $quarters/4"
            else
                echo "$what: $got (at scale 1: $plain): checked"
            fi
        }
        scale_case "GDK_SCALE=2" 8 GDK_SCALE=2
        set_xft_dpi 192
        scale_case "Xft.dpi 192" 8 GDK_SCALE=
        set_xft_dpi 144
        scale_case "Xft.dpi 144" 6 GDK_SCALE=
        set_xft_dpi ""
    fi
else
    echo "SKIPPED: xprop is missing, the desktop's scale is not tested"
fi

echo "on a display: $failures failure(s)"
exit $failures
