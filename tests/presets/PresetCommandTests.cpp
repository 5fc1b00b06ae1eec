// The page's preset commands as the editor answers them: "<name> done", or "<name> failed:
// <reason>" for everything that did not happen, and arguments of the wrong type refused.
#include "PresetTestSupport.h"

#include <FactoryPresetNames.h>

using presettest::PresetRig;

namespace
{
// Commands go through run to runPresetCommand on the rig's store, and answers are compared as
// text, so their wording is part of what is tested. Since an answer could claim something that did
// not happen, the tests also look at the files, the preset list or the current name. Within a test
// the commands build on each other: what is saved, loaded or deleted early decides the later
// answers, so their order matters.
juce::String run (PresetRig& rig, const juce::String& function, const juce::Array<juce::var>& arguments = {})
{
    return runPresetCommand (rig.store(), function, arguments).toString();
}

juce::var objectArgument()
{
    // The object is reference counted and the var takes hold of it, so it needs no delete.
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", "Object");
    return juce::var (object);
}
} // namespace

TEST (PresetCommands, ANameOfTheWrongTypeIsRefusedAndNothingIsWritten)
{
    PresetRig rig;
    // Gives the commands a real preset to hit: if the array holding "Kept" were turned into text,
    // a load or delete could find it.
    ASSERT_TRUE (rig.store().savePreset ("Kept").wasOk());
    const auto before = presettest::snapshot (rig.temp.root);

    struct Case
    {
        const char* what;
        juce::Array<juce::var> arguments;
        const char* reason;
    };

    // Missing, undefined and null all count as no name, while numbers are not turned into text
    // such as "123". Empty text has the right type and fails only at the check of the name itself.
    const Case cases[] {
        { "no argument", {}, "no preset name was given" },
        { "undefined", { juce::var::undefined() }, "no preset name was given" },
        { "null", { juce::var() }, "no preset name was given" },
        { "a whole number", { 123 }, "the preset name must be text" },
        { "a number", { 1.5 }, "the preset name must be text" },
        { "a boolean", { true }, "the preset name must be text" },
        { "an array", { juce::var (juce::Array<juce::var> { "Kept" }) }, "the preset name must be text" },
        { "an object", { objectArgument() }, "the preset name must be text" },
        { "empty text", { "" }, "the name is empty" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        for (const auto* function : { "savePreset", "loadPreset", "deletePreset" })
            EXPECT_EQ (run (rig, function, c.arguments), juce::String (function) + " failed: " + c.reason);

        EXPECT_EQ (presettest::snapshot (rig.temp.root), before);
        EXPECT_EQ (rig.current(), "Kept");
    }
}

TEST (PresetCommands, EachCommandAnswersDoneOrItsReason)
{
    PresetRig rig;

    // The list is answered as bare names, so an empty folder gives empty text and not "done".
    EXPECT_EQ (run (rig, "getAllPresets"), "");
    EXPECT_EQ (run (rig, "loadNextPreset"), "loadNextPreset failed: there are no presets");
    EXPECT_EQ (run (rig, "loadPreviousPreset"), "loadPreviousPreset failed: there are no presets");

    EXPECT_EQ (run (rig, "savePreset", { "Alpha", "extra arguments are ignored" }), "savePreset done");
    EXPECT_EQ (run (rig, "savePreset", { "Beta" }), "savePreset done");
    EXPECT_EQ (rig.current(), "Beta");
    EXPECT_EQ (run (rig, "savePreset", { "with,comma" }), "savePreset failed: a name cannot contain a comma");
    EXPECT_EQ (rig.current(), "Beta");

    // The answer joins names with commas, so a comma within a name would split it in two here.
    // Sorting leaves the order of the list out of the test.
    auto listed = juce::StringArray::fromTokens (run (rig, "getAllPresets"), ",", "");
    listed.sort (false);
    EXPECT_EQ (listed, juce::StringArray ({ "Alpha", "Beta" }));

    EXPECT_EQ (run (rig, "loadPreset", { "Alpha" }), "loadPreset done");
    EXPECT_EQ (run (rig, "loadNextPreset"), "loadNextPreset done");
    EXPECT_EQ (run (rig, "loadPreviousPreset"), "loadPreviousPreset done");
    // The name stands in curly quotes, given as UTF-8 bytes that fromUTF8 has to decode.
    EXPECT_EQ (run (rig, "loadPreset", { "Nothing" }),
               "loadPreset failed: the preset " + juce::String::fromUTF8 ("\xe2\x80\x9cNothing\xe2\x80\x9d") + " no longer exists");
    EXPECT_EQ (run (rig, "deletePreset", { "Nothing" }),
               "deletePreset failed: the preset " + juce::String::fromUTF8 ("\xe2\x80\x9cNothing\xe2\x80\x9d") + " no longer exists");
    EXPECT_EQ (run (rig, "deletePreset", { "Beta" }), "deletePreset done");
    EXPECT_EQ (run (rig, "getAllPresets"), "Alpha");
    EXPECT_EQ (rig.current(), "");

    // Every preset unreadable: stepping says so instead of claiming a load.
    presettest::writeText (rig.presetFile ("Alpha"), "not xml");
    EXPECT_TRUE (run (rig, "loadNextPreset").startsWith ("loadNextPreset failed: no preset could be read")) << run (rig, "loadNextPreset");

    EXPECT_EQ (run (rig, "noSuchCommand"), "noSuchCommand failed: there is no such preset command");
}

TEST (PresetCommands, RestoringFactoryPresetsWritesTheShippedFilesBackAndKeepsTheUsersOwn)
{
    const juce::File factoryFolder { VIRELUNE_SOURCE_DIR "/presets" };
    PresetRig rig;
    // Stops the test before the first two names are read from the list.
    ASSERT_GE (factorypresets::names.size(), 2u);
    const auto first = juce::String::fromUTF8 (factorypresets::names[0]);
    const auto second = juce::String::fromUTF8 (factorypresets::names[1]);

    // The user's own preset, a factory preset changed by the user, one only half there, and the
    // others missing.
    rig.savePresetWithFeedback ("Mine", 0.3f);
    // Saved after "Mine", so this one is current, and restoring its files must leave it so.
    rig.savePresetWithFeedback (first, 0.1f);
    presettest::writeText (rig.chordFile (second), "<ChordStates/>");
    const auto mine = rig.presetFile ("Mine").loadFileAsString();

    EXPECT_EQ (run (rig, "restoreFactoryPresets"), "restoreFactoryPresets done");

    EXPECT_EQ (rig.current(), first);
    EXPECT_EQ (rig.presetFile ("Mine").loadFileAsString(), mine);

    for (const auto* name : factorypresets::names)
    {
        for (const auto* extension : { ".preset", ".chords" })
        {
            const auto fileName = juce::String::fromUTF8 (name) + extension;
            EXPECT_TRUE (rig.folder.getChildFile (fileName).hasIdenticalContentTo (factoryFolder.getChildFile (fileName))) << fileName;
        }
    }

    // The extra two are the pair of "Mine". With 16 factory names that makes 34, and a leftover
    // temporary or backup file would raise the count.
    EXPECT_EQ (rig.folder.getNumberOfChildFiles (juce::File::findFiles), 2 * static_cast<int> (factorypresets::names.size()) + 2);

    // Into a folder that cannot be written: said, and nothing changes.
    if (geteuid() != 0)
    {
        const auto before = presettest::snapshot (rig.folder);
        ASSERT_TRUE (rig.folder.setReadOnly (true));
        EXPECT_TRUE (run (rig, "restoreFactoryPresets").endsWith ("the preset folder cannot be written")) << run (rig, "restoreFactoryPresets");
        // Write permission comes back before the comparison, so that the temporary folder can be
        // removed afterwards.
        ASSERT_TRUE (rig.folder.setReadOnly (false));
        EXPECT_EQ (presettest::snapshot (rig.folder), before);
    }
}
