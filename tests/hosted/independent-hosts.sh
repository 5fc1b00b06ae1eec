#!/usr/bin/env bash
# Loads the built bundles in hosts that are not ours: Ardour's VST3 scanner instantiates the VST3
# and reads its classes and buses; lilv's lv2info reads and validates the LV2 bundle's data.
# usage: independent-hosts.sh <Virelune.vst3> <LV2 folder holding Virelune.lv2>
# A host that is not installed is reported, and the test then exits with 77 (skipped for CTest)
# after checking with the others, so that a missing host is never counted as a pass.
set -euo pipefail

vst3="$(realpath "$1")"
lv2_dir="$(realpath "$2")"
status=0
skipped=0

# Without DISPLAY these hosts fall back to ":0", which may be an X server that another test owns.
export DISPLAY="${DISPLAY:-:999}"

scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ -x "$scanner" ]; then
    out="$(LD_LIBRARY_PATH=/usr/lib/ardour7 HOME="$(mktemp -d)" "$scanner" -f -v "$vst3" 2>&1)" || { echo "$out"; echo "FAIL: Ardour's VST3 scanner exited non-zero"; status=1; }
    for want in "FactoryInfo: 'Zelvane Audio'" "Class: 0 'Virelune' 'Audio Module Class'" "Found Plugin: Virelune" \
                'category="Fx"' 'version="1.0.0"' 'n_inputs="2" n_outputs="2"' 'n_midi_inputs="1" n_midi_outputs="0"'; do
        grep -qF "$want" <<<"$out" || { echo "$out"; echo "FAIL: Ardour's VST3 scanner output lacks: $want"; status=1; }
    done
    grep -q '\[ERROR\]\|\[Error\]' <<<"$out" && { echo "$out"; echo "FAIL: Ardour's VST3 scanner reported an error"; status=1; }
else
    echo "SKIP: Ardour's VST3 scanner is not installed (scripts/setup.sh installs it)"
    skipped=1
fi

if command -v lv2info >/dev/null 2>&1; then
    out="$(LV2_PATH="$lv2_dir" lv2info https://zelvane.audio/plugins/virelune 2>&1)" || { echo "$out"; echo "FAIL: lv2info exited non-zero"; status=1; }
    for want in "Name:              Virelune" "Author:            Zelvane Audio" "Symbol:      audio_in_1" "Symbol:      audio_out_2" \
                "http://lv2plug.in/ns/ext/state#interface"; do
        grep -qF "$want" <<<"$out" || { echo "$out" | head -40; echo "FAIL: lv2info output lacks: $want"; status=1; }
    done
    # The parameters are input control ports, after the wrapper's freeWheeling and enabled ports,
    # with their names; lilv reads them so.
    ttl="$lv2_dir/Virelune.lv2/dsp.ttl"
    count="$(grep -c 'a lv2:InputPort , lv2:ControlPort' "$ttl" || true)"
    [ "$count" -eq 56 ] || { echo "FAIL: dsp.ttl declares $count input control ports, not 54 parameters and 2 of the wrapper's"; status=1; }
    for label in MidiMode Chord NoteNumber "Pan 1" IndividualGain7 Pitch7 Engine DecayMode Decay Coupling Limiter Velocity BendRange Glide Tuning; do
        grep -qF "lv2:name \"$label\"" "$ttl" || { echo "FAIL: dsp.ttl lacks the parameter $label"; status=1; }
    done
    for want in "Symbol:      MidiMode" "Symbol:      Engine" "Symbol:      Tuning" "Name:        Pan 7"; do
        grep -qF "$want" <<<"$out" || { echo "FAIL: lv2info does not show the port: $want"; status=1; }
    done
else
    echo "SKIP: lv2info is not installed (scripts/setup.sh installs it)"
    skipped=1
fi

[ "$status" -eq 0 ] || exit "$status"
if [ "$skipped" -ne 0 ]; then
    echo "independent hosts: skipped, as not every host is installed"
    exit 77
fi
echo "independent hosts: OK"
