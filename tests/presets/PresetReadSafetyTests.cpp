// What the store reads and lists: only regular files directly in its folder, never through a
// link and never waiting on a pipe; only names that the page's comma-separated list can carry.
#include "PresetTestSupport.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using presettest::PresetRig;

namespace
{
const juce::String decoyParameters = "<Parameters><PARAM id=\"Feedback\" value=\"0.0\"/><PARAM id=\"WetGain\" value=\"11.0\"/></Parameters>";
const juce::String decoyChords = "<ChordStates><Chord1 Pitch1=\"-24\"/></ChordStates>";

/** Runs `load` on another thread and waits for it for a few seconds. A load that blocks on a
    pipe is let go by opening the pipe's other end, so that a failing test still ends. */
juce::Result loadWithoutWaiting (PresetManager& store, const juce::String& name, const std::vector<juce::File>& pipes, bool& blocked)
{
    auto pending = std::async (std::launch::async, [&store, name] { return store.loadPreset (name); });
    blocked = pending.wait_for (std::chrono::seconds (5)) != std::future_status::ready;

    if (blocked)
        for (const auto& pipe : pipes)
            if (const auto fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close (fd);

    return pending.get();
}

/** The raw bytes of `name` + suffix as a file in the folder, written without going through JUCE's
    strings (which cannot hold bytes that are not UTF-8). */
void writeRawNamed (const juce::File& folder, const std::string& name, const juce::String& text)
{
    const auto path = folder.getFullPathName().toStdString() + "/" + name;
    const auto fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE (fd, 0) << path;
    ASSERT_EQ (::write (fd, text.toRawUTF8(), text.getNumBytesAsUTF8()), static_cast<ssize_t> (text.getNumBytesAsUTF8()));
    ::close (fd);
}
} // namespace

TEST (PresetReadSafety, LinkedPresetFilesAreNeitherListedNorReadWhereverTheyPoint)
{
    struct Case
    {
        const char* what;
        bool relative;
        bool linkParameters; // else only the chord file is a link
    };

    for (const auto& c : { Case { "absolute link", false, true }, Case { "relative link", true, true },
                           Case { "chord file an absolute link", false, false }, Case { "chord file a relative link", true, false } })
    {
        SCOPED_TRACE (c.what);
        PresetRig rig;
        const auto outside = rig.temp.root.getChildFile ("somewhere");
        presettest::writeText (outside.getChildFile ("secret.xml"), decoyParameters);
        presettest::writeText (outside.getChildFile ("secret.chords"), decoyChords);

        rig.set ("Feedback", 0.4f);
        ASSERT_TRUE (rig.store().savePreset ("Linked").wasOk());
        rig.set ("Feedback", 0.7f);
        const auto memory = rig.processor.chordStates.createCopy();

        const auto link = c.linkParameters ? rig.presetFile ("Linked") : rig.chordFile ("Linked");
        const auto target = outside.getChildFile (c.linkParameters ? "secret.xml" : "secret.chords");
        const auto pointsTo = c.relative ? juce::String ("../somewhere/") + target.getFileName() : target.getFullPathName();
        ASSERT_TRUE (link.deleteFile());
        ASSERT_EQ (::symlink (pointsTo.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        ASSERT_TRUE (link.existsAsFile()); // the link resolves

        const auto result = rig.store().loadPreset ("Linked");

        // Nothing from outside the folder arrives, in either case.
        EXPECT_NE (rig.get ("WetGain"), 11.0f);
        EXPECT_TRUE (rig.processor.chordStates.isEquivalentTo (memory));

        if (c.linkParameters)
        {
            EXPECT_FALSE (rig.store().getAllPresets().contains ("Linked"));
            EXPECT_TRUE (result.getErrorMessage().contains ("is a link")) << result.getErrorMessage();
            EXPECT_NEAR (rig.get ("Feedback"), 0.7f, 1.0e-6);
            EXPECT_TRUE (rig.store().deletePreset ("Linked").failed());
            EXPECT_TRUE (target.existsAsFile());
        }
        else
        {
            // The parameter file is the preset's own: it loads, and the linked chord file is passed over.
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_NEAR (rig.get ("Feedback"), 0.4f, 1.0e-6);
        }

        // Saving puts a file of the preset's own in place of the link and leaves its target alone.
        const auto before = target.loadFileAsString();
        ASSERT_TRUE (rig.store().savePreset ("Linked").wasOk());
        EXPECT_FALSE (link.isSymbolicLink());
        EXPECT_EQ (target.loadFileAsString(), before);
        EXPECT_TRUE (rig.store().getAllPresets().contains ("Linked"));
    }
}

TEST (PresetReadSafety, AFolderThatIsALinkIsStillTheStoresFolder)
{
    // The product folder itself may be a link (a user keeping presets on another disk); only the
    // files in it must not lead elsewhere.
    presettest::TempFolder temp;
    const auto real = temp.root.getChildFile ("real");
    const auto linked = temp.root.getChildFile ("linked");
    ASSERT_TRUE (real.createDirectory());
    ASSERT_TRUE (real.createSymbolicLink (linked, false));

    OrlindelAudioProcessor processor;
    PresetManager store (processor.apvts, processor.chordStates, linked);

    EXPECT_TRUE (store.savePreset ("Through").wasOk());
    EXPECT_EQ (store.getAllPresets(), juce::StringArray ("Through"));
    EXPECT_TRUE (store.loadPreset ("Through").wasOk());
    EXPECT_TRUE (real.getChildFile ("Through.chords").existsAsFile());
}

TEST (PresetReadSafety, APipeInPlaceOfEitherFileNeverBlocksALoad)
{
    for (const bool pipeForParameters : { true, false })
    {
        SCOPED_TRACE (pipeForParameters ? "parameter file a pipe" : "chord file a pipe");
        PresetRig rig;
        rig.set ("Feedback", 0.3f);
        ASSERT_TRUE (rig.store().savePreset ("Piped").wasOk());
        rig.set ("Feedback", 0.8f);
        const auto memory = rig.processor.chordStates.createCopy();

        const auto pipe = pipeForParameters ? rig.presetFile ("Piped") : rig.chordFile ("Piped");
        ASSERT_TRUE (pipe.deleteFile());
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);

        auto blocked = false;
        const auto result = loadWithoutWaiting (rig.store(), "Piped", { pipe }, blocked);

        EXPECT_FALSE (blocked);
        EXPECT_TRUE (rig.processor.chordStates.isEquivalentTo (memory));

        if (pipeForParameters)
        {
            EXPECT_TRUE (result.getErrorMessage().contains ("is not a preset file")) << result.getErrorMessage();
            EXPECT_NEAR (rig.get ("Feedback"), 0.8f, 1.0e-6);
            EXPECT_FALSE (rig.store().getAllPresets().contains ("Piped"));
        }
        else
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_NEAR (rig.get ("Feedback"), 0.3f, 1.0e-6);
        }

        // Stepping reaches the pipe too.
        rig.processor.apvts.state.setProperty ("presetName", "", nullptr);
        auto stepping = std::async (std::launch::async, [&] { return rig.store().loadNextPreset(); });
        EXPECT_EQ (stepping.wait_for (std::chrono::seconds (5)), std::future_status::ready);
        if (const auto fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close (fd);
        (void) stepping.get();
    }
}

TEST (PresetReadSafety, NamesTheListCannotCarryAreRefusedAtSaveWithAReason)
{
    struct Case
    {
        juce::String name;
        const char* reason;
    };

    const Case cases[] {
        { "with,comma", "a name cannot contain a comma" },
        { ",", "a name cannot contain a comma" },
        { "tab\there", "a name cannot contain control characters" },
        { "new\nline", "a name cannot contain control characters" },
        { "bell\x07", "a name cannot contain control characters" },
        { juce::String::fromUTF8 ("c1 \xc2\x85 next line"), "a name cannot contain control characters" },
        { "", "the name is empty" },
        { "a/b", "a name cannot contain \"/\"" },
        { "../x", "a name cannot contain \"/\"" },
    };

    PresetRig rig;
    ASSERT_TRUE (rig.store().savePreset ("Kept").wasOk());
    const auto before = presettest::snapshot (rig.temp.root);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = rig.store().savePreset (c.name);

        EXPECT_TRUE (result.getErrorMessage().startsWith (c.reason)) << result.getErrorMessage();
        EXPECT_TRUE (rig.store().loadPreset (c.name).failed());
        EXPECT_TRUE (rig.store().deletePreset (c.name).failed());
        EXPECT_EQ (rig.current(), "Kept");
        EXPECT_EQ (presettest::snapshot (rig.temp.root), before);
    }

    // A name the page's own text field never produces: a lone surrogate from a page message.
    const juce::CharPointer_UTF32::CharType surrogate[] { 'x', 0xd800, 0 };
    EXPECT_TRUE (rig.store().savePreset (juce::String (juce::CharPointer_UTF32 (surrogate))).failed());
    EXPECT_EQ (presettest::snapshot (rig.temp.root), before);
}

TEST (PresetReadSafety, FilesWithNamesTheListCannotCarryAreNotListed)
{
    PresetRig rig;
    ASSERT_TRUE (rig.store().savePreset ("Fine").wasOk());

    for (const std::string name : { "a,b", "tab\tname", "line\nbreak", "latin1 \xe9t\xe9", "cut \xe2\x82", "overlong \xc0\xaf",
                                    "surrogate \xed\xa0\x80", "\x7f" })
    {
        writeRawNamed (rig.folder, name + ".preset", decoyParameters);
        writeRawNamed (rig.folder, name + ".chords", decoyChords);
    }

    EXPECT_EQ (rig.store().getAllPresets(), juce::StringArray ("Fine"));
    EXPECT_EQ (rig.store().getAllPresets().joinIntoString (","), "Fine");

    // Stepping goes only through what is listed.
    rig.set ("WetGain", -3.0f);
    EXPECT_TRUE (rig.store().loadNextPreset().wasOk());
    EXPECT_TRUE (rig.store().loadPreviousPreset().wasOk());
    EXPECT_EQ (rig.current(), "Fine");
    EXPECT_NE (rig.get ("WetGain"), 11.0f);
}

TEST (PresetReadSafety, ALoadThatFindsNothingSaysWhy)
{
    PresetRig rig;
    ASSERT_TRUE (rig.store().savePreset ("Here").wasOk());
    presettest::writeText (rig.presetFile ("Broken"), "<Parameters");
    ASSERT_TRUE (rig.presetFile ("Folder").createDirectory());

    struct Case
    {
        const char* name;
        const char* reason;
    };

    for (const auto& c : { Case { "Gone", "no longer exists" }, Case { "Broken", "is damaged or is not a preset file" },
                           Case { "Folder", "is not a preset file" } })
    {
        SCOPED_TRACE (c.name);
        const auto result = rig.store().loadPreset (c.name);
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
        EXPECT_EQ (rig.current(), "Here");
    }
}
