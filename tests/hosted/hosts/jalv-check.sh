#!/usr/bin/env bash
# jalv (the LV2 reference host) runs the built LV2 on a JACK dummy server that this test starts
# under a name of its own and stops again. Checked: the parameters' controls read back what was
# set at the start (-c) and from jalv's console; the strings sound from the audio input; in MIDI
# mode they are silent until MIDI notes arrive; a saved state (in the form hosts saved it before
# the parameters were ports) restores the sound; jalv closes the plug-in and exits cleanly.
# usage: jalv-check.sh <folder holding Virelune.lv2>
set -u
export LV2_PATH="$(realpath "$1")"
uri=https://zelvane.audio/plugins/virelune
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fixture="$here/../lilv/state-without-parameter-ports"
for tool in jalv jackd jack_wait jack_lsp jack_connect jack_metro jack_midiseq jack_rec sox; do
    command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is not installed (jalv, jackd2 and sox; scripts/setup.sh installs them)"; exit 77; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/virelune-jalv.XXXXXX")" || exit 1
export JACK_DEFAULT_SERVER="virelune-test-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
pids=()
# The clients end first and the server last (a client whose server is gone can block for good,
# and a server stopped while its clients still close leaves its entries in /dev/shm behind, which
# fill JACK's registry of servers run after run); whatever still runs after 10 s is killed.
stop_within_10s() {
    for pid in "$@"; do kill "$pid" 2> /dev/null; done
    for _ in $(seq 100); do
        alive=0
        for pid in "$@"; do kill -0 "$pid" 2> /dev/null && alive=1; done
        [ $alive = 0 ] && return
        sleep 0.1
    done
    for pid in "$@"; do kill -9 "$pid" 2> /dev/null; done
}
cleanup() {
    clients=()
    for pid in "${pids[@]}"; do [ "$pid" = "${jackd_pid:-}" ] || clients+=("$pid"); done
    [ ${#clients[@]} -gt 0 ] && stop_within_10s "${clients[@]}"
    [ -n "${jackd_pid:-}" ] && stop_within_10s "$jackd_pid"
    wait 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# The logs whole (jalv writes its errors before its buffered output), without the control listings.
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; grep -Ev "^[A-Za-z0-9]+ += [-0-9.]+$" "$f"; }; done; exit 1; }

# A long period and a long client timeout: on a loaded machine (a parallel test run on two cores)
# a client that waits longer than the timeout (500 ms unless set) for its next cycle shuts itself
# down, and the test would fail for the machine. Each client's close waits for about the timeout,
# so it stays below a few seconds.
jackd -n "$JACK_DEFAULT_SERVER" -t 2000 -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
jackd_pid=$!
pids+=("$jackd_pid")
if ! jack_wait -w -t 10 > /dev/null 2>&1; then
    # JACK keeps a registry of at most a few servers in /dev/shm; servers that were killed leave
    # their entries behind. That is the machine's state, not the plug-in's: say so, as a skip.
    if grep -q "Too many servers already active" "$work/jackd.log" 2> /dev/null; then
        echo "SKIPPED: JACK's server registry is full (entries of killed servers in /dev/shm/jack-shm-registry)"
        exit 77
    fi
    fail "the JACK dummy server $JACK_DEFAULT_SERVER did not start"
fi

jack_metro -n metro -b 240 > /dev/null 2>&1 &
pids+=($!)
jack_midiseq notes 24000 0 60 20000 0 67 20000 > /dev/null 2>&1 &
pids+=($!)

# start_jalv <client name> <jalv arguments...>: jalv reads its console commands from a FIFO
# held open on fd 9 until stop_jalv.
start_jalv() {
    local name="$1"
    shift
    mkfifo "$work/$name.in"
    jalv -n "$name" -x "$@" "$uri" < "$work/$name.in" > "$work/$name.log" 2>&1 &
    jalv_pid=$!
    pids+=("$jalv_pid")
    exec 9> "$work/$name.in"
    for _ in $(seq 300); do
        jack_lsp 2> /dev/null | grep -qx "$name:audio_out_2" && break
        kill -0 "$jalv_pid" 2> /dev/null || fail "jalv exited while starting the plug-in"
        sleep 0.1
    done
    jack_lsp 2> /dev/null | grep -qx "$name:audio_out_2" || fail "jalv did not make the plug-in's ports"
    jack_connect metro:240_bpm "$name:audio_in_1" && jack_connect metro:240_bpm "$name:audio_in_2" || fail "cannot connect the input"
}

stop_jalv() {
    exec 9>&-
    kill -INT "$jalv_pid"
    # Generous: the point is that it exits, and a starved machine can take seconds to unwind.
    for _ in $(seq 300); do kill -0 "$jalv_pid" 2> /dev/null || break; sleep 0.1; done
    kill -0 "$jalv_pid" 2> /dev/null && fail "jalv did not exit within 30 s of SIGINT"
    wait "$jalv_pid"
    local status=$?
    [ $status -lt 128 ] || fail "jalv ended on signal $((status - 128)) when closing the plug-in"
}

rms_of() { # client name, file: records 1 s of the plug-in's output and prints its RMS
    jack_rec -f "$work/$2" -d 1 -b 16 "$1:audio_out_1" "$1:audio_out_2" > /dev/null 2>&1 || fail "jack_rec failed"
    sox "$work/$2" -n stat 2>&1 | sed -n 's/^RMS     amplitude: *//p'
}
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# 1. Controls, audio and MIDI.
start_jalv vl -c MidiMode=1 -c Enabled1=1 -c Enabled2=1 -c Pitch2=7 -c DryGain=-60 -c WetGain=-12 -c Feedback=0.75 -c Engine=1
silent="$(rms_of vl no-notes.wav)"
jack_connect notes:out vl:in || fail "cannot connect the MIDI input"
sounding="$(rms_of vl notes.wav)"
echo "MIDI mode: output RMS $silent without notes, $sounding with notes"
below "$silent" 0.0005 || fail "in MIDI mode with no note held the strings sound (RMS $silent)"
below 0.005 "$sounding" || fail "the MIDI notes did not sound the strings (RMS $sounding)"

echo "NoteNumber = 60" >&9
echo "controls" >&9
sleep 1
stop_jalv
# jalv's output reaches the log when it exits. The listing after the console command:
listing="$(sed -n '/NoteNumber = 60/,$p' "$work/vl.log" | sed -n '2,$p')"
for want in "Feedback = 0.750000" "DryGain = -60.000000" "WetGain = -12.000000" "Pitch2 = 7.000000" "NoteNumber = 60.000000" "Engine = 1.000000" "Chord = 1.000000" "Pan7 = 0.000000"; do
    grep -qF "$want" <<< "$listing" || fail "jalv's controls do not show: $want"
done

# 2. State: by default the input passes; the saved state has it at -60 dB.
start_jalv vd
passed="$(rms_of vd default.wav)"
stop_jalv
start_jalv vs -l "$fixture"
restored="$(rms_of vs state.wav)"
stop_jalv
echo "default output RMS $passed; with the saved state $restored"
below 0.005 "$passed" || fail "the default sound does not pass the input (RMS $passed)"
below "$restored" 0.0005 || fail "the saved state did not restore (RMS $restored)"

kill -0 "$jackd_pid" 2> /dev/null || fail "the JACK server died"
echo "jalv: OK (controls read back, audio, MIDI, state, clean exit)"
