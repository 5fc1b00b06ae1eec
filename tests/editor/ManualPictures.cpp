// The scenes of the players' manual (docs/manual.md), taken in the real editor with the built page
// while audio runs. Not checks of their own: scripts/make-manual-pictures.sh runs them (with
// --gtest_also_run_disabled_tests) and writes the screenshots into VIRELUNE_EDITOR_ARTIFACTS. Each
// scene fails when it cannot reach the state it shows, so that a picture that can no longer be
// made is said.
#include "AudioThread.h"
#include "EditorTestSupport.h"

using namespace editortest;

namespace
{
class ManualPictures : public testing::Test
{
protected:
    void SetUp() override
    {
        EDITOR_TEST_REQUIRE_DISPLAY();
        EDITOR_TEST_USE_ARCHIVE (Archive::realPage);
    }

    void set (const juce::String& paramID, float value) { setPlainValue (p, paramID, value); }

    /** A screenshot of the whole editor, with the pointer out of the way. */
    static void shoot (OpenEditor& e, const char* name)
    {
        runTool ({ "xdotool", "mousemove", "1590", "1190" });
        pumpFor (600);
        const auto file = artifactsFolder().getChildFile (name);
        ASSERT_TRUE (takeScreenshot (file, e.editor().getScreenBounds())) << file.getFullPathName();
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid());
        EXPECT_GT (countColours (image, image.getBounds()), 50) << "the page is drawn: " << file.getFullPathName();
    }

    /** Writes the factory presets into the (empty) product folder, before the editor opens. */
    void restoreFactoryPresets()
    {
        const auto result = p.createPresetManager (PresetManager::defaultDirectory)->restoreFactoryPresets();
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    /** Chooses `name` in the page's preset list, as a player would: the list opened, the preset clicked. */
    static void choosePresetOnThePage (OpenEditor& e, const juce::String& name)
    {
        const auto quoted = juce::JSON::toString (name);
        e.evaluate ("document.querySelector ('[data-action=preset-list]').click(), true");
        ASSERT_TRUE (e.waitForScript ("document.querySelector ('.preset-popup').dataset.open === 'true'"
                                      " && [...document.querySelectorAll ('.preset-option')].some ((o) => o.dataset.preset === "
                                          + quoted + ")",
                                      10000));
        e.evaluate ("[...document.querySelectorAll ('.preset-option')].find ((o) => o.dataset.preset === " + quoted + ").click(), true");
        ASSERT_TRUE (e.waitForScript ("document.querySelector ('.preset-bar').dataset.busy === 'false'"
                                      " && document.querySelector ('[data-action=preset-list] .preset-current').textContent === "
                                      + quoted));
    }

    OrlindelAudioProcessor p;
};

juce::String ringing (std::initializer_list<int> strings)
{
    juce::StringArray list;
    for (const auto n : strings)
        list.add (juce::String (n));
    return "[" + list.joinIntoString (",") + "].every ((n) => document.querySelector ('[data-live=\"' + n + '\"]')?.dataset.sounding === 'true')";
}
} // namespace

// Chord mode: a factory preset chosen from the list, its five strings ringing; also at twice the
// size, which the manual's close-ups are cut from.
TEST_F (ManualPictures, DISABLED_ChordMode)
{
    ASSERT_NO_FATAL_FAILURE (restoreFactoryPresets());
    AudioThread audio (p);
    audio.start();
    OpenEditor e (p);
    ASSERT_TRUE (e.waitForPage());
    ASSERT_NO_FATAL_FAILURE (choosePresetOnThePage (e, "Major Seventh"));

    ASSERT_TRUE (e.waitForScript (ringing ({ 1, 2, 3, 4, 5 })));
    ASSERT_NO_FATAL_FAILURE (shoot (e, "editor-chord-mode.png"));

    const auto answer = e.callNative ("resizeEditor", { 1200, 800 });
    ASSERT_TRUE (answer.has_value());
    ASSERT_EQ (e.editor().getWidth(), 1200);
    ASSERT_TRUE (e.waitForScript ("window.innerWidth === 1200 && " + ringing ({ 1, 2, 3, 4, 5 })));
    ASSERT_NO_FATAL_FAILURE (shoot (e, "editor-chord-mode-1200x800.png"));
}

// Seconds mode with coupled strings: the factory preset "Sympathetic Drone" ringing, at twice the
// size (the manual shows the Strings and output panels cut from it).
TEST_F (ManualPictures, DISABLED_SecondsMode)
{
    ASSERT_NO_FATAL_FAILURE (restoreFactoryPresets());
    AudioThread audio (p);
    audio.start();
    OpenEditor e (p);
    ASSERT_TRUE (e.waitForPage());
    ASSERT_NO_FATAL_FAILURE (choosePresetOnThePage (e, "Sympathetic Drone"));
    ASSERT_EQ (plainValue (p, "DecayMode"), 1.0f) << "the preset rings in seconds";
    ASSERT_GT (plainValue (p, "Coupling"), 0.0f) << "the preset couples its strings";

    const auto answer = e.callNative ("resizeEditor", { 1200, 800 });
    ASSERT_TRUE (answer.has_value());
    ASSERT_TRUE (e.waitForScript ("window.innerWidth === 1200 && " + ringing ({ 1 })));
    ASSERT_NO_FATAL_FAILURE (shoot (e, "editor-seconds-mode-1200x800.png"));
}

// MIDI mode: five notes sounding, lowest on string 1; the sustain pedal is down and holds the top
// one, whose key was let go.
TEST_F (ManualPictures, DISABLED_MidiMode)
{
    AudioThread audio (p);
    set ("MidiMode", 1.0f);
    set ("Feedback", 0.9f);
    set ("Engine", 1.0f);
    set ("Velocity", 0.5f);
    audio.start();
    for (const auto n : { 45, 52, 57, 60, 64 })
        audio.send (juce::MidiMessage::noteOn (1, n, 0.8f));
    audio.send (juce::MidiMessage::controllerEvent (1, 64, 127));
    audio.send (juce::MidiMessage::noteOff (1, 64));

    OpenEditor e (p);
    ASSERT_TRUE (e.waitForPage());
    ASSERT_TRUE (e.waitForScript (ringing ({ 1, 2, 3, 4, 5 })));
    ASSERT_TRUE (e.waitForScript ("document.getElementById ('chord-readout').textContent === 'A2 E3 A3 C4 E4'"
                                  " && document.getElementById ('chord-notes').textContent === 'Pedal holds E4'"
                                  " && document.getElementById ('pedal').dataset.down === 'true'"))
        << e.evaluate ("document.querySelector ('.chord-text').textContent").toString().toStdString();
    ASSERT_NO_FATAL_FAILURE (shoot (e, "editor-midi-mode.png"));
}

// Capture: four notes held in chord mode, slot 3 selected, the Capture button pressed.
TEST_F (ManualPictures, DISABLED_Capture)
{
    AudioThread audio (p);
    set ("Feedback", 0.9f);
    set ("Engine", 1.0f);
    audio.start();
    OpenEditor e (p);
    ASSERT_TRUE (e.waitForPage());
    ASSERT_TRUE (e.evaluate ("window.virelune.set ('Chord', 3), true"));
    ASSERT_TRUE (e.waitForScript ("window.virelune.get ('Chord') === 3"));

    for (const auto n : { 50, 53, 57, 60 })
        audio.send (juce::MidiMessage::noteOn (1, n, 0.8f));
    ASSERT_TRUE (e.waitForScript ("document.getElementById ('chord-capture').disabled === false"));
    pumpFor (300);
    e.evaluate ("document.getElementById ('chord-capture').click(), true");
    ASSERT_TRUE (e.waitForScript ("document.querySelector ('.chord-text').dataset.state === 'capture-stored'"))
        << e.evaluate ("document.querySelector ('.chord-text').textContent").toString().toStdString();
    ASSERT_TRUE (e.waitForScript (ringing ({ 1, 2, 3, 4 })));
    ASSERT_NO_FATAL_FAILURE (shoot (e, "editor-capture.png"));
}
