-- Run by ardour7-lua through ardour-check.sh:
--   ardour7-lua ardour-midi-check.lua <session folder> <LV2|VST3> <plug-in name or URI>
-- The plug-in in MIDI mode on a MIDI track that also has two audio inputs: Ardour hands a
-- plug-in on a track every buffer the track carries, so the strings get the track's MIDI (notes,
-- controller 64 and pitch bend, written into the track as a keyboard's live input would be) and
-- its audio (the None (Dummy) backend's inputs, here white noise, which excites every string
-- alike). A second, armed audio track records the first one's output while the events are sent;
-- the recording is then read back and measured: silent with no note, sounding with one, still
-- sounding under the pedal after its note-off and silent once the pedal has lifted, the note
-- within 5 c of its pitch, and the wheel's ends within 3 c of BendRange semitones up and down
-- from it (the pitch measured on the string's first partials). Every result line starts with
-- "ARDCHK ".
io.stdout:setvbuf ("no")
local dir, format, pname = arg[1], arg[2], arg[3]
local function out (...) print ("ARDCHK", ...) end
local function fail (msg) out ("FAIL", msg) error (msg) end
local ptype = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
local rate = 48000
local nogroup = PBD.GroupControlDisposition.NoGroup

local be = AudioEngine:set_backend ("None (Dummy)", "", "")
if not be or be:isnil () then fail ("cannot select the None (Dummy) audio backend") end
be:set_device_name ("Uniform White Noise")

local s = create_session (dir, "virelune-midi", rate)
if not s then fail ("create_session failed for " .. dir) end

-- The MIDI track: one MIDI input (the notes), two audio inputs added beside it (the noise).
local mtl = s:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
	false, ARDOUR.PluginInfo (), nil, nil, 1, "Strings", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
if mtl:size () ~= 1 then fail ("could not add a MIDI track") end
local tr = mtl:front ()
local mt = tr:to_track ():to_midi_track ()
for c = 1, 2 do
	if tr:input ():add_port ("", nil, ARDOUR.DataType ("audio")) ~= 0 then fail ("could not add an audio input to the MIDI track") end
	if tr:input ():audio (c - 1):connect ("system:capture_" .. c) ~= 0 then fail ("could not connect the MIDI track's audio input " .. c) end
end
tr:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, nogroup)

local proc = ARDOUR.LuaAPI.new_plugin (s, pname, ptype, "")
if proc:isnil () then fail ("could not instantiate '" .. pname .. "' as " .. format) end
if tr:add_processor_by_index (proc, 0, nil, true) ~= 0 then fail ("could not insert the plug-in") end
local pi = proc:to_insert ()
local ins = pi:input_streams ()
out ("ROUTING", string.format ("the plug-in gets %d audio and %d MIDI streams", ins:n_audio (), ins:n_midi ()))
if ins:n_audio () < 2 or ins:n_midi () < 1 then fail ("the plug-in does not get both the audio and the MIDI of the track") end

-- The recorder: a stereo audio track fed by the MIDI track's outputs only.
local atl = s:new_audio_track (2, 2, nil, 1, "Take", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
if atl:size () ~= 1 then fail ("could not add the recording track") end
local take = atl:front ()
take:input ():disconnect_all (nil)
for c = 1, 2 do
	if take:input ():audio (c - 1):connect (tr:output ():audio (c - 1):name ()) ~= 0 then fail ("could not connect the recording track's input " .. c) end
end

-- Controls by label. LV2 controls are in the parameters' units, VST3 ones normalised (0 to 1).
local controls = {}
local plug = pi:plugin (0)
for j = 0, plug:parameter_count () - 1 do
	local ac = pi:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, j), false)
	if not ac:isnil () then controls[plug:parameter_label (j)] = ac end
end
local ranges = { MidiMode = { 0, 1 }, Engine = { 0, 1 }, DryGain = { -60, 12 }, WetGain = { -60, 12 }, Feedback = { 0, 1 }, BendRange = { 0, 24 } }
local function control (label)
	local ac = controls[label]
	if not ac then fail ("no control named '" .. label .. "'") end
	return ac
end
local function set (label, value)
	local r = ranges[label]
	control (label):set_value (format == "VST3" and (value - r[1]) / (r[2] - r[1]) or value, nogroup)
end
local function get (label)
	local r = ranges[label]
	local v = control (label):get_value ()
	return format == "VST3" and r[1] + v * (r[2] - r[1]) or v
end
-- MIDI mode on the Refined strings (the engine that follows the pedal and the wheel), the dry
-- input off, so that what sounds is the strings alone, and long rings (a narrow peak for
-- each partial).
set ("MidiMode", 1)
set ("Engine", 1)
set ("DryGain", -60)
set ("WetGain", -12)
set ("Feedback", 0.999)
local bend_range = get ("BendRange")
out ("BENDRANGE", string.format ("%.2f semitones", bend_range))
if math.abs (bend_range - 2) > 1e-3 then fail (string.format ("a new instance's BendRange reads %.2f, not its default 2", bend_range)) end

-- The events go into the MIDI track's input stream, as from a keyboard; the transport position
-- is noted after each one.
local parser = ARDOUR.RawMidiParser ()
local marks = {}
local function send (mark, bytes)
	for _, byte in ipairs (bytes) do
		if parser:process_byte (byte) then
			if not mt:write_immediate_event (1, parser:buffer_size (), parser:midi_buffer ()) then fail ("the MIDI track refused an event") end
		end
	end
	marks[mark] = s:transport_sample ()
end

-- Waits until the transport has moved on by t seconds: a loaded machine runs the Dummy backend
-- slower than the wall clock, and each stretch measured must hold its samples. Gives up when the
-- transport has not moved for 30 s.
local function wait_for (t)
	local target = s:transport_sample () + math.floor (t * rate)
	local last, still = s:transport_sample (), 0
	while s:transport_sample () < target do
		sleep (0.02)
		local now = s:transport_sample ()
		if now == last then still = still + 0.02 else still, last = 0, now end
		if still > 30 then fail ("the transport stopped moving") end
	end
end

local note = 57 -- A3, 220 Hz
take:rec_enable_control ():set_value (1, nogroup)
s:maybe_enable_record (false)
s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
wait_for (0.3)
marks.start = s:transport_sample ()
wait_for (1.0)
send ("on", { 0x90, note, 100 })
wait_for (1.0)
send ("pedal", { 0xB0, 64, 127 })
wait_for (0.3)
send ("off", { 0x80, note, 0 })
wait_for (1.0)
send ("lift", { 0xB0, 64, 0 })
wait_for (1.2)
send ("again", { 0x90, note, 100 })
wait_for (2.2)
send ("up", { 0xE0, 0x7F, 0x7F })
wait_for (2.2)
send ("down", { 0xE0, 0x00, 0x00 })
wait_for (2.2)
send ("centre", { 0xE0, 0x00, 0x40 })
send ("end", { 0x80, note, 0 })
wait_for (0.3)
s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep (1.0)
take:rec_enable_control ():set_value (0, nogroup)

-- The recording, left channel, as one array from the transport's start.
local region
for r in take:playlist ():region_list ():iter () do region = r:to_audioregion () end
if not region or region:isnil () then fail ("the recording track recorded nothing") end
local first = region:position ():samples ()
local length = region:length ():samples ()
local audio = ARDOUR.DSP.DspShm (length)
if region:to_readable ():read (audio:to_float (0), 0, length, 0) ~= length then fail ("could not read the recording back") end
out ("RECORDED", string.format ("%.2f s from %.2f s", length / rate, first / rate))

-- The peak (dBFS) of the recording between two transport positions.
local function peak (from, to)
	local a, b = math.max (0, from - first), math.min (length, to - first)
	if b <= a then fail ("the recording does not cover the events") end
	local p = ARDOUR.DSP.compute_peak (audio:to_float (a), b - a, 0)
	return p > 0 and 20 * math.log (p, 10) or -200
end
local function seconds (t) return math.floor (t * rate) end

-- The note's pitch from the spectrum of the recording between two positions (Hann windows
-- of 65536 samples, their power averaged). Each of the string's first partials is the strongest
-- bin within 1.5 % of its harmonic of the guess, refined by a parabola through the log power of
-- it and its neighbours; the pitch is the least-squares fit of k times f to them, so the
-- higher partials, finer in cents, count the most.
local fft_size = 65536
local partials = 4
local fft = ARDOUR.DSP.FFTSpectrum (fft_size, rate)
local bin_hz = rate / fft_size
local function pitch (from, to, guess)
	local top = math.ceil (partials * guess * 1.02 / bin_hz) + 1
	local power = {}
	for bin = 0, top do power[bin] = 0 end
	local windows = 0
	local at = from
	while at + fft_size <= to do
		local offset = at - first
		if offset < 0 or offset + fft_size > length then break end
		fft:set_data_hann (audio:to_float (offset), fft_size, 0)
		fft:execute ()
		for bin = 0, top do power[bin] = power[bin] + 10 ^ (fft:power_at_bin (bin, 1) / 10) end
		windows = windows + 1
		at = at + fft_size // 8
	end
	if windows == 0 then fail ("too little audio to measure a pitch") end
	local sum_kf, sum_kk, found = 0, 0, {}
	for k = 1, partials do
		local lo, hi = math.floor (k * guess * 0.985 / bin_hz), math.ceil (k * guess * 1.015 / bin_hz)
		local best = lo
		for bin = lo, hi do
			if power[bin] > power[best] then best = bin end
		end
		local l, c, r = math.log (power[best - 1] + 1e-30), math.log (power[best] + 1e-30), math.log (power[best + 1] + 1e-30)
		local f = (best + 0.5 * (l - r) / (l - 2 * c + r)) * bin_hz
		found[#found + 1] = string.format ("%.2f", f / k)
		sum_kf, sum_kk = sum_kf + k * f, sum_kk + k * k
	end
	out ("PARTIALS", string.format ("guess %.2f Hz: %s", guess, table.concat (found, " ")))
	return sum_kf / sum_kk
end
local function cents (f, ref) return 1200 * math.log (f / ref, 2) end

-- Silence with no note, sound with one (the first 0.3 s after an event is left out: the
-- events land within a cycle or two of the positions noted).
local settle = seconds (0.3)
local quiet = peak (marks.start, marks.on)
local held = peak (marks.on + settle, marks.pedal)
local pedalled = peak (marks.off + settle, marks.lift)
local released = peak (marks.lift + seconds (0.8), marks.again)
out ("LEVELS", string.format ("no note %.1f dBFS; note held %.1f dBFS; released under the pedal %.1f dBFS; 0.8 s after the pedal lifts %.1f dBFS",
	quiet, held, pedalled, released))
-- How long the ring takes, from the lift's noted position, to fall 60 dB under its level.
local step = seconds (0.005)
local fall = marks.lift
while fall < marks.again and peak (fall, fall + step) > pedalled - 60 do fall = fall + step end
out ("RELEASE", string.format ("60 dB down %.0f ms after the pedal lifts (the lift lands within a cycle of %d samples)", 1000 * (fall - marks.lift) / rate, s:get_block_size ()))
if quiet > -70 then fail (string.format ("MIDI mode sounds with no note held (%.1f dBFS)", quiet)) end
if held < -40 then fail (string.format ("a held note does not sound (%.1f dBFS)", held)) end
if pedalled < held - 6 then fail (string.format ("the pedal did not keep the released note sounding (%.1f dBFS, held %.1f dBFS)", pedalled, held)) end
if released > held - 40 then fail (string.format ("the note did not die away when the pedal lifted (%.1f dBFS, held %.1f dBFS)", released, held)) end

-- The wheel: centre, then its top and bottom ends, against the note's own measured pitch.
local centre = pitch (marks.again + settle, marks.up, 220)
local up = pitch (marks.up + settle, marks.down, centre * 2 ^ (bend_range / 12))
local down = pitch (marks.down + settle, marks.centre, centre * 2 ^ (-bend_range / 12))
local up_cents, down_cents = cents (up, centre), cents (down, centre)
out ("BEND", string.format ("note %d at %.2f Hz (%.1f c from 220 Hz); wheel up %.2f Hz (%+.1f c), down %.2f Hz (%+.1f c); BendRange %.0f: %+.0f c",
	note, centre, cents (centre, 220), up, up_cents, down, down_cents, bend_range, 100 * bend_range))
if math.abs (cents (centre, 220)) > 5 then fail (string.format ("the note plays %.1f c away from its pitch", cents (centre, 220))) end
if math.abs (up_cents - 100 * bend_range) > 3 or math.abs (down_cents + 100 * bend_range) > 3 then
	fail (string.format ("the wheel's ends bend by %+.1f c and %+.1f c, not %+.0f c", up_cents, down_cents, 100 * bend_range))
end

close_session ()
out ("OK", "notes, the pedal and the wheel played through Ardour")
