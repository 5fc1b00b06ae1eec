#!/usr/bin/env bash
# Audacity (Debian 12's 3.2.4) under Xvfb, driven through its scripting pipe (mod-script-pipe):
# it finds the built LV2 in its plug-in scan, lists it among its effects, and applies it to a
# track with parameters given by port symbol; the exported result is checked with sox and a
# screenshot of the window with the processed track is kept when VIRELUNE_AUDACITY_SHOT names a
# file. Audacity passes its options as 8-byte atom:Int values.
# usage: audacity-check.sh <folder holding Virelune.lv2>
set -u
lv2_dir="$(realpath "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in audacity xvfb-run python3 sox import xdotool; do
    command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is not installed (Audacity is not in scripts/setup.sh: install the package audacity to run this check)"; exit 77; }
done
[ -f /usr/lib/audacity/modules/mod-script-pipe.so ] || { echo "SKIPPED: Audacity's mod-script-pipe module is not installed"; exit 77; }
# The pipe's name is one per user: a running Audacity of this user would answer instead.
pipe="/tmp/audacity_script_pipe.to.$(id -u)"
[ -e "$pipe" ] && { echo "SKIPPED: $pipe exists: another Audacity of this user runs (or one died; remove the pipes)"; exit 77; }

work="$(mktemp -d "${TMPDIR:-/tmp}/virelune-audacity.XXXXXX")" || exit 1
cleanup() { [ -n "${VIRELUNE_AUDACITY_KEEP:-}" ] || rm -rf "$work"; rm -f "/tmp/audacity_script_pipe.to.$(id -u)" "/tmp/audacity_script_pipe.from.$(id -u)"; }
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export LV2_PATH="$lv2_dir"
mkdir -p "$XDG_CONFIG_HOME/audacity" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
# The scripting module on, no welcome dialog, no update check.
# Settings of this version (without them a first start resets them and the scripting pipe
# never answers).
cat > "$XDG_CONFIG_HOME/audacity/audacity.cfg" << 'CFG'
PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe=/usr/lib/audacity/modules/mod-script-pipe.so
[ModuleDateTime]
mod-script-pipe=2023-02-01T20:56:51
[GUI]
ShowSplashScreen=0
[Update]
UpdateNoticeShown=1
DefaultUpdatesChecking=0
CFG
# Its unsaved project (left when the check ends it) goes into the work folder, not into the
# user's temporary folder, where the next start would offer to recover it.
mkdir -p "$work/projects"
printf '[Directories]\nTempDir=%s\n' "$work/projects" >> "$XDG_CONFIG_HOME/audacity/audacity.cfg"

sox -n -r 44100 -c 2 "$work/in.wav" synth 0.01 whitenoise vol 0.4 pad 0 0.49 repeat 5 || { echo "FAIL: sox could not make the input"; exit 1; }
export VIRELUNE_AUDACITY_WORK="$work" VIRELUNE_AUDACITY_HERE="$here"
xvfb-run -a -s "-screen 0 1400x900x24 -nolisten tcp" bash -c '
    # A first start scans the plug-ins and sets itself up, but its scripting pipe does not
    # answer: it is ended once the scan has listed the LV2, and Audacity started again.
    audacity > "$VIRELUNE_AUDACITY_WORK/first-start.log" 2>&1 &
    app=$!
    for _ in $(seq 120); do
        grep -q "Path=https://zelvane.audio/plugins/virelune" "$XDG_CONFIG_HOME/audacity/pluginregistry.cfg" 2> /dev/null && break
        sleep 0.5
    done
    sleep 2
    kill $app
    wait $app 2> /dev/null
    rm -f "/tmp/audacity_script_pipe.to.$(id -u)" "/tmp/audacity_script_pipe.from.$(id -u)" "$VIRELUNE_AUDACITY_WORK"/projects/*
    # The effect'"'"'s settings: Audacity 3.2 takes an LV2 effect'"'"'s settings (its control ports,
    # by name) from its settings file, not from the scripting command'"'"'s arguments.
    python3 "$VIRELUNE_AUDACITY_HERE/audacity-settings.py" "$XDG_CONFIG_HOME/audacity/pluginsettings.cfg" "$LV2_PATH/Virelune.lv2/dsp.ttl" \
        DryGain=-60 Enabled1=1 Enabled2=1 Enabled3=1 Engine=1 Feedback=0.9 Pitch2=7 Pitch3=12 WetGain=-12 || exit 1

    audacity > "$VIRELUNE_AUDACITY_WORK/audacity.log" 2>&1 &
    app=$!
    # Its welcome dialog comes up on a first start whatever the settings say, and holds the
    # scripting commands back until it is closed: its OK button is pressed.
    for _ in $(seq 60); do
        xdotool search --name "Welcome to Audacity" > /dev/null 2>&1 && break
        sleep 0.5
    done
    welcome="$(xdotool search --name "Welcome to Audacity" 2> /dev/null | head -1)"
    if [ -n "$welcome" ]; then
        eval "$(xdotool getwindowgeometry --shell "$welcome")"
        xdotool mousemove $((X + WIDTH - 45)) $((Y + HEIGHT - 22)) click 1
    fi
    timeout 100 python3 -u "$VIRELUNE_AUDACITY_HERE/audacity-pipe.py" 90 \
        "GetInfo: Type=Commands Format=Brief" \
        "Import2: Filename=$VIRELUNE_AUDACITY_WORK/in.wav" \
        "SelectAll:" \
        "Virelune:" \
        "Export2: Filename=$VIRELUNE_AUDACITY_WORK/out.wav NumChannels=2" \
        "ZoomSel:" > "$VIRELUNE_AUDACITY_WORK/pipe.log" 2>&1
    echo $? > "$VIRELUNE_AUDACITY_WORK/pipe.status"
    sleep 1
    import -window root "$VIRELUNE_AUDACITY_WORK/shot.png" 2> /dev/null
    kill $app
    wait $app 2> /dev/null
'
grep -E '^>>|Virelune|BatchCommand' "$work/pipe.log" | grep -v '^   \s*$' | head -20
[ "$(cat "$work/pipe.status" 2> /dev/null)" = 0 ] || { tail -20 "$work/pipe.log"; echo "FAIL: a scripting command failed"; exit 1; }
grep -q '"Virelune" "Virelune"' "$work/pipe.log" || { echo "FAIL: Audacity does not list the plug-in among its commands"; exit 1; }
registry="$XDG_CONFIG_HOME/audacity/pluginregistry.cfg"
grep -A12 'Path=https://zelvane.audio/plugins/virelune' "$registry" | grep -q '^Valid=1' || { grep -A12 'virelune' "$registry"; echo "FAIL: Audacity's plug-in scan did not accept the LV2"; exit 1; }
if [ -n "${VIRELUNE_AUDACITY_SHOT:-}" ]; then
    mkdir -p "$(dirname "$VIRELUNE_AUDACITY_SHOT")" && cp "$work/shot.png" "$VIRELUNE_AUDACITY_SHOT"
fi

in_rms="$(sox "$work/in.wav" -n stat 2>&1 | sed -n 's/^RMS     amplitude: *//p')"
out_rms="$(sox "$work/out.wav" -n stat 2>&1 | sed -n 's/^RMS     amplitude: *//p')"
echo "input RMS $in_rms, after the effect $out_rms"
[ -n "$out_rms" ] || { echo "FAIL: no exported file"; exit 1; }
# The plucks ring on in the strings (the dry signal is at -60 dB): far more sound than the input.
awk -v o="$out_rms" -v i="$in_rms" 'BEGIN { exit !(o > i * 1.3 && o < 1.0) }' || { echo "FAIL: the track does not have the strings' sound"; exit 1; }
echo "Audacity: OK (listed the LV2 and applied it to a track)"
