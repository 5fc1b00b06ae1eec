// Preset files that are broken, hostile or odd: a parameter file that cannot be read changes
// nothing; a chord file that cannot be read leaves the chord memory; nothing crashes and no
// parameter becomes NaN.
#include "PresetTestSupport.h"

#include <cmath>
#include <sys/stat.h>

using presettest::PresetRig;

namespace
{
// Crafted text or bytes are put where the rig's store looks for a preset or chord file, the store
// loads it, and the parameters, chord memory and current name are compared with what they were
// before. The contents of unreadableFiles are used twice: as a parameter file they must change
// nothing, as a chord file they must leave the memory while the parameters load. The remaining
// tests take files near the border, which load in whole or in part, and things that are not
// regular files. Values are set before each load so that they differ from those in the file,
// otherwise a wrongly accepted file would go unnoticed.
juce::String nested (int depth)
{
    return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
}

// The extra text goes in unescaped after the PARAM and inside the root, so a case can add nesting
// or padding to a file that is otherwise valid.
juce::String validParameters (const juce::String& extraChildren = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters presetName=\"x\" version=\"1.0.0\">"
           "<PARAM id=\"Feedback\" value=\"0.25\"/>"
        + extraChildren + "</Parameters>";
}

struct BadFile
{
    // Shown in the trace of a failure, since one loop runs through all the cases.
    const char* what;
    juce::String content;
};

// Many entries still carry a Feedback of 0.25, so a reader that forgives the damage gives itself
// away by changing the parameter.
std::vector<BadFile> unreadableFiles()
{
    const auto valid = validParameters();

    // The sizes sit around the limits. Nesting of 64 inside the root is refused here, while 63
    // loads in a later test. The padding comment has 16 characters, and 20 << 16 of them make 20
    // MB. The blanks alone fill 1 MB, so the tags around them push the file over. Each entity
    // repeats the one before ten times, so ten letters in a grow to ten million in g.
    return {
        { "empty", "" },
        { "blanks only", "  \r\n\t " },
        { "not XML", "this is not a preset" },
        { "declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" },
        { "truncated", valid.substring (0, valid.length() / 2) },
        { "unclosed root", "<Parameters><PARAM id=\"Feedback\" value=\"0.25\"/>" },
        { "cut short after the root's name", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Parameters" },
        { "cut short in a tag", "<Parameters><PARAM id=\"Feedback\" value=\"0.25\"/></Parameters" },
        { "an attribute twice", "<Parameters><PARAM id=\"Feedback\" value=\"x\" value=\"0.25\"/></Parameters>" },
        { "stray closing tag", "<Parameters><PARAM id=\"Feedback\" value=\"0.25\"/></PARAM></Parameters>" },
        { "two roots", "<Parameters/><Parameters><PARAM id=\"Feedback\" value=\"0.25\"/></Parameters>" },
        { "text after the root", valid + "trailing" },
        { "blank after the bracket", "< Parameters><PARAM id=\"Feedback\" value=\"0.25\"/></Parameters>" },
        { "processing instruction before text", "<Parameters><?pi?>text<PARAM id=\"Feedback\" value=\"0.25\"/></Parameters>" },
        { "unterminated comment", "<Parameters><!-- <PARAM id=\"Feedback\" value=\"0.25\"/></Parameters>" },
        { "mismatched tags", "<Parameters><PARAM id=\"Feedback\" value=\"0.25\"></Wrong></Parameters>" },
        { "bad attribute", "<Parameters><PARAM id=Feedback value=\"0.25\"/></Parameters>" },
        { "binary", juce::String::fromUTF8 ("\x01\x02\xff\xfe<\x80\x81") },
        { "deeply nested", "<Parameters>" + nested (200000) + "</Parameters>" },
        { "nested just over the limit", "<Parameters>" + nested (64) + "</Parameters>" },
        { "huge (20 MB)", validParameters (juce::String::repeatedString ("<!-- padding -->", 20 << 16)) },
        { "just over 1 MB", validParameters (juce::String::repeatedString (" ", 1 << 20)) },
        { "many attributes", "<Parameters " + [] {
             juce::String s;
             // Gives a0 to a1024, one more than 1024. The names differ, so the file is not refused
             // for an attribute given twice.
             for (int i = 0; i < 1025; ++i)
                 s << "a" << i << "=\"\" ";
             return s;
         }() + "><PARAM id=\"Feedback\" value=\"0.25\"/></Parameters>" },
        // JUCE's reader takes an '&' that is no entity up to the next ';', past the quote, and so
        // sees a second value that a check ending the value at the quote never saw.
        { "an & that is no entity", "<Parameters><PARAM id=\"Pan3\" value=\"&x\"/>;\" value=\"-1\"/></Parameters>" },
        { "an & at the end of a value", "<Parameters><PARAM id=\"Feedback\" value=\"0.25&\"/></Parameters>" },
        { "entity expansion", "<?xml version=\"1.0\"?><!DOCTYPE Parameters [<!ENTITY a \"aaaaaaaaaa\">"
                              "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                              "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                              "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
                              "<Parameters presetName=\"&g;\"><PARAM id=\"Feedback\" value=\"0.25\"/></Parameters>" },
        { "self-referring entity", "<?xml version=\"1.0\"?><!DOCTYPE Parameters [<!ENTITY loop \"&loop;\">]>"
                                   "<Parameters presetName=\"&loop;\"><PARAM id=\"Feedback\" value=\"0.25\"/></Parameters>" },
    };
}
} // namespace

TEST (PresetBadFiles, AnUnreadableParameterFileChangesNothing)
{
    for (const auto& bad : unreadableFiles())
    {
        SCOPED_TRACE (bad.what);
        PresetRig rig;
        // Differs from the 0.25 in the bad files, so a load that went through would show.
        rig.set ("Feedback", 0.75f);
        rig.store().savePreset ("Before");
        presettest::writeText (rig.presetFile ("Bad"), bad.content);
        rig.store().savePreset ("Bad.chords-donor");
        // Gives the bad parameter file a perfectly good chord file. A store that loaded the chords
        // without first accepting the parameters would be caught by the memory check.
        ASSERT_TRUE (rig.chordFile ("Bad.chords-donor").moveFileTo (rig.chordFile ("Bad")));
        // Changed after the donor was saved, so the memory no longer equals the chord file beside
        // the bad preset and loading it would be visible.
        rig.processor.chordStates.getChildWithName ("Chord2").setProperty ("Pitch4", 9, nullptr);

        const auto values = presettest::parameterValues (rig.processor);
        // A ValueTree is a reference to shared data, so only a deep copy keeps the earlier state;
        // a plain copy would change along with the memory and match it whatever happened.
        const auto memory = rig.processor.chordStates.createCopy();
        const auto name = rig.current();

        rig.store().loadPreset ("Bad");

        EXPECT_EQ (presettest::parameterValues (rig.processor), values);
        EXPECT_TRUE (rig.processor.chordStates.isEquivalentTo (memory));
        EXPECT_EQ (rig.current(), name);
    }
}

TEST (PresetBadFiles, AFolderOrAPipeInPlaceOfTheFileChangesNothing)
{
    PresetRig rig;
    rig.set ("Feedback", 0.75f);
    // Also creates the preset folder above it, which mkfifo on the next line needs.
    ASSERT_TRUE (rig.presetFile ("Folder").createDirectory());
    ASSERT_EQ (mkfifo (rig.presetFile ("Pipe").getFullPathName().toRawUTF8(), 0600), 0);
    const auto values = presettest::parameterValues (rig.processor);

    rig.store().loadPreset ("Folder");
    rig.store().loadPreset ("Pipe"); // opening a pipe with no writer would block for good

    EXPECT_EQ (presettest::parameterValues (rig.processor), values);
    // Nothing was saved or loaded in this rig before, so the name is still empty.
    EXPECT_EQ (rig.current(), "");
}

TEST (PresetBadFiles, DeepNestingWithinTheLimitLoads)
{
    PresetRig rig;
    // Together with the root this makes 64 open elements at the deepest point, one fewer than the
    // refused case. The PARAM stands before the nesting, so its value shows that the whole file
    // was taken.
    presettest::writeText (rig.presetFile ("Deep"), validParameters (nested (63)));

    rig.store().loadPreset ("Deep");

    EXPECT_EQ (rig.current(), "Deep");
    EXPECT_NEAR (rig.get ("Feedback"), 0.25f, 1.0e-6);
}

TEST (PresetBadFiles, NonFiniteValuesLeaveTheirParameterAlone)
{
    // Covers spelled-out values as well as numbers that are too large for a double and turn into
    // infinity when read.
    for (const auto* text : { "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e999", "-1e400" })
    {
        SCOPED_TRACE (text);
        PresetRig rig;
        rig.set ("Feedback", 0.75f);
        // Away from the -6 in the file, so the last check proves that one bad value does not stop
        // the others.
        rig.set ("WetGain", -20.0f);
        presettest::writeText (rig.presetFile ("Odd"), "<Parameters>"
                                                       "<PARAM id=\"Feedback\" value=\""
                                   + juce::String (text) + "\"/>"
                                                           "<PARAM id=\"Chord\" value=\""
                                   + juce::String (text) + "\"/>"
                                                           "<PARAM id=\"WetGain\" value=\"-6.0\"/>"
                                                           "<PARAM id=\"Color\" value=\""
                                   + juce::String (text) + "\"/>"
                                                           "</Parameters>");
        // Not the default of 0.5. A parameter that the file names with a bad value keeps its
        // present value, unlike one the file leaves out, which goes to its default.
        rig.set ("Color", 0.6f);

        rig.store().loadPreset ("Odd");

        EXPECT_EQ (rig.current(), "Odd");
        EXPECT_EQ (rig.get ("Feedback"), 0.75f);
        EXPECT_NEAR (rig.get ("Color"), 0.6f, 1.0e-6);
        EXPECT_EQ (rig.get ("Chord"), 1.0f);
        EXPECT_NEAR (rig.get ("WetGain"), -6.0f, 1.0e-6); // the rest of the file still applies
    }
}

TEST (PresetBadFiles, NonNumericAndOutOfRangeValuesLoadAsFiniteValuesInRange)
{
    PresetRig rig;
    // Mixes text that is no number, finite numbers far out of range, an empty value, an unknown
    // ID, a PARAM without an ID or without a value, and a PARAM nested too deep to count.
    presettest::writeText (rig.presetFile ("Odd"), "<Parameters>"
                                                   "<PARAM id=\"Feedback\" value=\"loud\"/>"
                                                   "<PARAM id=\"WetGain\" value=\"1e30\"/>"
                                                   "<PARAM id=\"Pitch2\" value=\"-3.9e20\"/>"
                                                   "<PARAM id=\"NoteNumber\" value=\"\"/>"
                                                   "<PARAM id=\"Unknown\" value=\"nan\"/>"
                                                   "<PARAM value=\"3\"/>"
                                                   "<PARAM id=\"Fine1\"/>"
                                                   "<Other><PARAM id=\"Feedback\" value=\"nan\"/></Other>"
                                                   "</Parameters>");

    rig.store().loadPreset ("Odd");
    EXPECT_EQ (rig.current(), "Odd");

    // Goes through all parameters and not just the named ones, as an odd entry must not disturb
    // another parameter either.
    for (const auto& [parameterID, value] : presettest::parameterValues (rig.processor))
    {
        auto* parameter = rig.processor.apvts.getParameter (parameterID);
        const auto& range = parameter->getNormalisableRange();
        EXPECT_TRUE (std::isfinite (value)) << parameterID;
        EXPECT_GE (value, range.start) << parameterID;
        EXPECT_LE (value, range.end) << parameterID;
    }

    // Finite values are clamped instead of ignored: 1e30 ends at the top of the range, and
    // -3.9e20, which would not fit an integer either, at the bottom of Pitch2.
    EXPECT_EQ (rig.get ("WetGain"), 12.0f);
    EXPECT_EQ (rig.get ("Pitch2"), -24.0f);
}

TEST (PresetBadFiles, AnUnreadableChordFileKeepsTheChordMemoryButTheParametersLoad)
{
    for (const auto& bad : unreadableFiles())
    {
        SCOPED_TRACE (bad.what);
        PresetRig rig;
        rig.set ("Feedback", 0.2f);
        rig.store().savePreset ("P");
        // Replaces only the chord half of a good pair, so the parameter file still loads.
        presettest::writeText (rig.chordFile ("P"), bad.content);
        rig.set ("Feedback", 0.8f);
        // Makes the memory differ from its state at the save, so a store that reset it instead of
        // keeping it would fail.
        rig.processor.chordStates.getChildWithName ("Chord5").setProperty ("Pitch1", -4, nullptr);
        const auto memory = rig.processor.chordStates.createCopy();

        rig.store().loadPreset ("P");

        EXPECT_NEAR (rig.get ("Feedback"), 0.2f, 1.0e-6);
        EXPECT_EQ (rig.current(), "P");
        EXPECT_TRUE (rig.processor.chordStates.isEquivalentTo (memory));
    }
}

TEST (PresetBadFiles, AChordFileWithOddValuesIsTakenAsItIs)
{
    // The slot values arrive as text; recalling a slot converts and checks them. Loading only
    // has to take the file without crashing.
    PresetRig rig;
    rig.store().savePreset ("P");
    presettest::writeText (rig.chordFile ("P"), "<ChordStates><Chord1 NoteNumber=\"nan\" Pitch1=\"inf\" Pan1=\"left\"/>"
                                                "<Chord2/><Unrelated x=\"1\"/></ChordStates>");

    rig.store().loadPreset ("P");

    EXPECT_TRUE (rig.processor.chordStates.hasType ("ChordStates"));
    // The file replaces the memory as a whole: its three children are all there is afterwards, the
    // unrelated one included, and slots 3 to 9 are not filled in.
    EXPECT_EQ (rig.processor.chordStates.getNumChildren(), 3);
    // The text is kept unconverted, so it is the recall of a slot that has to cope with it.
    EXPECT_EQ (rig.processor.chordStates.getChildWithName ("Chord1")["NoteNumber"].toString(), "nan");

    for (const auto& [parameterID, value] : presettest::parameterValues (rig.processor))
        EXPECT_TRUE (std::isfinite (value)) << parameterID;
}

TEST (PresetBadFiles, ADocumentTypeDeclarationIsRefusedAndItsFileNeverRead)
{
    PresetRig rig;
    rig.set ("Feedback", 0.75f);
    // If the entity were resolved, Feedback would become 0.5, which differs from the 0.75 set
    // above.
    presettest::writeText (rig.temp.root.getChildFile ("outside.dtd"), "<!ENTITY x \"0.5\">");
    presettest::writeText (rig.presetFile ("Dtd"), "<?xml version=\"1.0\"?><!DOCTYPE Parameters SYSTEM \"../outside.dtd\">"
                                                   "<Parameters><PARAM id=\"Feedback\" value=\"&x;\"/></Parameters>");

    rig.store().loadPreset ("Dtd");

    EXPECT_EQ (rig.get ("Feedback"), 0.75f);
    EXPECT_EQ (rig.current(), "");
}

TEST (PresetBadFiles, WellFormedOdditiesStillLoad)
{
    // Comments, processing instructions around the root, CDATA, single quotes, entities and a
    // byte order mark.
    PresetRig rig;
    presettest::writeText (rig.presetFile ("Odd"), juce::String::fromUTF8 ("\xef\xbb\xbf") + "<?xml version='1.0'?>\n<!-- a comment --><?pi data?>\n"
                                                                                             "<Parameters presetName='a &amp; b'>\n  <!-- x -->text<![CDATA[ <not a tag> ]]>"
                                                                                             "<PARAM id='Feedback' value=\"0.125\" />text<!-- --></Parameters  >\n<!-- end --><?pi?>\n");

    rig.store().loadPreset ("Odd");

    // The current name comes from the file name, not from the presetName attribute, which reads "a
    // & b" here.
    EXPECT_EQ (rig.current(), "Odd");
    EXPECT_NEAR (rig.get ("Feedback"), 0.125f, 1.0e-6);
}

TEST (PresetBadFiles, BytesThatAreNotUtf8ChangeNothingAndAreNotReadPastTheirEnd)
{
    // A file ending inside a multi-byte sequence once made the text decoder read past the data
    // (seen by AddressSanitizer in the fuzzer).
    for (const auto& bytes : { std::string ("<Parameters>\xff\xff\xff"), std::string ("<Parameters/>\xf0"),
                               std::string ("\xfe\xff\x00<\x00P"), std::string ("<Parameters a=\"\xc3\"/>\xe2\x82") })
    {
        PresetRig rig;
        rig.set ("Feedback", 0.75f);
        (void) rig.folder.createDirectory();
        // Written as raw bytes, because a juce::String would have to decode them first. The folder
        // is created above since no save has done so in this rig.
        ASSERT_TRUE (rig.presetFile ("Bytes").replaceWithData (bytes.data(), bytes.size()));

        rig.store().loadPreset ("Bytes");

        EXPECT_EQ (rig.get ("Feedback"), 0.75f);
    }
}

TEST (PresetBadFiles, ChildrenThatAreNotParametersSetNothingAndAreNotSavedAgain)
{
    // Crafted children with "id" and "value" that the parameter state would apply, and copies of
    // the host state's other trees that an older save carried along.
    PresetRig rig;
    // Keeps three outcomes apart: 0.9 if the crafted child were applied, 0.6 if nothing were
    // touched, and 0.5 for the default.
    rig.set ("Color", 0.6f);
    presettest::writeText (rig.presetFile ("Crafted"), "<Parameters presetName=\"Crafted\" version=\"1.0.0\">"
                                                       "<PARAM id=\"Feedback\" value=\"0.25\"/>"
                                                       "<Other id=\"Color\" value=\"0.9\"/>"
                                                       "<EditorSize id=\"WetGain\" value=\"3\" editorWidth=\"900\" editorHeight=\"600\"/>"
                                                       "<ChordStates><Chord1 Pitch1=\"4\"/></ChordStates>"
                                                       "</Parameters>");

    rig.store().loadPreset ("Crafted");

    EXPECT_EQ (rig.current(), "Crafted");
    EXPECT_NEAR (rig.get ("Feedback"), 0.25f, 1.0e-6);
    EXPECT_NEAR (rig.get ("Color"), 0.5f, 1.0e-6); // not named by a PARAM: its default, as for any
    EXPECT_NEAR (rig.get ("WetGain"), -15.0f, 1.0e-6);

    rig.store().savePreset ("Again");
    const auto saved = juce::parseXML (rig.presetFile ("Again"));
    ASSERT_NE (saved, nullptr);

    // Checks the file and not the state in memory, as foreign children would travel on through
    // every later save.
    for (auto* child : saved->getChildIterator())
        EXPECT_EQ (child->getTagName(), "PARAM");

    // One entry per known parameter, including those the crafted file did not name.
    EXPECT_EQ (saved->getNumChildElements(), virelune::params::id::all().size());
}
