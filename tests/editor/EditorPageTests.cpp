// The real editor with the built page in WebKit: every control both ways, host automation, chord
// recalls, presets and defaults from the page, reopening, open/close cycles and screenshots.
#include "EditorTestSupport.h"
#include "PageLayout.h"

#include <thread>

using namespace editortest;

namespace
{
namespace id = virelune::params::id;

/** Two values per control, in the parameter's own units: one set from the page, one from the
    host. Each differs from the default and from the other, and from string to string, so that a
    relay bound to the wrong parameter shows. */
struct Move
{
    juce::String id;
    float fromPage;
    float fromHost;
};

std::vector<Move> movesForEveryControl()
{
    std::vector<Move> moves {
        { id::midiMode, 1.0f, 0.0f },
        { id::on, 0.0f, 1.0f },
        { id::squareMode, 1.0f, 0.0f },
        { id::feedback, 0.8123f, 0.2468f },
        { id::dryGain, -7.3f, 4.2f },
        { id::wetGain, 2.5f, -33.3f },
        { id::color, 0.9f, 0.6543f },
        { id::chord, 3.0f, 6.0f },
        { id::noteNumber, 60.0f, 31.0f },
    };

    for (int n = 1; n <= id::numStrings; ++n)
    {
        const auto f = static_cast<float> (n);
        moves.push_back ({ id::forString (id::enabled, n), 1.0f, 0.0f });
        moves.push_back ({ id::forString (id::fine, n), 10.0f * f + 5.0f, -(7.0f * f + 3.0f) });
        moves.push_back ({ id::forString (id::pan, n), (f - 4.0f) * 0.2f + 0.05f, 0.9f - 0.25f * f });
        moves.push_back ({ id::forString (id::individualGain, n), -3.1f * f, 1.5f * f - 12.3f });
        moves.push_back ({ id::forString (id::pitch, n), f + 2.0f, -(f + 4.0f) });
    }

    moves.push_back ({ id::engine, 0.0f, 1.0f });
    return moves;
}

/** Chord and MidiMode recall a chord slot when they change, which moves 36 other parameters. */
bool recallsAChord (const juce::String& paramID)
{
    return paramID == id::chord || paramID == id::midiMode;
}

bool chordMemoryParameter (const juce::String& paramID)
{
    return paramID == id::noteNumber || paramID.startsWith (id::enabled) || paramID.startsWith (id::fine)
        || paramID.startsWith (id::pan) || paramID.startsWith (id::individualGain) || paramID.startsWith (id::pitch);
}

juce::String setFromPageScript (const juce::String& paramID, float value)
{
    const auto v = isToggle (paramID) ? juce::String (value >= 0.5f ? "true" : "false") : juce::String (value, 6);
    return "window.virelune.set (" + scriptString (paramID) + ", " + v + ")";
}

bool near (OrlindelAudioProcessor& p, const juce::String& paramID, float expected)
{
    const auto range = parameter (p, paramID).getNormalisableRange();
    return std::abs (plainValue (p, paramID) - expected) <= 1.0e-3f * (range.end - range.start);
}

/** The parameters (of 'moves') that do not hold the expected value. */
template <typename Expected>
juce::StringArray parametersNotAt (OrlindelAudioProcessor& p, const std::vector<Move>& moves, Expected expected)
{
    juce::StringArray wrong;

    for (const auto& m : moves)
        if (! near (p, m.id, expected (m)))
            wrong.add (m.id + "=" + juce::String (plainValue (p, m.id)) + " (expected " + juce::String (expected (m)) + ")");

    return wrong;
}

/** The controls (of 'moves') whose page value is not the expected one. */
template <typename Expected>
juce::StringArray controlsNotAt (OpenEditor& e, OrlindelAudioProcessor& p, const std::vector<Move>& moves, Expected expected)
{
    const auto values = e.pageValues();
    juce::StringArray wrong;

    for (const auto& m : moves)
    {
        const auto it = values.find (m.id);

        if (it == values.end())
            wrong.add (m.id + " (not on the page)");
        else if (! samePageValue (p, m.id, it->second, expected (m)))
            wrong.add (m.id + "=" + it->second.toString() + " (expected " + juce::String (expected (m)) + ")");
    }

    return wrong;
}

juce::StringArray presetFiles()
{
    juce::StringArray names;

    for (const auto& f : PresetManager::defaultDirectory.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());

    names.sort (false);
    return names;
}

class EditorPage : public testing::Test
{
protected:
    void SetUp() override
    {
        EDITOR_TEST_REQUIRE_DISPLAY();
        EDITOR_TEST_USE_ARCHIVE (Archive::realPage);
        processor = std::make_unique<OrlindelAudioProcessor>();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    OpenEditor& open (juce::Point<int> position = { 0, 0 })
    {
        editor.reset();
        editor = std::make_unique<OpenEditor> (*processor, position);
        return *editor;
    }

    /** Opens the editor and waits for the page; fails the test when it does not come. */
    bool openWithPage()
    {
        auto& e = open();

        if (e.waitForPage())
            return true;

        ADD_FAILURE() << "the page did not show the parameters; differing: "
                      << e.controlsDifferingFromParameters().joinIntoString (", ");
        return false;
    }

    std::unique_ptr<OrlindelAudioProcessor> processor;
    std::unique_ptr<OpenEditor> editor;
};
} // namespace

//==============================================================================
TEST_F (EditorPage, EveryControlMovesItsParameterAndEveryParameterMovesItsControl)
{
    ASSERT_TRUE (openWithPage());
    auto& p = *processor;
    auto& e = *editor;
    const auto moves = movesForEveryControl();
    ASSERT_EQ (moves.size(), 45u);

    {
        auto ids = controlledIDs();
        auto pageIDs = juce::StringArray();

        for (const auto& [pageID, value] : e.pageValues())
            pageIDs.add (pageID);

        ids.sort (false);
        pageIDs.sort (false);
        EXPECT_EQ (pageIDs.joinIntoString (","), ids.joinIntoString (",")) << "the page shows exactly the 45 relayed controls";
    }

    std::vector<Move> plain, recalling;

    for (const auto& m : moves)
        (recallsAChord (m.id) ? recalling : plain).push_back (m);

    // Page to parameter: each control moved by page script as a user would move it, one change
    // gesture per move.
    GestureCounter gestures (p);

    for (const auto& m : plain)
        EXPECT_TRUE (static_cast<bool> (e.evaluate (setFromPageScript (m.id, m.fromPage)))) << m.id;

    pumpUntil ([&] { return parametersNotAt (p, plain, [] (const Move& m) { return m.fromPage; }).isEmpty(); });
    EXPECT_EQ (parametersNotAt (p, plain, [] (const Move& m) { return m.fromPage; }).joinIntoString ("\n"), "");

    for (const auto& m : plain)
    {
        const auto index = parameter (p, m.id).getParameterIndex();
        EXPECT_EQ (gestures.begins (index), 1) << m.id;
        EXPECT_EQ (gestures.ends (index), 1) << m.id;
    }

    // Chord and MidiMode from the page: their own values move, and the slot they recall shows on
    // the page's per-string controls.
    for (const auto& m : recalling)
    {
        gestures.reset();
        EXPECT_TRUE (static_cast<bool> (e.evaluate (setFromPageScript (m.id, m.fromPage)))) << m.id;
        EXPECT_TRUE (pumpUntil ([&] { return near (p, m.id, m.fromPage); })) << m.id << " = " << plainValue (p, m.id);
        const auto index = parameter (p, m.id).getParameterIndex();
        EXPECT_EQ (gestures.begins (index), 1) << m.id;
        EXPECT_EQ (gestures.ends (index), 1) << m.id;
    }

    EXPECT_EQ (p.currentChord, 3);
    EXPECT_TRUE (pumpUntil ([&] { return e.controlsDifferingFromParameters().isEmpty(); }))
        << e.controlsDifferingFromParameters().joinIntoString (", ");

    // Parameter to page: Chord and MidiMode on the message thread first (they recall slots), then
    // the other 42 from another thread, as host automation arrives.
    setPlainValue (p, id::midiMode, 0.0f);
    setPlainValue (p, id::chord, 6.0f);
    pumpFor (200);
    EXPECT_EQ (p.currentChord, 6);

    std::thread automation ([&] {
        for (const auto& m : plain)
            setPlainValue (p, m.id, m.fromHost);
    });
    automation.join();

    const auto fromHost = [] (const Move& m) { return m.fromHost; };
    pumpUntil ([&] { return controlsNotAt (e, p, moves, fromHost).isEmpty(); });
    EXPECT_EQ (controlsNotAt (e, p, moves, fromHost).joinIntoString ("\n"), "");
    EXPECT_EQ (parametersNotAt (p, moves, fromHost).joinIntoString ("\n"), "");
}

TEST_F (EditorPage, ChordRecallsMoveThePerStringControls)
{
    ASSERT_TRUE (openWithPage());
    auto& p = *processor;
    auto& e = *editor;

    std::vector<Move> chordValues;

    for (const auto& m : movesForEveryControl())
        if (chordMemoryParameter (m.id))
            chordValues.push_back (m);

    ASSERT_EQ (chordValues.size(), 36u);

    // Chord 1 gets a chord of its own; chord 2 holds the defaults.
    for (const auto& m : chordValues)
        setPlainValue (p, m.id, m.fromPage);

    const auto fromPage = [] (const Move& m) { return m.fromPage; };
    const auto byDefault = [&p] (const Move& m) {
        auto& param = parameter (p, m.id);
        return param.convertFrom0to1 (param.getDefaultValue());
    };

    EXPECT_TRUE (pumpUntil ([&] { return controlsNotAt (e, p, chordValues, fromPage).isEmpty(); }));

    const auto readoutOfChord1 = e.evaluate ("window.virelune.chord()").toString();

    setPlainValue (p, id::chord, 2.0f);
    EXPECT_TRUE (pumpUntil ([&] { return controlsNotAt (e, p, chordValues, byDefault).isEmpty(); }))
        << controlsNotAt (e, p, chordValues, byDefault).joinIntoString ("\n");
    EXPECT_EQ (parametersNotAt (p, chordValues, byDefault).joinIntoString ("\n"), "");

    // The chord readout follows the recall.
    EXPECT_NE (e.evaluate ("window.virelune.chord()").toString(), readoutOfChord1);

    // Back to chord 1 by host automation from another thread.
    std::thread ([&] { setPlainValue (p, id::chord, 1.0f); }).join();
    EXPECT_TRUE (pumpUntil ([&] { return controlsNotAt (e, p, chordValues, fromPage).isEmpty(); }))
        << controlsNotAt (e, p, chordValues, fromPage).joinIntoString ("\n");
    EXPECT_EQ (parametersNotAt (p, chordValues, fromPage).joinIntoString ("\n"), "");
    EXPECT_EQ (p.currentChord, 1);
    EXPECT_TRUE (pumpUntil ([&] { return e.evaluate ("window.virelune.chord()").toString() == readoutOfChord1; }))
        << e.evaluate ("window.virelune.chord()").toString() << " / " << readoutOfChord1;
}

TEST_F (EditorPage, PresetCommandsFromThePageChangeFilesAndParameters)
{
    ASSERT_TRUE (openWithPage());
    auto& p = *processor;
    auto& e = *editor;

    const auto call = [&] (const juce::String& name, const juce::Array<juce::var>& args) -> juce::String {
        const auto answer = e.callNative (name, args);
        return answer.has_value() ? answer->toString() : juce::String ("<no answer>");
    };

    const auto list = [&] {
        auto names = juce::StringArray::fromTokens (call ("getAllPresets", {}), ",", "");
        names.removeEmptyStrings();
        return names;
    };

    EXPECT_EQ (call ("getAllPresets", {}), "");

    // Two presets, told apart by Feedback and Pitch2.
    setPlainValue (p, id::feedback, 0.25f);
    setPlainValue (p, "Pitch2", 3.0f);
    EXPECT_EQ (call ("savePreset", { "Alpha" }), "savePreset done");

    setPlainValue (p, id::feedback, 0.75f);
    setPlainValue (p, "Pitch2", -5.0f);
    EXPECT_EQ (call ("savePreset", { "Beta", "ignored" }), "savePreset done");

    setPlainValue (p, id::feedback, 0.35f);
    EXPECT_EQ (call ("savePreset", { "Carol" }), "savePreset done");

    const auto allFiles = "Alpha.chords Alpha.preset Beta.chords Beta.preset Carol.chords Carol.preset";
    EXPECT_EQ (presetFiles().joinIntoString (" "), allFiles);

    auto names = list();
    EXPECT_EQ (names.size(), 3);
    EXPECT_TRUE (names.contains ("Alpha") && names.contains ("Beta") && names.contains ("Carol")) << names.joinIntoString (",");

    const auto feedbackOf = [] (const juce::String& preset) { return preset == "Alpha" ? 0.25f : (preset == "Beta" ? 0.75f : 0.35f); };
    const auto pageShows = [&] (float feedback) {
        return pumpUntil ([&] { return samePageValue (p, id::feedback, e.evaluate ("window.virelune.get ('Feedback')"), feedback); });
    };

    // Load: parameters and page follow.
    setPlainValue (p, id::feedback, 0.5f);
    EXPECT_EQ (call ("loadPreset", { "Alpha" }), "loadPreset done");
    EXPECT_TRUE (near (p, id::feedback, 0.25f));
    EXPECT_TRUE (near (p, "Pitch2", 3.0f));
    EXPECT_TRUE (pageShows (0.25f));
    EXPECT_TRUE (pumpUntil ([&] { return samePageValue (p, "Pitch2", e.evaluate ("window.virelune.get ('Pitch2')"), 3.0f); }));
    EXPECT_EQ (p.apvts.state.getProperty ("presetName").toString(), "Alpha");

    // Next and previous step through the listing from the current preset, wrapping round.
    const auto alpha = names.indexOf ("Alpha");
    const auto afterAlpha = names[(alpha + 1) % names.size()];
    const auto beforeAlpha = names[(alpha + names.size() - 1) % names.size()];
    EXPECT_EQ (call ("loadNextPreset", {}), "loadNextPreset done");
    EXPECT_EQ (p.apvts.state.getProperty ("presetName").toString(), afterAlpha);
    EXPECT_TRUE (near (p, id::feedback, feedbackOf (afterAlpha)));
    EXPECT_TRUE (pageShows (feedbackOf (afterAlpha)));

    EXPECT_EQ (call ("loadPreviousPreset", {}), "loadPreviousPreset done");
    EXPECT_EQ (p.apvts.state.getProperty ("presetName").toString(), "Alpha");
    EXPECT_TRUE (pageShows (0.25f));

    EXPECT_EQ (call ("loadPreviousPreset", {}), "loadPreviousPreset done");
    EXPECT_EQ (p.apvts.state.getProperty ("presetName").toString(), beforeAlpha);
    EXPECT_TRUE (pageShows (feedbackOf (beforeAlpha)));

    EXPECT_EQ (call ("loadPreset", { "Alpha" }), "loadPreset done");

    // Names that do not name a preset change nothing and are answered with the reason.
    setPlainValue (p, id::feedback, 0.4f);
    const auto nothing = juce::String::fromUTF8 ("\xe2\x80\x9cNothing\xe2\x80\x9d");
    EXPECT_EQ (call ("loadPreset", { "Nothing" }), "loadPreset failed: the preset " + nothing + " no longer exists");
    EXPECT_EQ (call ("savePreset", {}), "savePreset failed: no preset name was given");
    EXPECT_EQ (call ("savePreset", { "" }), "savePreset failed: the name is empty");
    EXPECT_EQ (call ("savePreset", { 123 }), "savePreset failed: the preset name must be text");
    EXPECT_EQ (call ("deletePreset", { "Nothing" }), "deletePreset failed: the preset " + nothing + " no longer exists");
    EXPECT_TRUE (near (p, id::feedback, 0.4f));
    EXPECT_EQ (presetFiles().joinIntoString (" "), allFiles);

    // Delete removes both files and the name from the listing.
    EXPECT_EQ (call ("deletePreset", { "Beta" }), "deletePreset done");
    EXPECT_EQ (presetFiles().joinIntoString (" "), "Alpha.chords Alpha.preset Carol.chords Carol.preset");
    names = list();
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "Alpha,Carol");

    // The page's own preset bar: save under a typed name, pick it from the list, delete it after
    // the confirmation.
    setPlainValue (p, id::feedback, 0.6f);
    e.evaluate ("(function () {"
                "  const name = document.querySelector ('[data-action=preset-name]');"
                "  name.value = 'Gamma';"
                "  name.dispatchEvent (new Event ('input'));"
                "  document.querySelector ('[data-action=preset-save]').click();"
                "})()");
    EXPECT_TRUE (pumpUntil ([] { return presetFiles().contains ("Gamma.preset") && presetFiles().contains ("Gamma.chords"); }));
    EXPECT_TRUE (e.waitForScript ("[...document.querySelectorAll ('.preset-option')].some ((o) => o.dataset.preset === 'Gamma')"));
    EXPECT_TRUE (e.waitForScript ("document.getElementById ('preset-notice')?.textContent === 'Saved \\u201cGamma\\u201d'"))
        << e.evaluate ("document.getElementById ('preset-notice')?.textContent ?? ''").toString();

    // The page's own list: opened (which reads it again), then the preset clicked.
    setPlainValue (p, id::feedback, 0.1f);
    e.evaluate ("document.querySelector ('[data-action=preset-list]').click()");
    EXPECT_TRUE (e.waitForScript ("document.querySelector ('.preset-popup').dataset.open === 'true'"));
    e.evaluate ("document.querySelector ('.preset-option[data-preset=\"Gamma\"]').click()");
    EXPECT_TRUE (pumpUntil ([&] { return near (p, id::feedback, 0.6f); })) << plainValue (p, id::feedback);
    EXPECT_TRUE (pageShows (0.6f));

    EXPECT_TRUE (e.waitForScript ("document.querySelector ('.preset-bar').dataset.busy === 'false'"));
    e.evaluate ("document.querySelector ('[data-action=preset-delete]').click()");
    EXPECT_TRUE (presetFiles().contains ("Gamma.preset")) << "nothing is deleted before the confirmation";
    e.evaluate ("document.querySelector ('[data-action=preset-confirm]').click()");
    EXPECT_TRUE (pumpUntil ([] { return ! presetFiles().contains ("Gamma.preset") && ! presetFiles().contains ("Gamma.chords"); }));
    EXPECT_EQ (presetFiles().joinIntoString (" "), "Alpha.chords Alpha.preset Carol.chords Carol.preset");
}

TEST_F (EditorPage, DefaultValuesAndDiagnosticsFromThePage)
{
    ASSERT_TRUE (openWithPage());
    auto& p = *processor;
    auto& e = *editor;

    struct Case
    {
        juce::Array<juce::var> args;
        double expected;
    };

    const std::vector<Case> cases {
        { { "Feedback" }, 0.5 },
        { { "NoteNumber" }, 0.5 },
        { { "Pitch1" }, 0.5 },
        { { "Pan1" }, 0.5 },
        { { "On" }, 1.0 },
        { { "Enabled1" }, 0.0 },
        { { "DryGain" }, 60.0 / 72.0 },
        { { "WetGain" }, 0.625 },
        { { "Color" }, 0.0 },
        { { "Chord" }, 0.0 },
        { { "Fine7" }, 0.5 },
        { { "IndividualGain4" }, 60.0 / 72.0 },
        { { "Feedback", "DryGain" }, 0.5 }, // extra arguments are ignored
        { { "NoSuchParameter" }, 0.0 },
        { {}, 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto answer = e.callNative ("getParameterDefaultValue", c.args);
        const auto what = juce::JSON::toString (juce::var (c.args), true);
        ASSERT_TRUE (answer.has_value()) << what;
        EXPECT_TRUE (answer->isDouble() || answer->isInt() || answer->isInt64()) << what << " answered " << answer->toString();
        EXPECT_NEAR (static_cast<double> (*answer), c.expected, 1.0e-6) << what;
    }

    // The page's reset (double-click) asks for the default and moves the parameter there.
    ASSERT_TRUE (static_cast<bool> (e.evaluate ("window.virelune.set ('DryGain', -21.5)")));
    ASSERT_TRUE (static_cast<bool> (e.evaluate ("window.virelune.set ('Enabled3', true)")));
    ASSERT_TRUE (pumpUntil ([&] { return near (p, id::dryGain, -21.5f) && plainValue (p, "Enabled3") == 1.0f; }));
    e.evaluate ("['DryGain', 'Enabled3'].forEach ((id) => document.querySelector ('[data-param=' + id + ']')"
                ".dispatchEvent (new MouseEvent ('dblclick', { bubbles: true, detail: 2 })))");
    EXPECT_TRUE (pumpUntil ([&] { return near (p, id::dryGain, 0.0f) && plainValue (p, "Enabled3") == 0.0f; }))
        << plainValue (p, id::dryGain) << " " << plainValue (p, "Enabled3");

    // "dbgForJs" never answers and changes nothing; the bridge keeps working after it.
    std::map<juce::String, float> before;

    for (const auto& paramID : virelune::params::id::all())
        before[paramID] = plainValue (p, paramID);

    const auto files = presetFiles();
    const auto withText = e.startNativeCall ("dbgForJs", { "a diagnostic line" });
    const auto withNothing = e.startNativeCall ("dbgForJs", {});
    pumpFor (500);
    EXPECT_FALSE (e.pendingCallSettled (withText));
    EXPECT_FALSE (e.pendingCallSettled (withNothing));

    for (const auto& paramID : virelune::params::id::all())
        EXPECT_EQ (plainValue (p, paramID), before[paramID]) << paramID;

    EXPECT_EQ (presetFiles(), files);
    EXPECT_EQ (e.callNative ("getAllPresets", {}).value_or ("<no answer>").toString(), "");
}

TEST_F (EditorPage, ReopeningShowsTheCurrentValues)
{
    ASSERT_TRUE (openWithPage());
    auto& p = *processor;

    ASSERT_TRUE (static_cast<bool> (editor->evaluate ("window.virelune.set ('WetGain', 5)")));
    ASSERT_TRUE (pumpUntil ([&] { return near (p, id::wetGain, 5.0f); }));
    editor.reset();

    // Changes while no editor is open.
    setPlainValue (p, "Pitch3", 7.0f);
    setPlainValue (p, id::dryGain, -20.0f);
    setPlainValue (p, "Enabled5", 1.0f);
    setPlainValue (p, id::squareMode, 1.0f);

    ASSERT_TRUE (openWithPage());
    const auto values = editor->pageValues();

    for (const auto& [paramID, expected] : std::vector<std::pair<juce::String, float>> {
             { id::wetGain, 5.0f }, { "Pitch3", 7.0f }, { id::dryGain, -20.0f }, { "Enabled5", 1.0f }, { id::squareMode, 1.0f } })
    {
        ASSERT_TRUE (values.count (paramID) == 1) << paramID;
        EXPECT_TRUE (samePageValue (p, paramID, values.at (paramID), expected)) << paramID << " shows " << values.at (paramID).toString();
    }

    // The new page drives the parameters as the first one did.
    ASSERT_TRUE (static_cast<bool> (editor->evaluate ("window.virelune.set ('Pitch3', -2)")));
    EXPECT_TRUE (pumpUntil ([&] { return near (p, "Pitch3", -2.0f); }));
}

TEST_F (EditorPage, AReopenedPageShowsThePresetInUse)
{
    ASSERT_TRUE (openWithPage());
    auto& p = *processor;
    const auto current = [&] { return editor->callNative ("getCurrentPresetName", {}).value_or ("<no answer>").toString(); };
    const auto shownPreset = "(function () { const s = document.querySelector ('[data-action=preset-list] .preset-current');"
                             "  return document.querySelector ('.preset-bar').dataset.busy === 'false' ? s.textContent : null; })()";

    EXPECT_EQ (current(), "");
    ASSERT_TRUE (editor->waitForScript (juce::String (shownPreset) + " === 'No presets'")) << editor->evaluate (shownPreset).toString();

    setPlainValue (p, id::feedback, 0.3f);
    ASSERT_EQ (editor->callNative ("savePreset", { "Harbour" }).value_or (juce::var()).toString(), "savePreset done");
    setPlainValue (p, id::feedback, 0.8f);
    ASSERT_EQ (editor->callNative ("savePreset", { "Anvil" }).value_or (juce::var()).toString(), "savePreset done");
    ASSERT_EQ (editor->callNative ("loadPreset", { "Harbour" }).value_or (juce::var()).toString(), "loadPreset done");
    EXPECT_EQ (current(), "Harbour");
    editor.reset();

    // A new editor's page asks at its start, and shows the name without any load.
    ASSERT_TRUE (openWithPage());
    EXPECT_EQ (current(), "Harbour");
    EXPECT_TRUE (editor->waitForScript (juce::String (shownPreset) + " === 'Harbour'")) << editor->evaluate (shownPreset).toString();
    EXPECT_TRUE (editor->waitForScript ("document.querySelector ('[data-action=preset-delete]').disabled === false"));
    EXPECT_TRUE (near (p, id::feedback, 0.3f));
}

TEST_F (EditorPage, TwentyOpenCloseCyclesLeaveNothingBehind)
{
    auto& p = *processor;

    const auto openFileCount = [] {
        return static_cast<int> (juce::File ("/proc/self/fd").findChildFiles (juce::File::findFilesAndDirectories, false).size());
    };

    // One cycle first: what the framework opens once per process (the X connection and the like)
    // is not a leak.
    {
        OpenEditor first (p);
        ASSERT_TRUE (first.waitForPage());
    }
    ASSERT_TRUE (waitForNoDescendants()) << describe (listDescendants());
    const auto filesBefore = openFileCount();

    // Every fourth window is used until its page shows the current value; the others close while
    // their page is still loading, as when a user clicks through plug-in windows.
    for (int cycle = 1; cycle <= 20; ++cycle)
    {
        const auto feedback = static_cast<float> (cycle) / 20.0f;
        setPlainValue (p, id::feedback, feedback);
        OpenEditor e (p);

        if (cycle % 4 == 0)
        {
            ASSERT_TRUE (e.waitForScript ("typeof window.virelune === 'object'", 20000)) << "cycle " << cycle;
            EXPECT_TRUE (pumpUntil ([&] { return samePageValue (p, id::feedback, e.evaluate ("window.virelune.get ('Feedback')"), feedback); }))
                << "cycle " << cycle;
        }
        else
        {
            pumpFor (20 * (cycle % 4));
        }
    }

    EXPECT_TRUE (waitForNoDescendants (15000)) << "left running:\n"
                                               << describe (listDescendants());
    EXPECT_EQ (openFileCount(), filesBefore);
    EXPECT_EQ (p.getActiveEditor(), nullptr);

    // The processor still works with no editor.
    setPlainValue (p, id::feedback, 0.3f);
    EXPECT_TRUE (near (p, id::feedback, 0.3f));
}

TEST_F (EditorPage, ScreenshotsAt600x400And1200x800)
{
    // A C major chord on strings 1 to 3, so that the picture shows active strips and a readout.
    auto& p = *processor;

    for (const auto& [paramID, value] : std::vector<std::pair<juce::String, float>> {
             { "Enabled1", 1.0f }, { "Enabled2", 1.0f }, { "Enabled3", 1.0f }, { "Pitch2", 4.0f }, { "Pitch3", 7.0f } })
        setPlainValue (p, paramID, value);

    ASSERT_TRUE (openWithPage());
    auto& e = *editor;
    EXPECT_EQ (e.evaluate ("window.virelune.chord()").toString(), "C E G");

    // The pointer off the window: no hover marks in the pictures.
    runTool ({ "xdotool", "mousemove", "1590", "1190" });

    // The hosted editor test clicks this point to choose chord 5 (where the cell is, when it moved).
    EXPECT_EQ (e.evaluate ("document.elementFromPoint (" + juce::String (pagelayout::chordCell5X) + ", "
                           + juce::String (pagelayout::chordCell5Y) + ")?.dataset?.slot ?? null")
                   .toString(),
               "5")
        << "the cell is now at " << e.evaluate ("(function () { const r = document.querySelector ('[data-slot=\"5\"]').getBoundingClientRect();"
                                                " return Math.round (r.left + r.width / 2) + ', ' + Math.round (r.top + r.height / 2); })()")
                                        .toString();

    for (const auto size : { juce::Point<int> { 600, 400 }, juce::Point<int> { 1200, 800 } })
    {
        e.editor().setSize (size.x, size.y);
        ASSERT_TRUE (e.waitForScript ("window.innerWidth === " + juce::String (size.x) + " && window.innerHeight === " + juce::String (size.y)))
            << "the page is " << e.evaluate ("window.innerWidth + 'x' + window.innerHeight").toString() << " in a "
            << e.webView().getWidth() << "x" << e.webView().getHeight() << " web view, not " << size.x << "x" << size.y;

        // The page scales as a whole to fill the window.
        const auto box = e.evaluate ("(function () { const r = document.getElementById ('app').getBoundingClientRect();"
                                     " return [r.left, r.top, r.width, r.height]; })()");
        ASSERT_TRUE (box.isArray());
        EXPECT_NEAR (static_cast<double> (box[2]), size.x, 2.0);
        EXPECT_NEAR (static_cast<double> (box[3]), size.y, 2.0);

        // In WebKit's own fonts too: no text under 10 px of the page's 600 x 400, none cut off where
        // it does not end in an ellipsis whose tooltip holds all of it (the browser tests measure
        // the rest of the layout in Chromium).
        const auto textProblems = e.evaluate (
            "(function () { const out = []; const app = document.getElementById ('app');"
            "  const w = document.createTreeWalker (app, NodeFilter.SHOW_TEXT);"
            "  while (w.nextNode()) { const t = w.currentNode.textContent; const el = w.currentNode.parentElement;"
            "    if (t.trim() === '' || el.getClientRects().length === 0 || el.closest ('.tooltip')) continue;"
            "    const size = parseFloat (getComputedStyle (el).fontSize); if (size < 10) out.push (t + ': ' + size + 'px');"
            "    for (let a = el; a && a !== app; a = a.parentElement) { const s = getComputedStyle (a);"
            "      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;"
            "      const ellipsis = s.textOverflow === 'ellipsis' && (el.closest ('[data-tip]')?.dataset.tip ?? '').includes (t.trim());"
            "      if (! ellipsis && (a.scrollWidth > a.clientWidth + 1 || a.scrollHeight > a.clientHeight + 1)) out.push (t + ': cut by ' + a.className);"
            "      break; } }"
            "  return out.join (' | '); })()");
        EXPECT_EQ (textProblems.toString(), "") << size.x << "x" << size.y;

        pumpFor (500); // let WebKit draw the new size
        const auto file = artifactsFolder().getChildFile ("editor-" + juce::String (size.x) + "x" + juce::String (size.y) + ".png");
        ASSERT_TRUE (takeScreenshot (file, e.editor().getScreenBounds())) << file.getFullPathName();

        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), size.x);
        EXPECT_EQ (image.getHeight(), size.y);

        // A drawn page has text, knobs and strips in many colours; a blank view has one or two.
        // Each quarter of the window holds part of the page.
        for (int quarter = 0; quarter < 4; ++quarter)
        {
            const auto area = juce::Rectangle<int> ((quarter % 2) * size.x / 2, (quarter / 2) * size.y / 2, size.x / 2, size.y / 2);
            EXPECT_GT (countColours (image, area), 20) << "quarter " << quarter << " of " << file.getFileName();
        }
    }
}
