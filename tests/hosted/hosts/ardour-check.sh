#!/usr/bin/env bash
# Debian's Ardour 7, headless (ardour7-lua, the None (Dummy) backend): the plug-in's parameters as
# Ardour's controls show them, for either format (ardour-session-check.lua says what is checked):
# named and at their defaults when inserted, set values read back, an automation lane that moves
# the sound, and after saving and reloading the session the same values, and the sound they make;
# then, in a session of its own, MIDI mode played from a MIDI track (ardour-midi-check.lua): notes,
# the sustain pedal and the pitch wheel, measured on the recorded output.
# usage: ardour-check.sh LV2 <Virelune.lv2> | ardour-check.sh VST3 <Virelune.vst3>
set -u
format="$1"
bundle="$(realpath "$2")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
command -v ardour7-lua > /dev/null || { echo "SKIPPED: Ardour 7 (ardour7-lua) is not installed (scripts/setup.sh installs the package ardour)"; exit 77; }
[ -d "$bundle" ] || { echo "FAIL: no bundle at $bundle"; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/virelune-ardour.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
# Without DISPLAY Ardour's libraries fall back to ":0", which may be an X server that another test owns.
export DISPLAY="${DISPLAY:-:999}"
unset VST3_PATH ARDOUR_VST3_PATH
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
cd "$work" || exit 1

case "$format" in
    LV2)
        export LV2_PATH="$(dirname "$bundle")"
        plugin=https://zelvane.audio/plugins/virelune
        ;;
    VST3)
        [ -x "$scanner" ] || { echo "SKIPPED: Ardour's VST3 scanner is not installed"; exit 77; }
        mkdir -p "$HOME/.vst3"
        ln -s "$bundle" "$HOME/.vst3/$(basename "$bundle")"
        LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 "$scanner" -f "$HOME/.vst3/$(basename "$bundle")" > "$work/scan.log" 2>&1 \
            || { cat "$work/scan.log"; echo "FAIL: Ardour's VST3 scanner failed"; exit 1; }
        plugin=Virelune
        ;;
    *) echo "usage: ardour-check.sh LV2|VST3 <bundle>" >&2; exit 2 ;;
esac

# A crash leaves a core file in the working folder ($work, removed at the end); crashed() prints
# the crashing thread's stack from it, so that a failure says whose code it was in.
ulimit -c unlimited 2> /dev/null
crashed() {
    local core
    core="$(ls -t "$work"/core* 2> /dev/null | head -1)"
    if [ -n "$core" ] && command -v gdb > /dev/null; then
        echo "--- the crashing thread (gdb on $(basename "$core")):"
        gdb -q -batch -ex "bt 40" /usr/lib/ardour7/luasession "$core" 2>&1 | grep -E '^#' | head -40
    fi
    rm -f "$work"/core*
}

run() { # mode (create, reload or midi), then the script's further arguments
    if [ "$1" = midi ]; then
        timeout 300 ardour7-lua "$here/ardour-midi-check.lua" "$work/midi-session" "$format" "$2" > "$work/$1.log" 2>&1
    else
        timeout 300 ardour7-lua "$here/ardour-session-check.lua" "$1" "$work/session" "$format" "${2:-}" > "$work/$1.log" 2>&1
    fi
    local status=$?
    grep '^ARDCHK ' "$work/$1.log" | sed 's/^ARDCHK /ardour: /'
    grep -q '^ARDCHK OK' "$work/$1.log" || { crashed; grep -v '^\s*$' "$work/$1.log" | tail -15; echo "FAIL: Ardour's $1 run did not finish its checks (exit $status)"; exit 1; }
    [ $status -eq 0 ] && return
    local stack
    stack="$(crashed)"
    [ -n "$stack" ] && echo "$stack"
    # Ardour 7 can crash at exit while its engine unregisters its own ports, after the script has
    # closed the session and with it the plug-in: a fault of the host's shutdown, not counted when
    # the crashing thread is that shutdown alone (Ardour's engine stop called from main, no frame
    # of the plug-in's). Any other crash fails.
    if [ $status -eq 139 ] && grep -q 'AudioEngine::stop' <<< "$stack" && grep -q ' in main ()' <<< "$stack" && ! grep -qi 'virelune' <<< "$stack"; then
        echo "ardour: WARNING ardour7-lua crashed stopping its own engine at exit, after the $1 run's checks and the session's close (not counted)"
        return
    fi
    echo "FAIL: ardour7-lua exited with $status after the $1 run's checks (crash on close?)"
    exit 1
}

run create "$plugin"
run reload
run midi "$plugin"
echo "Ardour $format: OK (controls named and read back, automation moves the sound, session saved and reloaded; MIDI notes, the pedal and the wheel play)"
