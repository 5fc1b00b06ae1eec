// The preset store's operations on a temporary folder: listing, stepping, saving, loading,
// deleting, the current name and the file format.
#include "PresetTestSupport.h"

#include <sys/resource.h>
#include <csignal>
#include <unistd.h>

using presettest::PresetRig;

// Checks a preset store by putting parameters and chord memory into a known state, calling the
// store, and comparing live values, the current name and the files on disk. A preset is a pair of
// files: the .preset file holds the parameters and decides whether the name is listed, and the
// .chords file holds the chord memory. The current name lives in the presetName property of the
// parameter state; stepping reads its position from there, so tests write that property directly
// to place the store. Saved and live values are made to differ before a load, so that a load that
// does nothing cannot pass.
TEST (PresetStore, CreatesItsFolderWithMissingParents)
{
    presettest::TempFolder temp;
    // Neither "a" nor "a/b" is made by the test, so a constructor that created just the last level
    // would fail here.
    const auto folder = temp.root.getChildFile ("a/b/Presets");

    OrlindelAudioProcessor processor;
    // Declared after the processor, so it is destroyed before the parameter state and chord tree
    // it was given.
    PresetManager store (processor.apvts, processor.chordStates, folder);

    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (store.getDirectory(), folder);
}

TEST (PresetStore, TheProcessorsStoreUsesTheProductFolder)
{
    OrlindelAudioProcessor processor;

    EXPECT_EQ (processor.presetManager->getDirectory(), PresetManager::defaultDirectory);
    // This is the real product folder, not a temporary one, so the test looks at it but saves and
    // deletes nothing there.
    EXPECT_TRUE (PresetManager::defaultDirectory.isDirectory());
    EXPECT_EQ (PresetManager::defaultDirectory.getFileName(), "Virelune");
    EXPECT_EQ (PresetManager::defaultDirectory.getParentDirectory().getFileName(), "Zelvane Audio");
}

TEST (PresetStore, EmptyFolderListsNothingAndSteppingDoesNothing)
{
    PresetRig rig;
    rig.set ("Feedback", 0.3f);
    // Taken after Feedback is moved off its starting value, so a step that reset the parameters
    // would show as well as one that loaded something.
    const auto before = presettest::parameterValues (rig.processor);

    EXPECT_TRUE (rig.store().getAllPresets().isEmpty());

    rig.store().loadNextPreset();
    rig.store().loadPreviousPreset();

    EXPECT_EQ (presettest::parameterValues (rig.processor), before);
    EXPECT_EQ (rig.current(), "");
}

TEST (PresetStore, ListsEachParameterFileOnceAndNoChordOnlyFiles)
{
    PresetRig rig;
    rig.store().savePreset ("One");
    // Only the final extension may be cut off: "Two.With.Dots.preset" has to come back as
    // "Two.With.Dots", not as "Two".
    rig.store().savePreset ("Two.With.Dots");
    // Three entries that must stay out of the list: a chord file with no parameter file, a file
    // with another extension, and a directory whose name ends in .preset.
    presettest::writeText (rig.chordFile ("ChordsOnly"), "<ChordStates/>");
    presettest::writeText (rig.folder.getChildFile ("notes.txt"), "x");
    (void) rig.folder.getChildFile ("Folder.preset").createDirectory();
    ASSERT_TRUE (rig.chordFile ("Two.With.Dots").deleteFile()); // parameter file alone: still listed

    auto names = rig.store().getAllPresets();
    // The directory gives no fixed order, so the names are sorted before they are compared with a
    // fixed list.
    names.sort (false);

    EXPECT_EQ (names, juce::StringArray ({ "One", "Two.With.Dots" }));
}

TEST (PresetStore, NextAndPreviousFollowTheListingAndWrap)
{
    PresetRig rig;
    rig.savePresetWithFeedback ("A", 0.1f);
    rig.savePresetWithFeedback ("B", 0.2f);
    rig.savePresetWithFeedback ("C", 0.3f);
    // Saved and deleted again, so that "Gone" is a name that once had a position in the list and
    // no longer has one.
    rig.savePresetWithFeedback ("Gone", 0.9f);
    rig.store().deletePreset ("Gone");

    // The listing order is the directory's; the expectations follow it.
    const auto list = rig.store().getAllPresets();
    // Must stop the test here, because the cases index 0 to 2. An index out of range gives an
    // empty string in JUCE, and feedbackOf.at would then throw.
    ASSERT_EQ (list.size(), 3);

    // Each preset has its own Feedback value, so the loop can tell that the right file was read
    // and not merely that the right name was set.
    const std::map<juce::String, float> feedbackOf { { "A", 0.1f }, { "B", 0.2f }, { "C", 0.3f } };

    struct Case
    {
        juce::String current;
        bool next;
        juce::String expected;
    };

    // With three entries, next from index 2 wraps to 0 and previous from 0 wraps to 2. A name that
    // is not in the list has no position, so next starts at index 0 and previous at index 2. The
    // lower-case row shows the difference: "a" does not match "A", so next gives list[0]; a
    // comparison that ignored case would give list[1].
    const Case cases[] {
        { list[1], true, list[2] }, { list[1], false, list[0] }, // middle
        { list[2], true, list[0] },
        { list[0], false, list[2] }, // wrap at both ends
        { list[0], true, list[1] },
        { list[2], false, list[1] },
        { "", true, list[0] },
        { "", false, list[2] }, // no current preset
        { "Gone", true, list[0] },
        { "Gone", false, list[2] },               // a deleted one
        { list[0].toLowerCase(), true, list[0] }, // the name comparison counts case
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.next ? "next from '" : "previous from '") + c.current + "'");
        // Written straight into the state, because the empty, deleted and lower-case names stand
        // for no preset that could be loaded to get there.
        rig.processor.apvts.state.setProperty ("presetName", c.current, nullptr);
        // A value that belongs to none of the three presets, so one left over from the previous
        // case cannot pass.
        rig.set ("Feedback", 0.77f);

        if (c.next)
            rig.store().loadNextPreset();
        else
            rig.store().loadPreviousPreset();

        EXPECT_EQ (rig.current(), c.expected);
        EXPECT_NEAR (rig.get ("Feedback"), feedbackOf.at (c.expected), 1.0e-6);
    }
}

TEST (PresetStore, SteppingPassesOverPresetsThatCannotBeRead)
{
    PresetRig rig;
    rig.savePresetWithFeedback ("A", 0.1f);
    rig.savePresetWithFeedback ("B", 0.2f);
    rig.savePresetWithFeedback ("C", 0.3f);

    const auto list = rig.store().getAllPresets();
    // The tag is never closed, so the XML cannot be parsed and loading fails, while the file keeps
    // its place in the folder.
    presettest::writeText (rig.presetFile (list[1]), "<Parameters"); // the middle one is broken

    rig.store().loadPreset (list[0]);
    // From index 0 the step meets the broken index 1 and must go on in the same direction to 2.
    // The step back below passes the same file the other way, from 2 to 0.
    rig.store().loadNextPreset();
    EXPECT_EQ (rig.current(), list[2]);

    rig.store().loadPreviousPreset();
    EXPECT_EQ (rig.current(), list[0]);
}

TEST (PresetStore, SaveThenLoadRestoresParametersChordMemoryAndName)
{
    PresetRig rig;
    rig.set ("Feedback", 0.25f);
    rig.set ("WetGain", -7.5f);
    rig.set ("Pitch3", 7.0f);
    rig.set ("Enabled3", 1.0f);
    rig.set ("Pan6", -0.4f);
    // Changes a slot in the chord memory and not a parameter, so this value can come back only
    // through the .chords file.
    rig.processor.chordStates.getChildWithName ("Chord4").setProperty ("Pitch2", 5, nullptr);
    // Read back from the processor after setting, so the comparison uses the values as the
    // parameters hold them, not the literals above.
    const auto saved = presettest::parameterValues (rig.processor);

    rig.store().savePreset ("Round Trip");
    EXPECT_EQ (rig.current(), "Round Trip");

    rig.set ("Feedback", 0.9f);
    rig.set ("WetGain", 3.0f);
    rig.set ("Pitch3", -2.0f);
    rig.set ("Enabled3", 0.0f);
    rig.set ("Pan6", 0.9f);
    rig.processor.chordStates.getChildWithName ("Chord4").setProperty ("Pitch2", -9, nullptr);
    rig.processor.apvts.state.setProperty ("presetName", "Other", nullptr);

    // Copying a juce::ValueTree copies a reference to shared data, and its == compares identity,
    // not content. A load that put a new tree in place of the old one would fail the check below
    // even with equal contents.
    auto chordMemory = rig.processor.chordStates; // the same tree object, before the load
    rig.store().loadPreset ("Round Trip");

    EXPECT_EQ (presettest::parameterValues (rig.processor), saved);
    EXPECT_EQ (rig.current(), "Round Trip");
    EXPECT_EQ (rig.processor.apvts.state["version"].toString(), "1.0.0");

    // The chord memory is filled in place: the tree stays the same object and type.
    EXPECT_TRUE (chordMemory == rig.processor.chordStates);
    EXPECT_TRUE (rig.processor.chordStates.hasType ("ChordStates"));
    ASSERT_EQ (rig.processor.chordStates.getNumChildren(), 9);
    EXPECT_EQ (static_cast<int> (rig.processor.chordStates.getChildWithName ("Chord4")["Pitch2"]), 5);
}

TEST (PresetStore, FilesAreTheDefaultXmlTextFormatWithCrLf)
{
    PresetRig rig;
    rig.set ("Pitch1", 12.0f);
    rig.store().savePreset ("Format");

    // Built after the save, because saving writes presetName into the state. A copy taken earlier
    // would lack the name that the file holds.
    const auto expectParameters = rig.processor.apvts.copyState().createXml()->toString();
    const auto expectChords = rig.processor.chordStates.createXml()->toString();

    // Loaded as raw data so that the line endings are compared just as they stand on disk.
    juce::MemoryBlock parameters, chords;
    ASSERT_TRUE (rig.presetFile ("Format").loadFileAsData (parameters));
    ASSERT_TRUE (rig.chordFile ("Format").loadFileAsData (chords));

    EXPECT_EQ (parameters.toString(), expectParameters);
    EXPECT_EQ (chords.toString(), expectChords);

    const auto text = parameters.toString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Parameters "));
    EXPECT_TRUE (text.endsWith ("</Parameters>\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsAnyOf ("\r\n")); // no bare CR or LF
    EXPECT_TRUE (text.contains ("\r\n  <PARAM id=\"Pitch1\" value=\"12.0\"/>\r\n"));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Format");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1.0.0");
    // One element for each parameter ID, so a parameter missing from the file or an extra child
    // fails here.
    EXPECT_EQ (xml->getNumChildElements(), virelune::params::id::all().size());

    auto chordXml = juce::parseXML (chords.toString());
    ASSERT_NE (chordXml, nullptr);
    EXPECT_TRUE (chordXml->hasTagName ("ChordStates"));
    EXPECT_EQ (chordXml->getNumChildElements(), 9);
}

TEST (PresetStore, SavingAnExistingNameOverwritesBothFilesAndLeavesNothingElse)
{
    PresetRig rig;
    rig.savePresetWithFeedback ("Same", 0.1f);
    // Changed between the two saves, so a second save that rewrote only the parameter file would
    // leave the old Pitch1 in the chord file.
    rig.processor.chordStates.getChildWithName ("Chord2").setProperty ("Pitch1", 3, nullptr);
    // The name being overwritten is not the current one at this point, so the save has to set the
    // name itself.
    rig.processor.apvts.state.setProperty ("presetName", "Elsewhere", nullptr);
    rig.savePresetWithFeedback ("Same", 0.6f);

    EXPECT_EQ (rig.current(), "Same");
    // One .preset and one .chords file; a leftover temporary or backup file would raise the count.
    EXPECT_EQ (rig.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);

    // A second processor has never held these values, so whatever it shows after the load came
    // from the files.
    OrlindelAudioProcessor other;
    PresetManager otherStore (other.apvts, other.chordStates, rig.folder);
    otherStore.loadPreset ("Same");

    EXPECT_NEAR (other.apvts.getRawParameterValue ("Feedback")->load(), 0.6f, 1.0e-6);
    EXPECT_EQ (static_cast<int> (other.chordStates.getChildWithName ("Chord2")["Pitch1"]), 3);
}

TEST (PresetStore, LoadingTakesTheFileNameNotThePresetNameInside)
{
    PresetRig rig;
    rig.store().savePreset ("Original");
    // The copy still has presetName="Original" inside, so the file name and the name in the file
    // disagree. No chord file is copied with it.
    ASSERT_TRUE (rig.presetFile ("Original").copyFileTo (rig.presetFile ("Copy")));

    rig.store().loadPreset ("Copy");

    EXPECT_EQ (rig.current(), "Copy");
    EXPECT_EQ (rig.processor.apvts.state["presetName"].toString(), "Copy");
}

TEST (PresetStore, LoadingAFileWithoutPresetNameStillSetsTheName)
{
    PresetRig rig;
    presettest::writeText (rig.presetFile ("Bare"),
                           "<Parameters><PARAM id=\"Feedback\" value=\"0.125\"/></Parameters>");
    // The file says nothing about WetGain. The load must move it from -3 to -15, so parameters the
    // file does not name are reset and do not keep their live value.
    rig.set ("WetGain", -3.0f);

    rig.store().loadPreset ("Bare");

    EXPECT_EQ (rig.current(), "Bare");
    EXPECT_NEAR (rig.get ("Feedback"), 0.125f, 1.0e-6);
    EXPECT_NEAR (rig.get ("WetGain"), -15.0f, 1.0e-6); // not in the file: the parameter state's default
}

TEST (PresetStore, DeletingAnyPresetClearsTheCurrentName)
{
    for (const bool deleteTheCurrentOne : { true, false })
    {
        SCOPED_TRACE (deleteTheCurrentOne ? "current" : "other");
        PresetRig rig;
        rig.store().savePreset ("Other");
        // Saving sets the current name, so the order of these two saves is what makes "Current"
        // the current preset.
        rig.store().savePreset ("Current");

        rig.store().deletePreset (deleteTheCurrentOne ? "Current" : "Other");

        EXPECT_EQ (rig.current(), "");
        EXPECT_EQ (rig.store().getAllPresets(), juce::StringArray (deleteTheCurrentOne ? "Other" : "Current"));
        EXPECT_FALSE (rig.chordFile (deleteTheCurrentOne ? "Current" : "Other").exists());

        rig.store().loadNextPreset(); // after a delete, next loads the first listed preset
        EXPECT_EQ (rig.current(), deleteTheCurrentOne ? "Other" : "Current");
    }
}

TEST (PresetStore, DeletingAMissingPresetChangesNothing)
{
    PresetRig rig;
    rig.store().savePreset ("Here");

    // The current name is cleared only by a delete that took place; this one finds nothing and
    // must leave "Here" as it is.
    rig.store().deletePreset ("Nowhere");

    EXPECT_EQ (rig.current(), "Here");
    EXPECT_TRUE (rig.presetFile ("Here").existsAsFile());
}

TEST (PresetStore, APresetWithoutChordFileIsListedAndLoadedButNotDeleted)
{
    PresetRig rig;
    rig.savePresetWithFeedback ("Half", 0.2f);
    ASSERT_TRUE (rig.chordFile ("Half").deleteFile());

    // Changed after the chord file of "Half" was written and removed, so the 11 exists only in
    // memory. Loading "Half" has no chords to read and must leave it there.
    rig.processor.chordStates.getChildWithName ("Chord1").setProperty ("Pitch1", 11, nullptr);
    const auto memoryBefore = rig.processor.chordStates.createCopy();
    rig.savePresetWithFeedback ("Other", 0.8f);
    ASSERT_TRUE (rig.chordFile ("Other").deleteFile());

    EXPECT_TRUE (rig.store().getAllPresets().contains ("Half"));

    rig.store().loadPreset ("Half");
    EXPECT_EQ (rig.current(), "Half");
    EXPECT_NEAR (rig.get ("Feedback"), 0.2f, 1.0e-6);
    EXPECT_TRUE (rig.processor.chordStates.isEquivalentTo (memoryBefore));

    // With half of the pair gone, the delete must not remove the parameter file, and the current
    // name stays because nothing was deleted.
    rig.store().deletePreset ("Half");
    EXPECT_TRUE (rig.presetFile ("Half").existsAsFile());
    EXPECT_EQ (rig.current(), "Half");
}

TEST (PresetStore, NamesDifferingInCaseFollowTheFileSystem)
{
    PresetRig rig;
    rig.savePresetWithFeedback ("Pad", 0.1f);
    rig.savePresetWithFeedback ("PAD", 0.4f);

    rig.store().loadPreset ("Pad");

    // Where case counts there are two presets, each with its own value. Where it does not, the
    // second save writes over the first pair, so one name is listed and "Pad" reads 0.4.
    if (juce::File::areFileNamesCaseSensitive())
    {
        EXPECT_EQ (rig.store().getAllPresets().size(), 2);
        EXPECT_NEAR (rig.get ("Feedback"), 0.1f, 1.0e-6);
        rig.store().loadPreset ("PAD");
        EXPECT_NEAR (rig.get ("Feedback"), 0.4f, 1.0e-6);
    }
    else
    {
        EXPECT_EQ (rig.store().getAllPresets().size(), 1);
        EXPECT_NEAR (rig.get ("Feedback"), 0.4f, 1.0e-6);
    }
}

TEST (PresetStore, EmptyAndSeparatorNamesDoNothingAnywhere)
{
    PresetRig rig;
    rig.store().savePreset ("Kept");
    // A preset that really exists below the folder, so "sub/inner" would load, be overwritten or
    // be deleted if the store followed the separator. Its Feedback of 0.0 differs from the live
    // 0.66, so a load would show.
    presettest::writeText (rig.folder.getChildFile ("sub/inner.preset"),
                           "<Parameters><PARAM id=\"Feedback\" value=\"0.0\"/></Parameters>");
    presettest::writeText (rig.folder.getChildFile ("sub/inner.chords"), "<ChordStates/>");
    rig.set ("Feedback", 0.66f);

    // Covers the whole temporary root and not just the preset folder, so a file made beside the
    // folder counts as a change too.
    const auto before = presettest::snapshot (rig.temp.root);
    const auto values = presettest::parameterValues (rig.processor);

    for (const auto* name : { "", "sub/inner", "/", "sub/", "/sub/inner" })
    {
        SCOPED_TRACE (name);
        rig.store().savePreset (name);
        rig.store().loadPreset (name);
        rig.store().deletePreset (name);

        EXPECT_EQ (rig.current(), "Kept");
        EXPECT_EQ (presettest::parameterValues (rig.processor), values);
        EXPECT_EQ (presettest::snapshot (rig.temp.root), before);
    }
}

TEST (PresetStore, ASaveThatCannotWriteLeavesTheOldFilesIntactAndNoTemporaryFile)
{
    PresetRig rig;
    rig.savePresetWithFeedback ("Precious", 0.3f);

    juce::MemoryBlock oldParameters, oldChords;
    ASSERT_TRUE (rig.presetFile ("Precious").loadFileAsData (oldParameters));
    ASSERT_TRUE (rig.chordFile ("Precious").loadFileAsData (oldChords));

    // A file size limit below the size of a preset file: every write stops short, as on a full
    // disk. Works for any user, root included.
    struct rlimit saved;
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write goes past the limit. Ignored, it lets the
    // write fail with an error that the store can report.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again without special rights.
    limit.rlim_cur = 512;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limit), 0);

    rig.set ("Feedback", 0.9f);
    const auto result = rig.store().savePreset ("Precious");
    // A new name has no old files to keep, so this save tests the other half: its failure must not
    // leave a partly written file behind.
    const auto other = rig.store().savePreset ("Other");

    // The limit holds for the whole process, test output sent to a file included, so it is lifted
    // before any result is checked.
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &saved), 0);
    // Restored after the limit and not before, since a long write in between would otherwise raise
    // the signal with its old handling.
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_EQ (result.getErrorMessage(), "the file would be larger than this system allows");
    EXPECT_TRUE (other.failed());
    EXPECT_EQ (rig.current(), "Precious");

    juce::MemoryBlock newParameters, newChords;
    ASSERT_TRUE (rig.presetFile ("Precious").loadFileAsData (newParameters));
    ASSERT_TRUE (rig.chordFile ("Precious").loadFileAsData (newChords));
    EXPECT_EQ (newParameters, oldParameters);
    EXPECT_EQ (newChords, oldChords);
    EXPECT_EQ (rig.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2); // no leftovers

    rig.store().loadPreset ("Precious");
    EXPECT_NEAR (rig.get ("Feedback"), 0.3f, 1.0e-6);
}

TEST (PresetStore, ASaveIntoAReadOnlyFolderLeavesTheOldFilesIntact)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders; the file size limit test covers this path";

    PresetRig rig;
    rig.savePresetWithFeedback ("Precious", 0.3f);
    const auto before = presettest::snapshot (rig.temp.root);

    // This takes write access from the folder but not from the files in it. A save that wrote
    // straight into the existing files would get through and change the snapshot, so the expected
    // refusal also shows that saving needs to create entries in the folder.
    ASSERT_TRUE (rig.folder.setReadOnly (true));
    rig.set ("Feedback", 0.9f);
    const auto replaced = rig.store().savePreset ("Precious");
    const auto added = rig.store().savePreset ("New");
    // Given back before the results are checked, because entries of a read-only folder cannot be
    // removed when the temporary files are cleared away.
    ASSERT_TRUE (rig.folder.setReadOnly (false));

    EXPECT_EQ (replaced.getErrorMessage(), "the preset folder cannot be written");
    EXPECT_EQ (added.getErrorMessage(), "the preset folder cannot be written");
    EXPECT_EQ (presettest::snapshot (rig.temp.root), before);
    EXPECT_EQ (rig.current(), "Precious");
}

TEST (PresetStore, ASaveIntoARemovedFolderCreatesNothingAndSaysSo)
{
    PresetRig rig;
    // The store made its folder when it was constructed; a save does not make it again if it has
    // since disappeared.
    ASSERT_TRUE (rig.folder.deleteRecursively());

    const auto result = rig.store().savePreset ("Lost");

    EXPECT_TRUE (result.getErrorMessage().startsWith ("the preset folder is missing")) << result.getErrorMessage();
    EXPECT_EQ (rig.current(), "");
    EXPECT_FALSE (rig.folder.exists());
    // The preset folder was the only entry in the root, so zero shows that the save did not put
    // its files one level up.
    EXPECT_EQ (rig.temp.root.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_TRUE (rig.store().getAllPresets().isEmpty());
}

TEST (PresetStore, LoadingLeavesExactlyTheFilesParametersWhateverTheModeBefore)
{
    // Loading changes Chord and MidiMode too, and their reactions recall chord slots into the
    // per-string parameters. Whatever the memory held before, the parameters end up as the file
    // has them.
    PresetRig rig;

    // Set before the per-string values, because a change of mode recalls a slot into them and
    // would overwrite what the loop sets.
    rig.set ("MidiMode", 1.0f);
    // The two loops give each string opposite values. For string 2, "Midi" holds Fine 20,
    // IndividualGain -2 and Enabled 1, while "Chord3" holds -10, 2 and 0, so a value left from the
    // other preset is visible in every string.
    for (int n = 1; n <= 7; ++n)
    {
        rig.set (virelune::params::id::forString ("Fine", n), static_cast<float> (10 * n));
        rig.set (virelune::params::id::forString ("IndividualGain", n), -static_cast<float> (n));
        rig.set (virelune::params::id::forString ("Enabled", n), n % 2 == 0 ? 1.0f : 0.0f);
    }
    rig.store().savePreset ("Midi");

    rig.set ("MidiMode", 0.0f);
    rig.set ("Chord", 3.0f);
    for (int n = 1; n <= 7; ++n)
    {
        rig.set (virelune::params::id::forString ("Fine", n), -static_cast<float> (5 * n));
        rig.set (virelune::params::id::forString ("IndividualGain", n), static_cast<float> (n));
        rig.set (virelune::params::id::forString ("Enabled", n), n % 2 == 1 ? 1.0f : 0.0f);
    }
    rig.store().savePreset ("Chord3");

    // Goes both ways between the two modes and loads "Midi" twice running, where the mode does not
    // change and so cannot cause a recall.
    for (const auto* name : { "Midi", "Chord3", "Midi", "Midi", "Chord3" })
    {
        SCOPED_TRACE (name);

        auto xml = juce::parseXML (rig.presetFile (name));
        ASSERT_NE (xml, nullptr);

        rig.store().loadPreset (name);

        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        {
            const auto parameterID = param->getStringAttribute ("id");
            // Compared exactly, without a tolerance, because the file's value must arrive
            // unchanged.
            EXPECT_EQ (rig.get (parameterID), static_cast<float> (param->getDoubleAttribute ("value"))) << parameterID;
        }
    }
}

TEST (PresetStore, ModeAndChordNamedTwiceOrNotAtAllStillLeaveTheFilesValues)
{
    // The last of several values counts, a missing one means the default; either way the chord
    // recall that the change causes comes before the file's per-string values.
    const char* variants[] { "twice", "missing" };

    for (const auto* variant : variants)
    {
        SCOPED_TRACE (variant);
        PresetRig rig;

        for (int n = 1; n <= 7; ++n)
            rig.set (virelune::params::id::forString ("Pitch", n), static_cast<float> (n));
        // Chord and MidiMode have not been touched, so the file holds their defaults, 1 and 0.
        // That is why both variants can expect the same result.
        rig.store().savePreset ("P");

        auto xml = juce::parseXML (rig.presetFile ("P"));
        ASSERT_NE (xml, nullptr);

        for (auto* param = xml->getFirstChildElement(); param != nullptr;)
        {
            // Fetched first, because removing the element below also deletes it and its link to
            // the next one.
            auto* next = param->getNextElement();
            const auto parameterID = param->getStringAttribute ("id");

            if (parameterID == "Chord" || parameterID == "MidiMode")
            {
                if (juce::String (variant) == "missing")
                    xml->removeChildElement (param, true);
                else
                {
                    auto* earlier = new juce::XmlElement (*param);
                    // The copy goes to the front with another value, Chord 6 or MidiMode 1, and
                    // the original stays behind it with 1 or 0. A load that took the first value
                    // would end on the wrong chord or mode. The XML tree owns the copy once it is
                    // inserted.
                    earlier->setAttribute ("value", parameterID == "Chord" ? 6 : 1);
                    xml->insertChildElement (earlier, 0);
                }
            }

            param = next;
        }

        ASSERT_TRUE (xml->writeTo (rig.presetFile ("P")));

        // Another chord shown, from a memory whose slot 1 and 6 hold something else.
        rig.set ("Chord", 4.0f);
        // The live pitches are the negatives of the saved ones, so for string 3 the load has to
        // turn -3 into 3. A recall from the changed slots coming after the file's values would
        // leave -20 there.
        for (int n = 1; n <= 7; ++n)
            rig.set (virelune::params::id::forString ("Pitch", n), -static_cast<float> (n));
        for (auto* slot : { "Chord1", "Chord6", "Chord9" })
            rig.processor.chordStates.getChildWithName (slot).setProperty ("Pitch3", -20, nullptr);

        rig.store().loadPreset ("P");

        EXPECT_EQ (rig.get ("Chord"), 1.0f);
        EXPECT_EQ (rig.get ("MidiMode"), 0.0f);
        for (int n = 1; n <= 7; ++n)
            EXPECT_EQ (rig.get (virelune::params::id::forString ("Pitch", n)), static_cast<float> (n)) << n;
    }
}

TEST (PresetStore, APresetWrittenAfterHostRestoresAndLoadsHoldsParameterValuesOnly)
{
    // The host's block carries the editor size and the chord memory beside the parameters; none of
    // it may stay in the parameter tree and go into the next preset file.
    presettest::PresetRig rig;
    rig.processor.setEditorSize (912, 608);
    rig.set ("Pitch3", 5.0f);
    rig.store().savePreset ("First");

    juce::MemoryBlock block;
    rig.processor.getStateInformation (block);

    // Each round writes a new block from the state just restored, so anything that stayed in the
    // parameter tree would be carried into the next round and then into "Second".
    for (int round = 0; round < 3; ++round)
    {
        rig.processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        rig.store().loadPreset ("First");
        rig.processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        rig.processor.getStateInformation (block);
    }

    rig.store().savePreset ("Second");
    const auto xml = juce::parseXML (rig.presetFile ("Second"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), virelune::params::id::all().size());

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        // The two are id and value; a further attribute would be something other than the
        // parameter's value.
        EXPECT_EQ (child->getNumAttributes(), 2);
    }

    EXPECT_EQ (rig.processor.apvts.state.getChildWithName ("EditorSize").isValid(), false);
    EXPECT_EQ (rig.processor.apvts.state.getChildWithName ("ChordStates").isValid(), false);
}

TEST (PresetStore, LoadingLeavesEveryParameterAtExactlyTheSavedValue)
{
    presettest::PresetRig rig;
    auto& enabled = *rig.processor.apvts.getParameter ("Enabled2");
    auto& fine = *rig.processor.apvts.getParameter ("Fine5");
    enabled.setValueNotifyingHost (0.155f); // off, between the two legal values
    fine.setValueNotifyingHost (0.3333f);
    rig.store().savePreset ("Raw");

    enabled.setValueNotifyingHost (0.3f);
    // Only 0.00001 away from the saved position, so a load that treated nearly equal values as
    // unchanged would leave this one in place.
    fine.setValueNotifyingHost (0.33331f);
    rig.store().loadPreset ("Raw");

    EXPECT_EQ (enabled.getValue(), 0.0f);
    // The normalised value must be exactly what the plain value converts to, with nothing left of
    // the position set before the load.
    EXPECT_EQ (fine.getValue(), fine.convertTo0to1 (rig.get ("Fine5")));
}
