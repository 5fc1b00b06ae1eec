// The editor of the built VST3, opened through JUCE's plug-in hosting as a host opens it. The
// host side cannot run script in the plug-in's page, so these tests click on it with the X test
// extension (xdotool) and look at the screen.
#include "AudioChecks.h"
#include "HostedEditorSupport.h"
#include "HostedPlugin.h"
#include "PageLayout.h"
#include "ProcessSupport.h"

using namespace editortest;

namespace
{
using hostededitor::productFolder;

class HostedEditor : public testing::Test
{
protected:
    void SetUp() override
    {
        EDITOR_TEST_REQUIRE_DISPLAY();

        if (const auto why = hostededitor::whyNoTestFolder(); ! why.empty())
            GTEST_SKIP() << why;
    }

    void TearDown() override
    {
        editor.reset();
        plugin.reset();
    }

    void load (const juce::File& bundle)
    {
        auto loaded = hosting::load (bundle, hosting::Format::vst3, 48000.0, 256);
        ASSERT_NE (loaded.instance, nullptr) << loaded.error;
        plugin = std::move (loaded.instance);
    }

    /** Opens the plug-in's editor in a top-level window at the top left of the screen. */
    void openEditor()
    {
        ASSERT_TRUE (plugin->hasEditor());
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (0, 0);
        editor->setVisible (true);
        editor->addToDesktop (0);
        pumpUntil ([this] { return editor->getWidth() == 600 && editor->getHeight() == 400; }, 5000);
    }

    /** Runs a few blocks with an impulse; true when the output is finite and not silent. */
    bool soundsFinite()
    {
        const auto peak = testing_audio::impulseResponsePeak (*plugin);
        return std::isfinite (peak) && peak > 0.0f;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

TEST_F (HostedEditor, ThePageLoadsAndAClickOnAControlMovesItsParameter)
{
    if (const auto why = hostededitor::installPage(); ! why.empty())
        GTEST_SKIP() << why;

    ASSERT_NO_FATAL_FAILURE (load (hosting::builtVst3 (VIRELUNE_BUILT_VST3)));
    auto* chord = hosting::findParameter (*plugin, "Chord");
    ASSERT_NE (chord, nullptr);
    ASSERT_FLOAT_EQ (hosting::plainValue (*chord), 1.0f);

    ASSERT_NO_FATAL_FAILURE (openEditor());
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 400);

    // Click the Chord selector's cell 5 until the page has loaded and the click arrives.
    const auto target = editor->getScreenPosition() + juce::Point<int> (pagelayout::chordCell5X, pagelayout::chordCell5Y);
    const auto clicked = pumpUntil ([&] {
        runTool ({ "xdotool", "mousemove", juce::String (target.x), juce::String (target.y), "click", "1" });
        pumpFor (200);
        return hosting::plainValue (*chord) == 5.0f;
    },
                                    20000);
    EXPECT_TRUE (clicked) << "Chord is " << hosting::plainValue (*chord);

    // Move the pointer away so that no hover mark is in the picture.
    runTool ({ "xdotool", "mousemove", "1500", "1100" });
    pumpFor (500);

    const auto file = artifactsFolder().getChildFile ("hosted-editor-600x400.png");
    ASSERT_TRUE (takeScreenshot (file, editor->getScreenBounds()));
    const auto image = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (image.isValid());
    EXPECT_GT (countColours (image, image.getBounds()), 50) << "the page is drawn";

    editor.reset();
    EXPECT_TRUE (soundsFinite());
    plugin.reset();
    EXPECT_TRUE (waitForNoDescendants()) << describe (listDescendants());
}

TEST_F (HostedEditor, WithoutItsHelperTheEditorSaysSoAndThePluginWorks)
{
    // A copy of the built bundle with the web view's helper taken out.
    const auto copy = productFolder().getParentDirectory().getParentDirectory().getChildFile ("bundles/Virelune.vst3");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory());
    ASSERT_TRUE (hosting::builtVst3 (VIRELUNE_BUILT_VST3).copyDirectoryTo (copy));

    auto helpers = copy.findChildFiles (juce::File::findFiles, true, "virelune-webview-helper");
    ASSERT_FALSE (helpers.isEmpty()) << "the built bundle holds the helper";

    for (auto& helper : helpers)
        ASSERT_TRUE (helper.deleteFile());

    // The page is installed, so that the editor would show it, were its helper there.
    if (const auto why = hostededitor::installPage ("the editor page is not built (without it the editor says the page is missing)"); ! why.empty())
        GTEST_SKIP() << why;

    ASSERT_NO_FATAL_FAILURE (load (copy));
    ASSERT_NO_FATAL_FAILURE (openEditor());
    pumpFor (1000);
    EXPECT_TRUE (listDescendants().empty()) << describe (listDescendants());

    const auto file = artifactsFolder().getChildFile ("hosted-editor-without-helper.png");
    ASSERT_TRUE (takeScreenshot (file, editor->getScreenBounds()));
    const auto image = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (image.isValid());
    // Not a black rectangle: the window says what is missing (its text is checked in the
    // in-process editor tests; here, that something is drawn).
    EXPECT_GT (countColours (image, image.getBounds()), 10) << "the editor says what is missing: " << file.getFullPathName();

    // Parameters, sound and state work with the blank editor open.
    auto* feedback = hosting::findParameter (*plugin, "Feedback");
    auto* enabled = hosting::findParameter (*plugin, "Enabled1");
    ASSERT_NE (feedback, nullptr);
    ASSERT_NE (enabled, nullptr);
    ASSERT_TRUE (hosting::setPlainValue (*feedback, 0.9f));
    enabled->setValueNotifyingHost (1.0f);
    EXPECT_NEAR (hosting::plainValue (*feedback), 0.9f, 1.0e-4f);
    EXPECT_TRUE (soundsFinite());

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    EXPECT_GT (state.getSize(), 100u);

    editor.reset();
    EXPECT_TRUE (soundsFinite());
}

TEST_F (HostedEditor, CaptureOnThePageStoresTheNotesHeldOnTheKeyboardAndTheChordRecalls)
{
    if (const auto why = hostededitor::installPage(); ! why.empty())
        GTEST_SKIP() << why;

    ASSERT_NO_FATAL_FAILURE (load (hosting::builtVst3 (VIRELUNE_BUILT_VST3)));
    plugin->prepareToPlay (48000.0, 256);
    ASSERT_NO_FATAL_FAILURE (openEditor());

    auto* noteNumber = hosting::findParameter (*plugin, "NoteNumber");
    auto* chord = hosting::findParameter (*plugin, "Chord");
    ASSERT_NE (noteNumber, nullptr);
    ASSERT_NE (chord, nullptr);

    const auto shown = [&] {
        std::vector<int> notes;
        const auto root = static_cast<int> (hosting::plainValue (*noteNumber));
        for (int n = 1; n <= 7; ++n)
            if (hosting::findParameter (*plugin, "Enabled" + juce::String (n))->getValue() >= 0.5f)
                notes.push_back (root + static_cast<int> (hosting::plainValue (*hosting::findParameter (*plugin, "Pitch" + juce::String (n)))));
        return notes;
    };

    // The host's audio keeps running while the page is clicked: blocks between the clicks.
    const auto run = [&] (const std::vector<juce::MidiMessage>& events, int ms) {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (const auto& m : events)
            midi.addEvent (m, 0);

        for (int elapsed = 0; elapsed < ms; elapsed += 10)
        {
            buffer.clear();
            plugin->processBlock (buffer, midi);
            midi.clear();
            pumpFor (10);
        }
    };

    run ({ juce::MidiMessage::noteOn (2, 52, 0.8f), juce::MidiMessage::noteOn (2, 59, 0.8f), juce::MidiMessage::noteOn (2, 68, 0.8f) }, 200);

    const auto target = editor->getScreenPosition() + juce::Point<int> (pagelayout::captureButtonX, pagelayout::captureButtonY);
    const auto captured = pumpUntil ([&] {
        runTool ({ "xdotool", "mousemove", juce::String (target.x), juce::String (target.y), "click", "1" });
        run ({}, 300);
        return shown() == std::vector<int> { 52, 59, 68 };
    },
                                     20000);
    EXPECT_TRUE (captured) << "shown: " << ::testing::PrintToString (shown());

    // Recalled like any chord, by the host: away to slot 2 and back, with the editor closed.
    runTool ({ "xdotool", "mousemove", "1500", "1100" });
    editor.reset();
    const auto settlesTo = [&] (float slot, bool showsCapture) {
        EXPECT_TRUE (hosting::setPlainValue (*chord, slot));
        return pumpUntil ([&] { run ({}, 50); return (shown() == std::vector<int> { 52, 59, 68 }) == showsCapture; }, 5000);
    };

    EXPECT_TRUE (settlesTo (2.0f, false)) << "slot 2 shows its own chord; Chord " << hosting::plainValue (*chord) << " shown " << ::testing::PrintToString (shown());
    EXPECT_TRUE (settlesTo (1.0f, true)) << "shown: " << ::testing::PrintToString (shown());
    plugin->releaseResources();
}

TEST_F (HostedEditor, TheHostReadsTheValuesAChordChangeRecallsWithTheEditorOpenOrClosed)
{
    // Chord changes that the host makes recall a slot into the per-string parameters; the host
    // must then read the recalled values, not the ones it set before. With the editor open the
    // host's calls come on the plug-in's message thread (the host's run loop drives it), inside
    // the host's own parameter call; with it closed they come on another thread.
    ASSERT_NO_FATAL_FAILURE (load (hosting::builtVst3 (VIRELUNE_BUILT_VST3)));
    plugin->prepareToPlay (48000.0, 256);

    auto* chord = hosting::findParameter (*plugin, "Chord");
    auto* pitch3 = hosting::findParameter (*plugin, "Pitch3");
    auto* fine6 = hosting::findParameter (*plugin, "Fine6");
    ASSERT_NE (chord, nullptr);
    ASSERT_NE (pitch3, nullptr);
    ASSERT_NE (fine6, nullptr);

    // Blocks and the message loop run for a while before the host's values are looked at: the
    // host hands the values the plug-in reports back to the plug-in with its next block, so a
    // change made before that block has run would meet them on its way.
    const auto settles = [&] (const std::function<bool()>& condition) {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int blocks = 0;

        return pumpUntil ([&] {
            buffer.clear();
            plugin->processBlock (buffer, midi);
            pumpFor (5);
            return ++blocks >= 20 && condition();
        },
                          5000);
    };

    const auto shows = [&] (float pitch, float fine) {
        return hosting::plainValue (*pitch3) == pitch && hosting::plainValue (*fine6) == fine;
    };

    struct Case
    {
        bool editorOpen;
        float chordOfTheEdit, chordAway;
        float pitch, fine;
    };

    // Each case edits a chord that still holds the defaults, goes to another one that does too,
    // and comes back.
    const Case cases[] = {
        { true, 1.0f, 2.0f, 5.0f, 20.0f },
        { false, 3.0f, 4.0f, -7.0f, -40.0f },
        { true, 5.0f, 6.0f, 12.0f, 99.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.editorOpen ? "editor open" : "editor closed");

        if (c.editorOpen && editor == nullptr)
        {
            ASSERT_NO_FATAL_FAILURE (openEditor());
        }

        if (! c.editorOpen)
            editor.reset();

        ASSERT_TRUE (hosting::setPlainValue (*chord, c.chordOfTheEdit));
        ASSERT_TRUE (settles ([&] { return shows (0.0f, 0.0f); })) << "Pitch3 " << hosting::plainValue (*pitch3);

        ASSERT_TRUE (hosting::setPlainValue (*pitch3, c.pitch));
        ASSERT_TRUE (hosting::setPlainValue (*fine6, c.fine));
        ASSERT_TRUE (settles ([&] { return shows (c.pitch, c.fine); }));

        ASSERT_TRUE (hosting::setPlainValue (*chord, c.chordAway));
        EXPECT_TRUE (settles ([&] { return shows (0.0f, 0.0f); }))
            << "the host still reads Pitch3 " << hosting::plainValue (*pitch3) << ", Fine6 " << hosting::plainValue (*fine6);

        ASSERT_TRUE (hosting::setPlainValue (*chord, c.chordOfTheEdit));
        EXPECT_TRUE (settles ([&] { return shows (c.pitch, c.fine); }))
            << "the host reads Pitch3 " << hosting::plainValue (*pitch3) << ", Fine6 " << hosting::plainValue (*fine6);
    }

    editor.reset();
    plugin->releaseResources();
}
