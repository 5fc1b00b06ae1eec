// Whatever a preset name holds, the store touches no file outside its folder; every name that
// can be stored round-trips.
#include "PresetTestSupport.h"

using presettest::PresetRig;

namespace
{
/** Runs a test body with the working directory moved into the temporary root, so that a name
    resolved against the working directory would leave a visible trace there. */
struct WorkingDirectoryIn
{
    explicit WorkingDirectoryIn (const juce::File& folder)
        : previous (juce::File::getCurrentWorkingDirectory())
    {
        (void) folder.createDirectory();
        (void) folder.setAsCurrentWorkingDirectory();
    }

    ~WorkingDirectoryIn() { (void) previous.setAsCurrentWorkingDirectory(); }

    const juce::File previous;
};

/** Everything under the temporary root but inside the preset folder. */
std::map<juce::String, juce::int64> outsideTheFolder (const PresetRig& rig)
{
    auto entries = presettest::snapshot (rig.temp.root);

    for (auto it = entries.begin(); it != entries.end();)
    {
        if (juce::File (it->first).isAChildOf (rig.folder) || juce::File (it->first) == rig.folder)
            it = entries.erase (it);
        else
            ++it;
    }

    return entries;
}

juce::String longName (int bytes)
{
    return juce::String::repeatedString ("x", bytes);
}
} // namespace

TEST (PresetPathSafety, HostileNamesTouchNothingOutsideTheFolder)
{
    PresetRig rig;
    WorkingDirectoryIn cwd (rig.temp.root.getChildFile ("cwd"));

    // Decoys outside the folder that a name might reach: a preset beside the folder, one in the
    // working directory and one where a leading "~" would lead.
    const auto decoy = juce::String ("<Parameters><PARAM id=\"Feedback\" value=\"0.0\"/></Parameters>");
    for (const auto* path : { "x.preset", "x.chords", "cwd/~x.preset", "cwd/~x.chords", "cwd/~.preset", "cwd/~.chords" })
        presettest::writeText (rig.temp.root.getChildFile (path), decoy);

    rig.set ("Feedback", 0.42f);
    rig.store().savePreset ("Kept");

    const juce::String names[] {
        "..",
        ".",
        "../x",
        "..\\x",
        "~",
        "~x",
        "~/x",
        "~root",
        "x/../../y",
        "/tmp/virelune-abs",
        "....",
        ".hidden",
        "trailing.",
        " padded ",
        "a\\b",
        "tab\there",
        "new\nline",
        longName (255),
        longName (260),
        longName (5000),
        juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                "e \xe5\x92\x8c\xe5\xbc\xa6 \xe2\x99\xaa"),
    };

    const auto outsideBefore = outsideTheFolder (rig);

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.substring (0, 40) + " (" + juce::String (name.length()) + " chars)");

        rig.store().savePreset (name);
        rig.set ("Feedback", 0.9f);
        rig.store().loadPreset (name);
        rig.store().deletePreset (name);
        rig.store().loadNextPreset();

        EXPECT_EQ (outsideTheFolder (rig), outsideBefore);

        // Inside the folder, only the preset pairs: nothing left half-way.
        for (const auto& file : rig.folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        {
            EXPECT_TRUE (file.getParentDirectory() == rig.folder) << file.getFullPathName();
            EXPECT_TRUE (file.hasFileExtension ("preset") || file.hasFileExtension ("chords")) << file.getFullPathName();
        }

        // The decoys were never loaded.
        EXPECT_NE (rig.get ("Feedback"), 0.0f);
    }
}

TEST (PresetPathSafety, EveryStorableNameRoundTrips)
{
    PresetRig rig;

    // The longest name that fits: name + ".preset" is 255 bytes, the file system's limit.
    const juce::String names[] {
        "..",
        ".",
        "...",
        ".hidden",
        "trailing.",
        " padded ",
        "My.Preset v1.2",
        "a\\b",
        "~",
        "~x",
        "semi;colon",
        "quote\"s",
        longName (255 - 7),
        juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                "e \xe5\x92\x8c\xe5\xbc\xa6 \xe2\x99\xaa"),
        juce::String::fromUTF8 ("\xf0\x9f\x8e\xb8 four-byte"),
    };

    float feedback = 0.05f;

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.substring (0, 40));
        feedback += 0.05f;
        rig.set ("Feedback", feedback);
        ASSERT_TRUE (rig.store().savePreset (name).wasOk());

        EXPECT_TRUE (rig.store().getAllPresets().contains (name));
        EXPECT_TRUE (rig.presetFile (name).existsAsFile());

        rig.set ("Feedback", 0.0f);
        rig.processor.apvts.state.setProperty ("presetName", "", nullptr);
        EXPECT_TRUE (rig.store().loadPreset (name).wasOk());

        EXPECT_EQ (rig.current(), name);
        EXPECT_NEAR (rig.get ("Feedback"), feedback, 1.0e-6);
    }

    EXPECT_EQ (rig.store().getAllPresets().size(), static_cast<int> (std::size (names)));

    for (const auto& name : names)
        EXPECT_TRUE (rig.store().deletePreset (name).wasOk());

    EXPECT_EQ (rig.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (PresetPathSafety, ANameTooLongForTheFileSystemIsRefusedAndChangesNothing)
{
    PresetRig rig;
    ASSERT_TRUE (rig.store().savePreset ("Before").wasOk());

    // 249 + ".preset" is one byte over the limit; 62 four-byte characters are 248 bytes and fit,
    // 63 do not (though the page's limit of 64 characters lets them through).
    const auto emoji = [] (int count) { return juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb8"), count); };

    for (const auto& name : { longName (249), longName (300), longName (5000), emoji (63) })
    {
        SCOPED_TRACE (name.length());
        const auto result = rig.store().savePreset (name);

        EXPECT_TRUE (result.getErrorMessage().startsWith ("the name is too long")) << result.getErrorMessage();
        EXPECT_EQ (rig.current(), "Before");
        EXPECT_EQ (rig.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    }

    EXPECT_TRUE (rig.store().savePreset (emoji (62)).wasOk());
    EXPECT_EQ (rig.current(), emoji (62));
}
