// The factory library in presets/: complete, loadable, the chords it claims, byte for byte what
// the store writes, and installed by scripts/install-presets.sh without touching a user's files.
#include "FactoryPresetClaims.h"
#include "PresetTestSupport.h"

#include <cmath>
#include <cstdlib>

using presettest::PresetRig;

namespace
{
// Each test holds the files in the factory folder against the claims table, or against what
// another load, save or install makes of them. Loaded gives a test its own processor and a store
// on the real folder, so the values compared have gone through an actual load. Saves and installs
// go to a TempFolder: one test adds a second PresetManager there, and the script tests point HOME
// into it. Names, chords, ranges and bytes are checked separately, so a failure tells which
// promise broke.
const juce::File factoryFolder { VIRELUNE_SOURCE_DIR "/presets" };

// Takes a lookup function instead of a processor, so the same sum serves the live parameters and a
// slot of the chord memory. Disabled strings are left out and the rest stay in string order, which
// the comparison with the claims relies on. NoteNumber 48 with enabled pitches 0, 4 and 7 gives
// 48, 52, 55.
std::vector<int> notesOf (const std::function<double (const juce::String&)>& valueOf)
{
    std::vector<int> notes;
    const auto root = static_cast<int> (valueOf ("NoteNumber"));

    // String numbers in parameter IDs start at 1, so the last one is numStrings itself.
    for (int n = 1; n <= virelune::params::id::numStrings; ++n)
        if (valueOf (virelune::params::id::forString ("Enabled", n)) != 0.0)
            notes.push_back (root + static_cast<int> (valueOf (virelune::params::id::forString ("Pitch", n))));

    return notes;
}

/** A processor with the factory preset loaded through a store on the factory folder. */
struct Loaded
{
    explicit Loaded (const juce::String& name)
    {
        // The tuning state has to be known before the load, because the tests read the preset's
        // scale back from processor.tuning.
        store.setTuningState (&processor.tuning);
        store.loadPreset (name);
    }

    // The raw value is in the parameter's own units, not 0 to 1. The ID must exist, since the
    // pointer is used without a check.
    float get (const juce::String& parameterID) const { return processor.apvts.getRawParameterValue (parameterID)->load(); }

    // Declared before the store, which is built from references to its state and must be destroyed
    // first.
    OrlindelAudioProcessor processor;
    PresetManager store { processor.apvts, processor.chordStates, factoryFolder };
};

juce::String shellQuote (const juce::String& s)
{
    // Nothing is special to the shell inside single quotes except the quote itself, so each one
    // closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    return "'" + s.replace ("'", "'\\''") + "'";
}

// The environment goes into the command as it is, so that it can hold several assignments; callers
// quote each value themselves. The result is zero only when the script succeeded, and its error
// output stays visible.
int runInstallScript (const juce::String& environment)
{
    const auto command = "env " + environment + " bash " + shellQuote (VIRELUNE_SOURCE_DIR "/scripts/install-presets.sh") + " >/dev/null";
    return std::system (command.toRawUTF8());
}
} // namespace

TEST (FactoryPresets, TheLibraryHoldsEveryClaimedPresetAsAPair)
{
    juce::StringArray expected;
    for (const auto& claim : factory::claims())
        expected.add (claim.name);

    OrlindelAudioProcessor processor;
    PresetManager store (processor.apvts, processor.chordStates, factoryFolder);
    auto listed = store.getAllPresets();

    listed.sort (false);
    expected.sort (false);
    // Both lists are sorted, so only the set of names counts: a preset without a claim fails just
    // like a claim without a preset.
    EXPECT_EQ (listed, expected);
    EXPECT_GE (listed.size(), 16);

    for (const auto& name : listed)
        EXPECT_TRUE (factoryFolder.getChildFile (name + ".chords").existsAsFile()) << name;

    // Counts files of every kind, so a stray one fails too: 16 presets must give exactly 32 files.
    EXPECT_EQ (factoryFolder.getNumberOfChildFiles (juce::File::findFiles), 2 * listed.size());
}

TEST (FactoryPresets, EveryPresetNamesItsEngineAndLoadsWithIt)
{
    // A new instance plays Refined, a preset without Engine loads Classic: so each factory
    // preset says which engine it means, and the two made for Classic's colour keep it.
    juce::StringArray classic;

    for (const auto& claim : factory::claims())
    {
        const auto xml = juce::parseXML (factoryFolder.getChildFile (juce::String (claim.name) + ".preset"));
        // Has to stop the test, as the next line uses the pointer.
        ASSERT_NE (xml, nullptr) << claim.name;
        const auto* engine = xml->getChildByAttribute ("id", "Engine");
        ASSERT_NE (engine, nullptr) << claim.name << " does not name its engine";
        // A missing value becomes -1 and not 0, so it cannot pass for Classic below.
        const auto named = static_cast<float> (engine->getDoubleAttribute ("value", -1.0));

        const Loaded loaded (claim.name);
        EXPECT_EQ (loaded.get ("Engine"), named) << claim.name;

        if (named == 0.0f)
            classic.add (claim.name);
    }

    classic.sort (false);
    EXPECT_EQ (classic, juce::StringArray ({ "Drone Octaves", "Square Hollow" }));
}

TEST (FactoryPresets, EveryPresetLoadsTheChordItClaims)
{
    for (const auto& claim : factory::claims())
    {
        SCOPED_TRACE (claim.name);
        Loaded loaded (claim.name);

        EXPECT_EQ (loaded.processor.apvts.state["presetName"].toString(), claim.name);
        EXPECT_EQ (loaded.get ("MidiMode"), claim.midiMode ? 1.0f : 0.0f);
        EXPECT_EQ (loaded.get ("SquareMode"), claim.squareMode ? 1.0f : 0.0f);
        EXPECT_EQ (loaded.get ("On"), 1.0f);
        EXPECT_EQ (loaded.get ("Chord"), 1.0f);
        auto* tuning = loaded.processor.apvts.getParameter ("Tuning");
        EXPECT_EQ (tuning->getCurrentValueAsText(), claim.tuning);
        EXPECT_EQ (juce::String (loaded.processor.tuning.get().name), claim.scale);
        // (Drone Octaves keeps the Classic loop, whose lowest frequencies build up at its
        // feedback: its wet gain is far lower to keep pink noise within its level.)
        EXPECT_GT (loaded.get ("WetGain"), std::string (claim.name) == "Drone Octaves" ? -45.0f : -30.0f);
        EXPECT_GT (loaded.get ("Feedback"), 0.5f);

        if (! claim.midiMode)
        {
            EXPECT_EQ (notesOf ([&] (const juce::String& id) { return loaded.get (id); }), claim.shownNotes);
        }

        // The list may cover fewer strings than there are, and an empty one checks nothing. Entry
        // 0 belongs to Fine1.
        for (size_t i = 0; i < claim.fine.size(); ++i)
            EXPECT_EQ (loaded.get (virelune::params::id::forString ("Fine", static_cast<int> (i + 1))), static_cast<float> (claim.fine[i]));

        // The chord memory: nine complete slots, the claimed one among them.
        const auto& memory = loaded.processor.chordStates;
        ASSERT_EQ (memory.getNumChildren(), 9);

        // A slot that is missing comes back as an invalid tree with no properties, so it fails
        // here too.
        for (int slot = 1; slot <= 9; ++slot)
            EXPECT_EQ (memory.getChildWithName ("Chord" + juce::String (slot)).getNumProperties(), 36) << slot;

        const auto other = memory.getChildWithName ("Chord" + juce::String (claim.otherSlot));
        EXPECT_EQ (notesOf ([&] (const juce::String& id) { return static_cast<double> (other[juce::Identifier (id)]); }),
                   claim.otherSlotNotes);

        // The shown chord is the chord of its slot: 9 in MIDI mode, 1 otherwise.
        const auto shown = memory.getChildWithName (claim.midiMode ? "Chord9" : "Chord1");
        // Slot properties carry the same names as the parameters they recall, so the slot itself
        // lists what to compare. The tolerance allows for the parameter being a float.
        for (int i = 0; i < shown.getNumProperties(); ++i)
        {
            const auto property = shown.getPropertyName (i);
            EXPECT_NEAR (loaded.get (property.toString()), static_cast<double> (shown[property]), 1.0e-4) << property.toString();
        }

        for (const auto& [parameterID, value] : presettest::parameterValues (loaded.processor))
        {
            const auto& range = loaded.processor.apvts.getParameter (parameterID)->getNormalisableRange();
            EXPECT_TRUE (std::isfinite (value) && value >= range.start && value <= range.end) << parameterID;
        }
    }
}

TEST (FactoryPresets, FilesAreExactlyWhatTheStoreWrites)
{
    presettest::TempFolder temp;

    for (const auto& claim : factory::claims())
    {
        SCOPED_TRACE (claim.name);
        Loaded loaded (claim.name);

        // Shares the loaded processor but writes to the temporary folder, so the factory files
        // stay as they are. The name is kept as well, because it is part of the saved state.
        PresetManager resaver (loaded.processor.apvts, loaded.processor.chordStates, temp.root);
        resaver.setTuningState (&loaded.processor.tuning);
        resaver.savePreset (claim.name);

        for (const auto* extension : { ".preset", ".chords" })
        {
            juce::MemoryBlock original, rewritten;
            ASSERT_TRUE (factoryFolder.getChildFile (claim.name + juce::String (extension)).loadFileAsData (original));
            ASSERT_TRUE (temp.root.getChildFile (claim.name + juce::String (extension)).loadFileAsData (rewritten));
            // Bytes are compared, not parsed XML, so attribute order, number format and line ends
            // count too.
            EXPECT_TRUE (original == rewritten) << extension;
        }
    }
}

TEST (FactoryPresets, LoadingOneAfterAnotherGivesWhatAFreshLoadGives)
{
    // Presets switch the mode and the chord selection, whose reactions recall chord slots; a
    // chain of loads must end with the same parameters and memory as loading into a new instance.
    OrlindelAudioProcessor processor;
    PresetManager store (processor.apvts, processor.chordStates, factoryFolder);

    std::vector<juce::String> order;
    for (const auto& claim : factory::claims())
        order.push_back (claim.name);
    // Going back through the list puts each neighbouring pair in both orders: A, B, C, C, B, A.
    // The last claim is also loaded twice in a row.
    for (auto it = factory::claims().rbegin(); it != factory::claims().rend(); ++it)
        order.push_back (it->name);

    for (const auto& name : order)
    {
        SCOPED_TRACE (name);
        store.loadPreset (name);
        // A new instance at every step shows which load in the chain first left something behind.
        Loaded fresh (name);

        EXPECT_EQ (presettest::parameterValues (processor), presettest::parameterValues (fresh.processor));
        EXPECT_TRUE (processor.chordStates.isEquivalentTo (fresh.processor.chordStates));
    }
}

TEST (FactoryPresets, TheInstallScriptCopiesPairsAndKeepsTheUsersFiles)
{
    presettest::TempFolder temp;
    const auto data = temp.root.getChildFile ("data");
    const auto product = data.getChildFile ("Zelvane Audio/Virelune");

    // The user already has a preset of a factory name (without chord file) and one of their own.
    presettest::writeText (product.getChildFile ("Major Triad.preset"), "mine");
    presettest::writeText (product.getChildFile ("My Own.preset"), "mine too");

    // Both variables point into the temporary folder, so the script does not reach the folders of
    // whoever runs the tests.
    const auto environment = "HOME=" + shellQuote (temp.root.getFullPathName()) + " XDG_DATA_HOME=" + shellQuote (data.getFullPathName());
    ASSERT_EQ (runInstallScript (environment), 0);

    EXPECT_EQ (product.getChildFile ("Major Triad.preset").loadFileAsString(), "mine");
    // The pair is skipped as a whole: a shipped chord file beside the user's own preset would give
    // it chords it was not saved with.
    EXPECT_FALSE (product.getChildFile ("Major Triad.chords").exists());
    EXPECT_EQ (product.getChildFile ("My Own.preset").loadFileAsString(), "mine too");

    for (const auto& claim : factory::claims())
    {
        if (juce::String (claim.name) == "Major Triad")
            continue;

        for (const auto* extension : { ".preset", ".chords" })
        {
            const auto installed = product.getChildFile (claim.name + juce::String (extension));
            EXPECT_TRUE (installed.hasIdenticalContentTo (factoryFolder.getChildFile (claim.name + juce::String (extension))))
                << installed.getFullPathName();
        }
    }

    // A second run changes nothing, and leaves no temporary file.
    const auto before = presettest::snapshot (temp.root);
    ASSERT_EQ (runInstallScript (environment), 0);
    EXPECT_EQ (presettest::snapshot (temp.root), before);
    // With 16 claims, 15 installed pairs make 30 files, and the user's two single files bring it
    // to 32, which is again twice the number of claims.
    EXPECT_EQ (product.getNumberOfChildFiles (juce::File::findFiles), 2 * static_cast<int> (factory::claims().size()));
}

// The XDG base directory rules call a relative path invalid, so the script has to fall back to
// .local/share under HOME.
TEST (FactoryPresets, TheInstallScriptIgnoresARelativeDataHome)
{
    presettest::TempFolder temp;
    const auto environment = "HOME=" + shellQuote (temp.root.getFullPathName()) + " XDG_DATA_HOME=relative/path";

    ASSERT_EQ (runInstallScript (environment), 0);

    EXPECT_TRUE (temp.root.getChildFile (".local/share/Zelvane Audio/Virelune/Major Triad.preset").existsAsFile());
    // A script that took the path literally would have created it below the directory the tests
    // run in.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("relative").exists());
}
