-- Run by ardour7-lua (Ardour's headless Lua session tool) twice, through ardour-check.sh:
--   ardour7-lua ardour-session-check.lua create <session folder> <LV2|VST3> <plug-in name or URI>
--   ardour7-lua ardour-session-check.lua reload <session folder> <LV2|VST3>
-- "create" makes a session on the None (Dummy) backend whose inputs play a sine, inserts the
-- plug-in on a stereo track, reads the parameters' controls (each named, at its default), sets
-- some, rolls, reads them back, draws an automation lane on DryGain (0 dB, then -60 dB after
-- one second) and checks that the track's level follows it, then saves. "reload" opens the saved
-- session and reads the controls again. Every result line starts with "ARDCHK ".
local mode, dir, format, pname = arg[1], arg[2], arg[3], arg[4]
local function out (...) print ("ARDCHK", ...) end
local function fail (msg) out ("FAIL", msg) error (msg) end
local ptype = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
local name = "virelune"

-- The values set, read back in both runs; the defaults that a fresh instance shows. Ardour's
-- LV2 controls are in the parameters' own units; its VST3 controls are normalised (0 to 1), so
-- there every value goes through the parameter's range (all of these are linear).
local ranges = { Feedback = { 0, 1 }, NoteNumber = { 24, 72 }, WetGain = { -60, 12 }, DryGain = { -60, 12 },
                 Engine = { 0, 1 }, ["Pan 3"] = { -1, 1 }, Chord = { 1, 8 } }
local function units (label, value)
	if format ~= "VST3" then return value end
	local r = ranges[label]
	return (value - r[1]) / (r[2] - r[1])
end
local function in_units (t)
	local result = {}
	for label, value in pairs (t) do result[label] = units (label, value) end
	return result
end
local set = in_units ({ Feedback = 0.8, NoteNumber = 55, WetGain = -20, Engine = 0, ["Pan 3"] = -0.5 })
local defaults = in_units ({ Feedback = 0.5, NoteNumber = 48, WetGain = -15, Engine = 1, ["Pan 3"] = 0, DryGain = 0, Chord = 1 })

local be = AudioEngine:set_backend ("None (Dummy)", "", "")
if not be or be:isnil () then fail ("cannot select the None (Dummy) audio backend") end
be:set_device_name ("Sine Wave")

local function controls_of (proc)
	local pi = proc:to_insert ()
	local plug = pi:plugin (0)
	local found = {}
	for j = 0, plug:parameter_count () - 1 do
		local label = plug:parameter_label (j)
		local ac = pi:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, j), false)
		if not ac:isnil () then found[label] = ac end
	end
	return found
end

local function near (a, b) return math.abs (a - b) < 1e-3 * math.max (1, math.abs (b)) end

local function expect_values (controls, wanted, when)
	for label, value in pairs (wanted) do
		local ac = controls[label]
		if not ac then fail (when .. ": no control named '" .. label .. "'") end
		local v = ac:get_value ()
		out ("VALUE", when, label, string.format ("%.4f", v))
		if not near (v, value) then fail (string.format ("%s: control '%s' reads %.4f, not %.4f", when, label, v, value)) end
	end
end

-- The track's peak over the last 0.3 s of the given time (the meter's hold is reset first).
local function level_after (s, tr, seconds)
	sleep (seconds - 0.3)
	tr:peak_meter ():reset_max ()
	sleep (0.3)
	return tr:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak)
end

if mode == "create" then
	local s = create_session (dir, name, 48000)
	if not s then fail ("create_session failed for " .. dir) end
	local tl = s:new_audio_track (2, 2, nil, 1, "Strings", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	if tl:size () ~= 1 then fail ("could not add an audio track") end
	local tr = tl:front ()
	tr:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
	local proc = ARDOUR.LuaAPI.new_plugin (s, pname, ptype, "")
	if proc:isnil () then fail ("could not instantiate '" .. pname .. "' as " .. format) end
	if tr:add_processor_by_index (proc, 0, nil, true) ~= 0 then fail ("could not insert the plug-in") end

	local controls = controls_of (proc)
	local count = 0
	for label, _ in pairs (controls) do
		count = count + 1
		if string.find (label, "property-", 1, true) or string.find (label, "://", 1, true) then fail ("a control is named by its address: " .. label) end
	end
	out ("CONTROLS", count)
	if count < 46 then fail ("only " .. count .. " parameter controls") end
	expect_values (controls, defaults, "created")

	for label, value in pairs (set) do
		controls[label]:set_value (value, PBD.GroupControlDisposition.NoGroup)
	end
	s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	sleep (0.5)
	s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (0.3)
	expect_values (controls, set, "set")

	-- The automation lane: DryGain 0 dB for the first second, then -60 dB.
	local ac = controls["DryGain"]
	local al = ac:alist ()
	al:add (Temporal.timepos_t (0), units ("DryGain", 0), false, false)
	al:add (Temporal.timepos_t (48000), units ("DryGain", 0), false, false)
	al:add (Temporal.timepos_t (48480), units ("DryGain", -60), false, false)
	al:add (Temporal.timepos_t (48000 * 4), units ("DryGain", -60), false, false)
	ac:set_automation_state (ARDOUR.AutoState.Play)
	s:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (0.3)
	s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	local early = level_after (s, tr, 0.6)
	local early_value = ac:get_value ()
	local late = level_after (s, tr, 1.2)
	local late_value = ac:get_value ()
	s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (0.3)
	out ("AUTOMATION", string.format ("DryGain control at %.3f -> track peak %.1f dBFS; at %.3f -> %.1f dBFS", early_value, early, late_value, late))
	if not near (early_value, units ("DryGain", 0)) or not near (late_value, units ("DryGain", -60)) then fail ("the automation lane did not move the control") end
	if not (late < early - 30) then fail (string.format ("the automation lane did not move the sound (%.1f dBFS, then %.1f dBFS)", early, late)) end
	ac:set_automation_state (ARDOUR.AutoState.Off)
	controls["DryGain"]:set_value (units ("DryGain", -6), PBD.GroupControlDisposition.NoGroup)
	set.DryGain = units ("DryGain", -6)
	-- Some cycles pass, so that the plug-in has the value when its state is saved.
	sleep (0.3)

	if s:save_state ("", false, false, false, false, false) ~= 0 then fail ("saving the session failed") end
	out ("SAVED")
	close_session ()
	out ("OK", "created, set, automated and saved")
elseif mode == "reload" then
	local s = load_session (dir, name)
	if not s then fail ("load_session failed for " .. dir) end
	local tr = s:route_by_name ("Strings")
	if tr:isnil () then fail ("the track is not in the reloaded session") end
	local proc = tr:nth_plugin (0)
	if proc:isnil () then fail ("the plug-in is not on the reloaded track") end
	local controls = controls_of (proc)
	set.DryGain = units ("DryGain", -6)
	expect_values (controls, set, "reloaded")
	-- The plug-in has the values too: the sine (-18 dBFS) passes at the reloaded -6 dB.
	s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	local level = level_after (s, tr, 0.8)
	s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (0.3)
	out ("LEVEL", string.format ("track peak %.1f dBFS at DryGain -6 dB", level))
	if math.abs (level - (-24)) > 1.5 then fail (string.format ("the reloaded plug-in does not sound at its DryGain: %.1f dBFS", level)) end
	expect_values (controls, set, "reloaded and rolled")
	close_session ()
	out ("OK", "reloaded, values read back")
else
	fail ("unknown mode " .. tostring (mode))
end
