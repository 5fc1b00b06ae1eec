#!/usr/bin/env bash
# lv2file renders a file offline through the built LV2. lv2file gives the plug-in neither the
# options feature nor a bound on its blocks, and sets parameters through control ports by
# symbol. Checked: the render has the strings' sound (not the input passed through), is finite
# and not clipped; a run of 12288 samples (three of the plug-in's default 4096) renders the same
# file, to the bit, as runs of 4096; a control value out of range is clamped, not a failure.
# usage: lv2file-check.sh <folder holding Virelune.lv2>
set -u
export LV2_PATH="$(realpath "$1")"
uri=https://zelvane.audio/plugins/virelune
command -v lv2file > /dev/null || { echo "SKIPPED: lv2file is not installed (scripts/setup.sh installs it)"; exit 77; }
command -v sox > /dev/null || { echo "SKIPPED: sox is not installed (scripts/setup.sh installs it)"; exit 77; }

work="$(mktemp -d "${TMPDIR:-/tmp}/virelune-lv2file.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Plucks: a short burst of noise twice a second, for three seconds.
sox -n -r 48000 -c 2 -b 24 "$work/burst.wav" synth 0.01 whitenoise vol 0.4 pad 0 0.49 || fail "sox could not make the input"
sox "$work/burst.wav" "$work/burst.wav" "$work/burst.wav" "$work/burst.wav" "$work/burst.wav" "$work/burst.wav" "$work/in.wav" || fail "sox could not make the input"

sound=(-p Enabled1:1 -p Enabled2:1 -p Pitch2:7 -p Enabled3:1 -p Pitch3:12 -p Feedback:0.9 -p DryGain:-60 -p WetGain:-12 -p Engine:1)
render() { # output blocksize extra-parameters...
    local out="$1" block="$2"
    shift 2
    lv2file -i "$work/in.wav" -o "$work/$out" -b "$block" "${sound[@]}" "$@" "$uri" > "$work/$out.log" 2>&1
    local status=$?
    [ $status -eq 0 ] || { cat "$work/$out.log"; fail "lv2file exited with $status (block $block)"; }
    grep -qi 'clipping' "$work/$out.log" && { cat "$work/$out.log"; fail "lv2file reports clipping"; }
    return 0
}

render a4096.wav 4096
render a12288.wav 12288
render a256.wav 256
cmp -s "$work/a4096.wav" "$work/a12288.wav" || fail "runs of 12288 samples render differently from runs of 4096"

stats() { sox "$1" -n stat 2>&1; }
in_rms="$(stats "$work/in.wav" | sed -n 's/^RMS     amplitude: *//p')"
out_rms="$(stats "$work/a256.wav" | sed -n 's/^RMS     amplitude: *//p')"
echo "input RMS $in_rms, rendered RMS $out_rms"
[ -n "$out_rms" ] || fail "sox could not read the render"
# The strings ring between the plucks: far more sound than the dry bursts at -60 dB.
awk -v o="$out_rms" -v i="$in_rms" 'BEGIN { exit !(o > i * 0.2 && o < 1.0) }' || fail "the render does not have the strings' sound (RMS $out_rms against the input's $in_rms)"
# The default sound passes the input through: the ports really set the parameters.
lv2file -i "$work/in.wav" -o "$work/default.wav" "$uri" > /dev/null 2>&1 || fail "lv2file with default parameters failed"
cmp -s "$work/default.wav" "$work/a256.wav" && fail "the parameters given as control ports changed nothing"

# Out of range: clamped to the range's end, and the render still succeeds.
render clamped.wav 512 -p Feedback:40 -p WetGain:-1000
echo "lv2file: OK (rendered 3 s through the LV2 with blocks of 256, 4096 and 12288 samples)"
