// The Tunings folder (import, listing, loading) and an instance's loaded scale as it travels in
// state and presets.
#include "editor/TuningFunctions.h"
#include "state/SafeXmlReader.h"
#include "state/TuningFolder.h"
#include "state/TuningState.h"
#include "../tuning/HostileScalaFiles.h"

#include <gtest/gtest.h>

namespace
{
using namespace virelune::state;
namespace TuningFunctions = virelune::editor::TuningFunctions;

// Each step is 1200 / 19 = 63.15789 cents, and the last of the nineteen pitches, 2/1, is the
// period that the scale repeats at.
const char* const nineteen = "! 19.scl\n19-tone equal\n19\n"
                             "63.15789\n126.31579\n189.47368\n252.63158\n315.78947\n378.94737\n442.10526\n"
                             "505.26316\n568.42105\n631.57895\n694.73684\n757.89474\n821.05263\n884.21053\n"
                             "947.36842\n1010.52632\n1073.68421\n1136.84211\n2/1\n";
// After the comment line come seven header numbers: a pattern of 12 keys, notes 0 to 127, degree 0
// at key 60, key 69 tuned to 432.0 Hz, and degree 7 as the formal octave. Twelve entries follow, x
// marking a key without a pitch. Key 69 is entry 9, degree 5, which is 5/3 in justSeven, so key 60
// lands on 432 / (5/3) = 259.2 Hz.
const char* const whiteKeys = "! white.kbm\n12\n0\n127\n60\n69\n432.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";
// The CRLF line ends and the non-ASCII character matter: the tests below compare stored and
// restored text with this string, so a reader that normalised either would fail them.
const char* const justSeven = "Just major, \xc2\xbd-comma free\r\n7\r\n9/8\r\n5/4\r\n4/3\r\n3/2\r\n5/3\r\n15/8\r\n2/1\r\n";

// Owns a directory for the length of a test and removes it with its contents when the scope ends.
// Tests that import use one for the files to pick and another as the target, so a listing of the
// target shows only what the import wrote.
struct TemporaryFolder
{
    // root already holds its path here, since members are initialised before the constructor's
    // body runs.
    TemporaryFolder() { (void) root.createDirectory(); }
    ~TemporaryFolder() { (void) root.deleteRecursively(); }

    // Puts exactly these bytes on disk under the given name. An earlier file of that name goes
    // first, so a test can reuse a name such as hostile.scl with new content.
    juce::File write (const juce::String& name, const std::string& text) const
    {
        const auto file = root.getChildFile (name);
        (void) file.deleteFile();

        // replaceWithData deletes the file when there is nothing to write.
        if (text.empty())
            (void) file.create();
        else
            (void) file.replaceWithData (text.data(), text.size());
        return file;
    }

    // createTempFile only picks an unused path; the constructor turns it into a directory.
    const juce::File root = juce::File::createTempFile ("virelune-tunings");
};

// Joins the names of everything directly inside the folder, subfolders included, so one string
// comparison also catches a leftover file or directory that a test did not expect.
juce::String filesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    // The iteration order is up to the file system, so the names are sorted. Ignoring case puts
    // nineteen.scl before Seven.scl; a case-sensitive sort would reverse them.
    names.sort (true);
    return names.joinIntoString (", ");
}
} // namespace

TEST (TuningFolder, ImportsListsAndLoadsAScaleWithItsMapping)
{
    TemporaryFolder source;
    TemporaryFolder target;
    // The Tunings directory does not exist yet: the first successful import has to create it.
    const TuningFolder folder (target.root.getChildFile ("Tunings"));

    const auto imported = folder.import (source.write ("Seven.scl", justSeven), source.write ("white.kbm", whiteKeys));
    ASSERT_TRUE (imported.failure.isEmpty()) << imported.failure;
    EXPECT_EQ (imported.tuning.name, "Seven");
    EXPECT_DOUBLE_EQ (imported.tuning.keys.frequency[69], 432.0);
    // The mapping was picked as white.kbm but is stored under the scale's name, which is how a
    // single name later loads both files.
    EXPECT_EQ (filesIn (folder.getDirectory()), "Seven.kbm, Seven.scl");

    (void) folder.import (source.write ("nineteen.scl", nineteen), {});
    // A tuning is listed once by its scale's name, without extension, whether or not a mapping
    // lies beside it.
    EXPECT_EQ (folder.list().joinIntoString (", "), "nineteen, Seven");

    const auto loaded = folder.load ("Seven");
    ASSERT_TRUE (loaded.failure.isEmpty()) << loaded.failure;
    EXPECT_EQ (loaded.tuning.scaleText, justSeven);
    EXPECT_EQ (loaded.tuning.mappingText, whiteKeys);
    EXPECT_EQ (loaded.tuning.keys.frequency, imported.tuning.keys.frequency);

    // Importing the scale again without a mapping drops the old one: the folder plays what was
    // imported last.
    (void) folder.import (source.root.getChildFile ("Seven.scl"), source.root.getChildFile ("missing.kbm"));
    EXPECT_EQ (filesIn (folder.getDirectory()), "nineteen.scl, Seven.scl");
    // With no mapping, key 60 is middle C, 440 * 2^(-9/12) = 261.6256 Hz. Had the old mapping
    // stayed in use, the same key would give 259.2 Hz.
    EXPECT_NEAR (folder.load ("Seven").tuning.keys.frequency[60], 261.6255653, 1e-6);
}

TEST (TuningFolder, ARefusedImportWritesNothingAndNamesTheFileAndLine)
{
    TemporaryFolder source;
    TemporaryFolder target;
    const TuningFolder folder (target.root.getChildFile ("Tunings"));
    // One good scale is stored first, so the listing after each refusal shows both that nothing
    // was added and that the earlier file survived.
    ASSERT_TRUE (folder.import (source.write ("good.scl", nineteen), {}).failure.isEmpty());

    struct Case
    {
        const char* name;
        juce::File scale;
        juce::File mapping;
        const char* failure;
    };
    // The files are written while this array is built. Each case has a single reason to fail: the
    // huge file starts with a valid scale and is refused for its size, and the hidden one holds a
    // good scale under a name that cannot be stored. Only part of each message is given, because
    // the loop looks for it with contains.
    const Case cases[] = {
        { "bad pitch", source.write ("bad.scl", "desc\n2\n3/0\n2/1\n"), {}, "bad.scl: line 3: the ratio \"3/0\" divides by zero" },
        { "mapping past the scale", source.write ("seven.scl", justSeven), source.write ("wide.kbm", "12\n0\n127\n60\n60\n261\n12\n0\n1\n9\n"),
          "wide.kbm: line 10: degree 9 is past the scale's 7 notes" },
        { "empty mapping", source.write ("seven.scl", justSeven), source.write ("empty.kbm", ""), "empty.kbm: the file is empty" },
        { "10 MB", source.write ("huge.scl", "desc\n1\n2/1\n" + std::string (10 * 1024 * 1024, ' ')), {}, "huge.scl: the file is larger" },
        { "hidden name", source.write (".hidden.scl", nineteen), {}, "cannot be used" },
        { "no file", source.root.getChildFile ("gone.scl"), {}, "gone.scl cannot be found" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = folder.import (c.scale, c.mapping);
        EXPECT_TRUE (outcome.failure.contains (c.failure)) << outcome.failure.toStdString();
        // Where the mapping is at fault the scale itself was valid, and it must still not appear:
        // both files are checked before either is stored.
        EXPECT_EQ (filesIn (folder.getDirectory()), "good.scl");
    }

    // A name that is empty, made of dots or contains a path separator yields a failure text, just
    // as a name with no file does.
    for (const auto* name : { "../good", "Tunings/good", "", ".", "..", "missing" })
        EXPECT_TRUE (folder.load (name).failure.isNotEmpty()) << name;
}

TEST (TuningState, TheScaleTravelsAsTextThroughXmlExactly)
{
    TuningState state;
    // A state without a scale produces no element at all, so toXml can be dereferenced or added to
    // a parent only after a scale is set.
    EXPECT_EQ (state.toXml(), nullptr);
    const auto before = state.changeCount();

    virelune::tuning::ScalaTuning tuning;
    // The name holds characters that XML must escape, and the scale text holds CRLF line ends, so
    // both need correct escaping to come back unchanged.
    ASSERT_FALSE (readScalaTuning ("Just \xc3\xa9 \"quoted\" <&>", justSeven, whiteKeys, tuning).refused());
    state.set (tuning);
    EXPECT_EQ (state.changeCount(), before + 1);
    EXPECT_EQ (state.info().name, juce::String::fromUTF8 ("Just \xc3\xa9 \"quoted\" <&>"));
    EXPECT_EQ (state.info().description, juce::String::fromUTF8 ("Just major, \xc2\xbd-comma free"));
    // Seven counts the pitches listed in the file, with the final 2/1 and without the implied 1/1.
    EXPECT_EQ (state.info().noteCount, 7);

    // Written inside a preset-like root, as text, read back through the safe reader.
    juce::XmlElement root ("Parameters");
    // addChildElement takes ownership of a raw pointer, hence the release.
    root.addChildElement (state.toXml().release());
    // The string needs a name of its own, since toRawUTF8 points into it and must stay valid while
    // the parser reads.
    const auto text = root.toString();
    const auto parsed = SafeXmlReader::parse (text.toRawUTF8(), text.getNumBytesAsUTF8());
    ASSERT_NE (parsed, nullptr);

    TuningState restored;
    ASSERT_TRUE (restored.restoreFrom (*parsed));
    const auto copy = restored.get();
    EXPECT_EQ (copy.name, tuning.name);
    EXPECT_EQ (copy.scaleText, tuning.scaleText);
    EXPECT_EQ (copy.mappingText, tuning.mappingText);
    EXPECT_EQ (copy.keys.frequency, tuning.keys.frequency);

    virelune::tuning::KeyTable table;
    // seen is the reader's own record of the last table it took. Starting from 0 it has taken
    // none, so the table published by the restore counts as newer.
    std::uint32_t seen = 0;
    ASSERT_TRUE (restored.keys().takeIfNewer (table, seen));
    EXPECT_EQ (table.frequency, tuning.keys.frequency);
}

TEST (TuningState, ARefusedOrMissingElementChangesNothing)
{
    TuningState state;
    virelune::tuning::ScalaTuning tuning;
    ASSERT_FALSE (readScalaTuning ("nineteen", nineteen, "", tuning).refused());
    state.set (tuning);
    // Taken after the good scale is set, so that a refused document which sets anything, even the
    // same scale again, shows up as a different count.
    const auto count = state.changeCount();

    // In turn: no child, a child with another name, a zero pitch, a mapping whose degree 5 lies
    // past a one-note scale, and an element with no scale text. The line breaks are written as
    // &#10; because XML turns a raw line break inside an attribute into a space.
    const char* const documents[] = {
        "<Parameters/>",
        "<Parameters><Other scale=\"x\"/></Parameters>",
        "<Parameters><Scala name=\"bad\" scale=\"desc&#10;2&#10;0/1&#10;2/1\"/></Parameters>",
        "<Parameters><Scala name=\"bad mapping\" scale=\"desc&#10;1&#10;2/1\" mapping=\"1&#10;0&#10;127&#10;60&#10;60&#10;440&#10;1&#10;5\"/></Parameters>",
        "<Parameters><Scala name=\"no scale\"/></Parameters>",
    };

    for (const auto* document : documents)
    {
        SCOPED_TRACE (document);
        const auto xml = juce::parseXML (document);
        // Every document is well-formed, so the refusal below comes from restoreFrom and not from
        // the XML parser.
        ASSERT_NE (xml, nullptr);
        EXPECT_FALSE (state.restoreFrom (*xml));
        EXPECT_EQ (state.changeCount(), count);
        EXPECT_EQ (state.get().name, "nineteen");
    }

    // The element is found whatever its letter case.
    const auto lower = juce::parseXML ("<Parameters><scala name=\"one\" scale=\"one&#10;1&#10;3/1\"/></Parameters>");
    EXPECT_TRUE (state.restoreFrom (*lower));
    EXPECT_EQ (state.get().name, "one");
}

TEST (TuningFunctions, AnswersInThePagesWords)
{
    TemporaryFolder source;
    TemporaryFolder target;
    const TuningFolder folder (target.root.getChildFile ("Tunings"));
    TuningState state;

    // An empty choice means the file dialog was dismissed, and it has an answer of its own, apart
    // from the failures.
    EXPECT_EQ (TuningFunctions::importChosen (folder, state, {}), "importScala cancelled");

    const auto scl = source.write ("Nineteen.scl", nineteen);
    const auto kbm = source.write ("white.kbm", whiteKeys);
    const auto bad = source.write ("bad.scl", "desc\n3\n5/4\n");
    const auto count = state.changeCount();

    struct Case
    {
        juce::Array<juce::File> chosen;
        const char* answer;
    };
    // The first two cases fail on the choice of files alone, the others on their content. In the
    // last, degree 19 is refused although the file lists 19 pitches: the nineteenth, 2/1, is
    // degree 0 of the next repetition, which leaves 0 to 18.
    const Case refusals[] = {
        { { kbm }, "importScala failed: no .scl file was chosen" },
        { { scl, bad }, "importScala failed: choose one .scl file and at most one .kbm file" },
        { { bad }, "importScala failed: bad.scl: line 3: the file ends after 1 of the 3 pitches that line 2 announces" },
        { { scl, source.write ("wide.kbm", "12\n0\n127\n60\n60\n261\n12\n0\n19\n") },
          "importScala failed: wide.kbm: line 9: degree 19 is past the scale's 19 notes (degrees 0 to 18)" },
    };

    for (const auto& c : refusals)
    {
        EXPECT_EQ (TuningFunctions::importChosen (folder, state, c.chosen), c.answer);
        EXPECT_EQ (state.changeCount(), count);
    }

    // The mapping comes first on purpose: the files are told apart by their extension, not by
    // their position.
    EXPECT_EQ (TuningFunctions::importChosen (folder, state, { kbm, scl }), "importScala done");
    EXPECT_EQ (state.get().name, "Nineteen");
    EXPECT_DOUBLE_EQ (state.get().keys.frequency[69], 432.0);

    const auto info = TuningFunctions::tuningInfo (state);
    EXPECT_EQ (info["name"].toString(), "Nineteen");
    EXPECT_EQ (info["description"].toString(), "19-tone equal");
    EXPECT_EQ (static_cast<int> (info["noteCount"]), 19);
    EXPECT_EQ (juce::JSON::toString (TuningFunctions::tuningNames (folder), true), "[\"Nineteen\"]");

    EXPECT_EQ (TuningFunctions::loadTuning (folder, state, "missing"),
               "loadTuning failed: there is no tuning named missing in the Tunings folder");
    EXPECT_EQ (state.get().name, "Nineteen");
    // Without clearing, the name and mapping from the import would still be there and the load
    // could do nothing unnoticed.
    state.clear();
    EXPECT_EQ (TuningFunctions::loadTuning (folder, state, "Nineteen"), "loadTuning done");
    EXPECT_EQ (state.get().mappingText, whiteKeys);

    TuningState empty;
    const auto none = TuningFunctions::tuningInfo (empty);
    EXPECT_EQ (none["name"].toString(), "");
    EXPECT_EQ (static_cast<int> (none["noteCount"]), 0);
}

TEST (TuningFunctions, EveryHostileFileIsRefusedWithItsLineAndThePlayingScaleStays)
{
    TemporaryFolder source;
    TemporaryFolder target;
    const TuningFolder folder (target.root.getChildFile ("Tunings"));
    TuningState state;
    ASSERT_EQ (TuningFunctions::importChosen (folder, state, { source.write ("Nineteen.scl", nineteen) }), "importScala done");

    virelune::tuning::KeyTable playing;
    // The table is taken once here, which brings seen up to date. From then on takeIfNewer returns
    // false unless something new is published.
    std::uint32_t seen = 0;
    ASSERT_TRUE (state.keys().takeIfNewer (playing, seen));
    const auto playingText = state.get().scaleText;
    const auto count = state.changeCount();

    const auto check = [&] (const hostilescala::Refusal& refusal, const juce::String& fileName, const juce::String& answer) {
        SCOPED_TRACE (refusal.name);
        const auto where = refusal.line > 0 ? "line " + juce::String (refusal.line) + ": " : juce::String();
        EXPECT_TRUE (answer.startsWith ("importScala failed: " + fileName + ": " + where)) << answer.toStdString();
        EXPECT_TRUE (answer.contains (refusal.mentions)) << answer.toStdString();
        EXPECT_EQ (state.changeCount(), count);
        EXPECT_EQ (state.get().scaleText, playingText);
        virelune::tuning::KeyTable table;
        EXPECT_FALSE (state.keys().takeIfNewer (table, seen));
        EXPECT_EQ (folder.list().joinIntoString (","), "Nineteen");
    };

    for (const auto& refusal : hostilescala::scales())
    {
        // Files above the limit are refused by their size before they are read.
        const bool tooLarge = refusal.text.size() > virelune::tuning::maxFileBytes;
        // Oversized and empty files get their answers compared here and skip check. A change they
        // caused would still be noticed, because the next call of check compares with the same
        // starting count.
        const auto answer = TuningFunctions::importChosen (folder, state, { source.write ("hostile.scl", refusal.text) });

        if (tooLarge)
            EXPECT_TRUE (answer.startsWith ("importScala failed: hostile.scl: the file is larger than")) << answer.toStdString();
        else if (refusal.text.empty())
            EXPECT_EQ (answer, "importScala failed: hostile.scl: the file is empty: a scale needs a description line, a count and its pitches");
        else
            check (refusal, "hostile.scl", answer);
    }

    // A valid twelve-note scale, so that each refusal below can only come from the mapping. The
    // folder check then also proves that Twelve was not stored on its own.
    const auto scale = source.write ("Twelve.scl", "twelve\n12\n100.\n200.\n300.\n400.\n500.\n600.\n700.\n800.\n900.\n1000.\n1100.\n2/1\n");

    for (const auto& refusal : hostilescala::mappings())
    {
        const bool tooLarge = refusal.text.size() > virelune::tuning::maxFileBytes;
        const auto answer = TuningFunctions::importChosen (folder, state, { scale, source.write ("hostile.kbm", refusal.text) });

        if (tooLarge)
            EXPECT_TRUE (answer.startsWith ("importScala failed: hostile.kbm: the file is larger than")) << answer.toStdString();
        else if (refusal.text.empty())
            EXPECT_EQ (answer, "importScala failed: hostile.kbm: the file is empty: a keyboard mapping needs seven numbers");
        else
            check (refusal, "hostile.kbm", answer);
    }
}
