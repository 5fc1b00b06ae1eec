// The editor's live strings, chord capture and corner grip in the real editor with the built page:
// audio runs on a thread of its own, as a host's audio thread would, while the message loop runs.
#include "AudioThread.h"
#include "EditorTestSupport.h"
#include "PageLayout.h"

#include "midi/NoteSet.h"

#include <FactoryPresetNames.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <mutex>
#include <random>
#include <thread>

#include <unistd.h>

using namespace editortest;

namespace
{
namespace id = virelune::params::id;

constexpr double rate = AudioThread::rate;

/** Keeps every "stringStates" event the page receives, parsed, in window.__live. */
void recordLiveEvents (OpenEditor& e)
{
    e.evaluate ("(function () {"
                "  window.__live = [];"
                "  window.__JUCE__.backend.addEventListener ('stringStates', (p) => {"
                "    window.__live.push (typeof p === 'string' ? JSON.parse (p) : p);"
                "  });"
                "  return true;"
                "})()");
}

int liveEventCount (OpenEditor& e)
{
    return static_cast<int> (e.evaluate ("window.__live.length"));
}

/** The latest event the page received. */
juce::var latestLiveEvent (OpenEditor& e)
{
    return juce::JSON::parse (e.evaluate ("JSON.stringify (window.__live.length > 0 ? window.__live[window.__live.length - 1] : null)").toString());
}

juce::var stringOf (const juce::var& event, int n)
{
    return event.getProperty ("strings", {})[n - 1];
}

bool keepsAspect (const juce::Component& c)
{
    return std::abs (static_cast<double> (c.getWidth()) - 1.5 * c.getHeight()) <= 1.5;
}

class LiveEditor : public testing::Test
{
protected:
    void SetUp() override
    {
        EDITOR_TEST_REQUIRE_DISPLAY();
        EDITOR_TEST_USE_ARCHIVE (Archive::realPage);
    }

    void set (const juce::String& paramID, float value) { setPlainValue (p, paramID, value); }

    OrlindelAudioProcessor p;
};
} // namespace

TEST_F (LiveEditor, MetersMoveWhileAudioPlaysAndStopWhenItStops)
{
    set ("Enabled1", 1.0f);
    set ("Enabled3", 1.0f);
    set ("Pitch3", 7.0f);
    AudioThread audio (p);

    OpenEditor e (p);
    ASSERT_TRUE (e.waitForPage());
    recordLiveEvents (e);
    audio.start();

    ASSERT_TRUE (e.waitForScript ("window.__live.length > 5 && window.__live[window.__live.length - 1].strings[0].sounding"));
    const auto playing = latestLiveEvent (e);

    for (int n = 1; n <= 7; ++n)
    {
        const auto s = stringOf (playing, n);
        const bool on = n == 1 || n == 3;
        EXPECT_EQ (static_cast<bool> (s["sounding"]), on) << "string " << n;
        EXPECT_EQ (static_cast<double> (s["level"]) > 0.0, on) << "string " << n;
        EXPECT_EQ (static_cast<double> (s["frequency"]) > 0.0, on) << "string " << n;
    }

    EXPECT_EQ (playing.getProperty ("engine", {}).toString(), "Refined"); // a new instance's engine
    EXPECT_TRUE (playing.getProperty ("heldNotes", {}).isArray());

    // The page shows it: string 1's strip sounds, and its meter stands above the floor.
    EXPECT_TRUE (e.waitForScript ("document.querySelector ('[data-live=\"1\"]').dataset.sounding === 'true'"));
    EXPECT_TRUE (e.waitForScript ("Number (document.querySelector ('[data-live=\"1\"] [role=meter]').getAttribute ('aria-valuenow')) > -60"));
    EXPECT_TRUE (e.waitForScript ("document.querySelector ('[data-live=\"2\"]').dataset.sounding === 'false'"));

    // One event per tick of the editor's timer (about 30 a second), not one per block (about 190).
    e.evaluate ("window.__live.length = 0");
    pumpFor (1000);
    const auto perSecond = liveEventCount (e);
    EXPECT_GE (perSecond, 10);
    EXPECT_LE (perSecond, 45);

    // Input off: the strings ring out and fall silent, though they still play at their pitch.
    audio.input = false;
    ASSERT_TRUE (e.waitForScript ("(function () { const s = window.__live[window.__live.length - 1].strings;"
                                  "  return ! s[0].sounding && ! s[2].sounding && s[0].level < 1e-4; })()",
                                  5000));
    EXPECT_GT (static_cast<double> (stringOf (latestLiveEvent (e), 1)["frequency"]), 0.0);
    EXPECT_TRUE (e.waitForScript ("document.querySelector ('[data-live=\"1\"]').dataset.sounding === 'false'"));

    // No audio at all: nothing played since the last tick, so nothing has a level or a pitch;
    // and an unchanging state is not sent again every tick (only about once a second).
    audio.stop();
    ASSERT_TRUE (e.waitForScript ("window.__live[window.__live.length - 1].strings.every ((s) => s.frequency === 0)", 3000));
    const auto stopped = latestLiveEvent (e);
    e.evaluate ("window.__live.length = 0");
    pumpFor (2000);
    EXPECT_GE (liveEventCount (e), 1);
    EXPECT_LE (liveEventCount (e), 4);

    for (int n = 1; n <= 7; ++n)
    {
        EXPECT_FALSE (static_cast<bool> (stringOf (stopped, n)["sounding"]));
        EXPECT_EQ (static_cast<double> (stringOf (stopped, n)["level"]), 0.0);
        EXPECT_EQ (static_cast<double> (stringOf (stopped, n)["frequency"]), 0.0);
    }
}

TEST_F (LiveEditor, ThePitchShownIsTheOneTheDelayInUseGives)
{
    set (id::engine, 0.0f); // Classic: the pitch follows from the whole-sample delay in use
    set ("Enabled2", 1.0f);
    set (id::noteNumber, 57.0f);
    set ("Pitch2", 3.0f);
    set ("Fine2", -20.0f);
    AudioThread audio (p);
    audio.start();

    OpenEditor e (p);
    ASSERT_TRUE (e.waitForPage());
    recordLiveEvents (e);

    for (const bool square : { false, true })
    {
        set (id::squareMode, square ? 1.0f : 0.0f);
        pumpFor (200);
        e.evaluate ("window.__live.length = 0");
        ASSERT_TRUE (e.waitForScript ("window.__live.length > 2"));

        // DelaySamples holds the delay string 2 runs with (the only string playing); the loop
        // filter adds half a sample at the default colour; square mode sounds an octave lower.
        const double delay = plainValue (p, id::delaySamples);
        const double expected = rate / (delay + 0.5) / (square ? 2.0 : 1.0);
        const double sent = stringOf (latestLiveEvent (e), 2)["frequency"];
        EXPECT_NEAR (sent, expected, 1.0e-3) << (square ? "square" : "plain") << ", delay " << delay; // sent to a thousandth of a hertz

        // The page reads the same frequency, and names the note within a semitone of A3 + 3 - 20 ct (C4).
        ASSERT_TRUE (e.waitForScript ("Math.abs (Number (document.querySelector ('[data-live=\"2\"]').dataset.frequency) - "
                                      + juce::String (expected, 6) + ") < 1e-3"));
        const auto noteText = e.evaluate ("document.querySelector ('[data-live=\"2\"] .live-note').textContent").toString();
        const auto expectedNote = juce::MidiMessage::getMidiNoteName (juce::roundToInt (69.0 + 12.0 * std::log2 (expected / 440.0)), true, true, 4);
        EXPECT_EQ (noteText.removeCharacters ("-").trim(), expectedNote.trim()) << "frequency " << expected;
    }
}

TEST_F (LiveEditor, NothingIsTakenOrSentOnceTheEditorIsClosed)
{
    set ("Enabled4", 1.0f);
    AudioThread audio (p);

    {
        OpenEditor e (p);
        ASSERT_TRUE (e.waitForPage());
        recordLiveEvents (e);
        audio.start();
        ASSERT_TRUE (e.waitForScript ("window.__live.length > 3"));

        // While it is open, the editor's timer takes the state: a take here finds at most the
        // blocks of the last tick or two.
        audio.stop();
        pumpFor (200);
        EXPECT_EQ (p.liveStrings.take().strings[3].level, 0.0f);
    }

    EXPECT_TRUE (waitForNoDescendants()) << "the page's processes end with the editor: " << describe (listDescendants());

    // Closed: nothing watches, so the blocks that run measure nothing, and nothing is taken or
    // sent anywhere.
    EXPECT_FALSE (p.liveStrings.isWatched());
    audio.start();
    pumpFor (600);
    audio.stop();
    pumpFor (300);
    const auto left = p.liveStrings.take();
    EXPECT_FALSE (left.strings[3].sounding);
    EXPECT_EQ (left.strings[3].level, 0.0f);
    EXPECT_TRUE (listDescendants().empty());
}

TEST_F (LiveEditor, CaptureStoresTheHeldNotesInTheSelectedSlotWhichRecallsLikeAnyOther)
{
    AudioThread audio (p);
    audio.start();
    OpenEditor e (p);
    ASSERT_TRUE (e.waitForPage());

    for (const auto n : { 64, 60, 67, 71 })
        audio.send (juce::MidiMessage::noteOn (1, n, 0.7f));
    ASSERT_TRUE (pumpUntil ([&] { return ! p.liveStrings.heldOnKeyboard().empty() && p.liveStrings.heldOnKeyboard().contains (71); }, 2000));

    // Through the native function, into the slot on show (1).
    const auto answer = e.callNative ("captureChord", { 1 });
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (static_cast<int> (answer->getProperty ("slot", {})), 1);
    EXPECT_EQ (juce::JSON::toString (answer->getProperty ("notes", {}), true), "[60, 64, 67, 71]");
    EXPECT_FLOAT_EQ (plainValue (p, id::noteNumber), 60.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "Pitch4"), 11.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "Enabled5"), 0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return e.controlsDifferingFromParameters().isEmpty(); }, 5000)) << "the page shows the captured chord";

    // Away and back: recalled like any chord.
    set (id::chord, 2.0f);
    EXPECT_NE (plainValue (p, id::noteNumber), 60.0f);
    set (id::chord, 1.0f);
    EXPECT_FLOAT_EQ (plainValue (p, id::noteNumber), 60.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "Pitch3"), 7.0f);

    // The page's Capture button, in MIDI mode, into slot 5: the slot is written, the shown values stay.
    for (const auto n : { 64, 60, 67, 71 })
        audio.send (juce::MidiMessage::noteOff (1, n));
    for (const auto n : { 50, 53 })
        audio.send (juce::MidiMessage::noteOn (1, n, 0.7f));
    ASSERT_TRUE (pumpUntil ([&] { return p.liveStrings.heldOnKeyboard().contains (53) && ! p.liveStrings.heldOnKeyboard().contains (60); }, 2000));

    set (id::chord, 5.0f);
    set (id::midiMode, 1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return e.controlsDifferingFromParameters().isEmpty(); }, 5000));
    const auto shownBefore = plainValue (p, id::noteNumber);
    e.evaluate ("document.getElementById ('chord-capture').click(), true");
    ASSERT_TRUE (e.waitForScript ("document.querySelector ('.chord-text').dataset.state === 'capture-stored'"));
    EXPECT_FLOAT_EQ (plainValue (p, id::noteNumber), shownBefore);

    const auto slot5 = p.chordStates.getChildWithName ("Chord5");
    EXPECT_EQ (slot5["NoteNumber"], juce::var (50));
    EXPECT_EQ (slot5["Pitch2"], juce::var (3));
    EXPECT_EQ (slot5["Enabled3"], juce::var (false));

    set (id::midiMode, 0.0f);
    EXPECT_FLOAT_EQ (plainValue (p, id::noteNumber), 50.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "Pitch2"), 3.0f);
}

TEST_F (LiveEditor, ACornerDragOnThePageResizesTheWindowAtItsRatio)
{
    OpenEditor e (p);
    ASSERT_TRUE (e.waitForPage());
    ASSERT_TRUE (e.waitForScript ("document.getElementById ('resize-grip') !== null"));

    // A real drag of the page's grip with the pointer (X test extension).
    const auto grip = e.evaluate ("(function () { const r = document.getElementById ('resize-grip').getBoundingClientRect ();"
                                  "  return [Math.round (r.left + r.width / 2), Math.round (r.top + r.height / 2)]; })()");
    ASSERT_TRUE (grip.isArray());
    const auto start = e.editor().getScreenPosition() + juce::Point<int> (grip[0], grip[1]);
    const auto x = juce::String (start.x), y = juce::String (start.y);
    ASSERT_TRUE (runTool ({ "xdotool", "mousemove", x, y, "mousedown", "1" }));

    for (int step = 1; step <= 10; ++step)
    {
        runTool ({ "xdotool", "mousemove", juce::String (start.x + 30 * step), juce::String (start.y + 10 * step) });
        pumpFor (50);
    }

    runTool ({ "xdotool", "mouseup", "1" });
    ASSERT_TRUE (pumpUntil ([&] { return e.editor().getWidth() >= 800; }, 5000)) << e.editor().getWidth() << "x" << e.editor().getHeight();
    pumpFor (300);
    EXPECT_TRUE (keepsAspect (e.editor())) << e.editor().getWidth() << "x" << e.editor().getHeight();
    EXPECT_EQ (e.webView().getBounds(), e.editor().getLocalBounds());
    EXPECT_EQ (p.editorSize["editorWidth"], juce::var (e.editor().getWidth()));
    EXPECT_EQ (p.editorSize["editorHeight"], juce::var (e.editor().getHeight()));

    // From here on only the calls below resize; the page's own grip calls are recorded.
    e.evaluate ("(function () { window.__gripCalls = []; const post = window.__JUCE__.postMessage;"
                "  window.__JUCE__.postMessage = (s) => { if (s.includes ('resizeEditor') && ! s.includes ('1000000')) window.__gripCalls.push (s); post (s); };"
                "  return true; })()");

    // The function the grip calls, with sizes of every shape: the answer is the size applied.
    struct Case
    {
        juce::Array<juce::var> args;
        bool changes;
    };

    for (const auto& c : { Case { { 900, 700 }, true }, Case { { 700, 200 }, true }, Case { { 1300.6, 400.2 }, true },
                           Case { { juce::var ("wide"), juce::var (300) }, false }, Case { {}, false }, Case { { 1e300, -5 }, false } })
    {
        const auto before = e.editor().getBounds();
        const auto answer = e.callNative ("resizeEditor", c.args);
        ASSERT_TRUE (answer.has_value()) << "it always answers";
        ASSERT_TRUE (answer->isArray());
        EXPECT_EQ (static_cast<int> ((*answer)[0]), e.editor().getWidth());
        EXPECT_EQ (static_cast<int> ((*answer)[1]), e.editor().getHeight());
        EXPECT_TRUE (keepsAspect (e.editor())) << e.editor().getWidth() << "x" << e.editor().getHeight();
        EXPECT_EQ (e.editor().getPosition(), before.getPosition()) << "the top-left corner stays";

        EXPECT_EQ (e.evaluate ("window.__gripCalls.length"), juce::var (0)) << "the page's grip stays quiet";

        if (! c.changes)
        {
            EXPECT_EQ (e.editor().getBounds(), before) << juce::JSON::toString (juce::var (c.args), true).toStdString();
        }
    }
}

TEST_F (LiveEditor, TheFactoryPresetNamesGoToThePageAsTheListCompiledIn)
{
    OpenEditor e (p);
    ASSERT_TRUE (e.waitForPage());
    const auto answer = e.callNative ("getFactoryPresetNames", {});
    ASSERT_TRUE (answer.has_value());
    ASSERT_TRUE (answer->isArray());

    juce::StringArray names, compiled;
    for (const auto& v : *answer->getArray())
        names.add (v.toString());
    for (const auto* name : factorypresets::names)
        compiled.add (juce::String::fromUTF8 (name));

    EXPECT_EQ (names, compiled);

    // The page groups them apart from the user's presets.
    EXPECT_TRUE (e.waitForScript ("document.querySelector ('.preset-group[data-group=\"factory\"]') !== null || "
                                  "document.querySelectorAll ('.preset-option').length === 0"));
}

TEST_F (LiveEditor, ScreenshotsWithRingingStringsAtBothSizesAndInMidiModeWithHeldNotes)
{
    // A chord on five strings, spread across the stereo field, fed with noise.
    const std::vector<std::pair<int, float>> chord { { 1, 0.0f }, { 2, 4.0f }, { 3, 7.0f }, { 4, 12.0f }, { 5, 16.0f } };
    for (const auto& [n, pitch] : chord)
    {
        set ("Enabled" + juce::String (n), 1.0f);
        set ("Pitch" + juce::String (n), pitch);
        set ("Pan" + juce::String (n), (static_cast<float> (n) - 3.0f) * 0.4f);
    }
    set ("Fine3", 12.0f);
    set (id::feedback, 0.9f);

    AudioThread audio (p);
    audio.start();
    OpenEditor e (p);
    ASSERT_TRUE (e.waitForPage());
    runTool ({ "xdotool", "mousemove", "1590", "1190" });

    const auto shoot = [&] (const char* name) {
        const auto file = artifactsFolder().getChildFile (name);
        EXPECT_TRUE (takeScreenshot (file, e.editor().getScreenBounds()));
        const auto image = juce::ImageFileFormat::loadFrom (file);
        EXPECT_TRUE (image.isValid());
        EXPECT_GT (countColours (image, image.getBounds()), 50) << file.getFullPathName();
    };

    const juce::String allRinging = "[1, 2, 3, 4, 5].every ((n) => document.querySelector ('[data-live=\"' + n + '\"]').dataset.sounding === 'true')"
                                    " && document.querySelector ('[data-live=\"6\"]').dataset.sounding === 'false'";

    ASSERT_TRUE (e.waitForScript (allRinging));
    pumpFor (500);
    shoot ("editor-live-600x400.png");

    // The point where the hosted editor test clicks Capture is that button.
    EXPECT_EQ (e.evaluate ("document.elementFromPoint (" + juce::String (pagelayout::captureButtonX) + ", "
                           + juce::String (pagelayout::captureButtonY) + ")?.closest ('#chord-capture') !== null"),
               juce::var (true))
        << "the button is now at " << e.evaluate ("(function () { const r = document.getElementById ('chord-capture').getBoundingClientRect();"
                                                  " return Math.round (r.left + r.width / 2) + ', ' + Math.round (r.top + r.height / 2); })()")
                                          .toString();

    const auto answer = e.callNative ("resizeEditor", { 1200, 800 });
    ASSERT_TRUE (answer.has_value());
    ASSERT_EQ (e.editor().getWidth(), 1200);
    ASSERT_EQ (e.editor().getHeight(), 800);
    ASSERT_TRUE (e.waitForScript ("window.innerWidth === 1200 && " + allRinging));
    pumpFor (500);
    shoot ("editor-live-1200x800.png");

    // MIDI mode with four notes held: the page names them where the chord stands.
    e.callNative ("resizeEditor", { 600, 400 });
    set (id::midiMode, 1.0f);
    for (const auto n : { 48, 55, 64, 67 })
        audio.send (juce::MidiMessage::noteOn (1, n, 0.8f));

    ASSERT_TRUE (e.waitForScript ("window.innerWidth === 600 && window.__JUCE__ !== undefined && "
                                  "[1, 2, 3, 4].every ((n) => document.querySelector ('[data-live=\"' + n + '\"]').dataset.sounding === 'true')"));
    EXPECT_TRUE (e.waitForScript ("['C3', 'G3', 'E4', 'G4'].every ((name) => document.body.innerText.includes (name))"))
        << e.evaluate ("document.body.innerText").toString().toStdString();
    pumpFor (500);
    shoot ("editor-midi-held-notes-600x400.png");
}

// A measurement, not a check: run it by hand with --gtest_also_run_disabled_tests. It prints the
// CPU time of the editor's helper and web processes over 10 s with the meters running, and the
// time from opening the editor to a drawn page.
TEST_F (LiveEditor, DISABLED_MeasureTheWebProcessesAndTheTimeToADrawnPage)
{
    for (int n = 1; n <= 7; ++n)
        set ("Enabled" + juce::String (n), 1.0f);
    set (id::feedback, 0.9f);
    // VIRELUNE_MEASURE_PARAMS="Engine=0,Limiter=0": plain values set before the editor opens.
    for (const auto& item : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("VIRELUNE_MEASURE_PARAMS", {}), ",", {}))
        if (item.containsChar ('='))
            set (item.upToFirstOccurrenceOf ("=", false, false).trim(), item.fromFirstOccurrenceOf ("=", false, false).getFloatValue());

    // VIRELUNE_MEASURE_PAGE_ZIP=<file>: another build of the page (to compare two in one session).
    if (const auto zip = juce::SystemStats::getEnvironmentVariable ("VIRELUNE_MEASURE_PAGE_ZIP", {}); zip.isNotEmpty())
    {
        ASSERT_TRUE (juce::File (zip).copyFileTo (OrlindelAudioProcessorEditor::pageArchiveFile()));
    }

    // VIRELUNE_MEASURE_SCRIPT, VIRELUNE_MEASURE_SCRIPT_AFTER: evaluated once the page is shown and
    // after the measured time, their answers printed.
    // VIRELUNE_MEASURE_SILENT=1: no audio, so that every event is the same (the page draws nothing new).
    AudioThread audio (p);
    const auto silent = juce::SystemStats::getEnvironmentVariable ("VIRELUNE_MEASURE_SILENT", {}) == "1";
    if (! silent)
        audio.start();

    const auto opened = juce::Time::getMillisecondCounterHiRes();
    const auto openedEpochMs = static_cast<double> (juce::Time::currentTimeMillis());
    OpenEditor e (p);
    ASSERT_TRUE (e.waitForScript ("typeof window.virelune === 'object' && document.querySelector ('[data-live=\"1\"]') !== null", 20000));
    // Two animation frames: the page has been laid out and painted.
    e.evaluate ("window.__drawn = false; requestAnimationFrame (() => requestAnimationFrame (() => { window.__drawn = true; })); true");
    ASSERT_TRUE (e.waitForScript ("window.__drawn"));
    const auto drawnMs = juce::Time::getMillisecondCounterHiRes() - opened;
    // The web engine's own note of its first painted text (same clock, other process): the time to
    // a drawn page without the polling above, which only finds it at its next look.
    const auto paintedEpochMs = static_cast<double> (e.evaluate ("(function () { const p = performance.getEntriesByName ('first-contentful-paint')[0];"
                                                                 " return p === undefined ? 0 : performance.timeOrigin + p.startTime; })()"));
    ASSERT_TRUE (e.waitForPage());
    // VIRELUNE_MEASURE_SIZE=1200x800: the editor at that size (as the corner grip sets it).
    if (const auto size = juce::SystemStats::getEnvironmentVariable ("VIRELUNE_MEASURE_SIZE", {}); size.containsChar ('x'))
    {
        e.callNative ("resizeEditor", { size.upToFirstOccurrenceOf ("x", false, false).getIntValue(), size.fromFirstOccurrenceOf ("x", false, false).getIntValue() });
        ASSERT_TRUE (e.waitForScript ("window.innerWidth === " + juce::String (e.editor().getWidth())));
        std::cout << "editor size: " << e.editor().getWidth() << "x" << e.editor().getHeight() << "\n";
    }

    if (const auto script = juce::SystemStats::getEnvironmentVariable ("VIRELUNE_MEASURE_SCRIPT", {}); script.isNotEmpty())
        std::cout << "script: " << e.evaluate (script).toString() << "\n";

    const auto ticksOf = [] (pid_t pid) {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string line;
        std::getline (stat, line);
        const auto close = line.rfind (')');
        if (close == std::string::npos)
            return 0LL;
        std::istringstream rest (line.substr (close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i)
        {
            if (i == 14) utime = std::stoll (field);
            if (i == 15) stime = std::stoll (field);
        }
        return utime + stime;
    };

    std::cout << "opening the editor to a drawn page: " << juce::String (drawnMs, 0) << " ms (found by polling)\n";
    if (paintedEpochMs > 0.0)
        std::cout << "opening the editor to its first paint: " << juce::String (paintedEpochMs - openedEpochMs, 0) << " ms (the engine's paint timing)\n";

    // VIRELUNE_MEASURE_CPU_SECONDS=0: only the opening is timed.
    const auto cpuSeconds = juce::SystemStats::getEnvironmentVariable ("VIRELUNE_MEASURE_CPU_SECONDS", "10").getIntValue();
    if (cpuSeconds <= 0)
        return;

    pumpFor (2000);
    const auto processes = listDescendants();
    std::map<pid_t, long long> before;
    for (const auto& pr : processes)
        before[pr.pid] = ticksOf (pr.pid);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    pumpFor (1000 * cpuSeconds);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    const auto hz = static_cast<double> (sysconf (_SC_CLK_TCK));
    double total = 0.0;
    for (const auto& pr : processes)
    {
        const auto used = static_cast<double> (ticksOf (pr.pid) - before[pr.pid]) / hz;
        total += used;
        std::cout << "  " << pr.pid << " " << pr.name << ": " << juce::String (100.0 * used / seconds, 2) << " % of one core\n";
    }

    if (const auto script = juce::SystemStats::getEnvironmentVariable ("VIRELUNE_MEASURE_SCRIPT_AFTER", {}); script.isNotEmpty())
        std::cout << "script after: " << e.evaluate (script).toString() << "\n";

    std::cout << "helper and web processes together: " << juce::String (100.0 * total / seconds, 2) << " % of one core over "
              << juce::String (seconds, 1) << " s with the meters running\n";
}
