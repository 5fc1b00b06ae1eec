// The host state block: what getStateInformation writes and what setStateInformation accepts.
#include "StateTestSupport.h"
#include "params/ParameterTable.h"

#include <cstring>

using namespace statetest;

namespace
{
/** A preset name beyond ASCII: two-, three- and four-byte UTF-8 sequences. */
juce::String presetName()
{
    return juce::String (juce::CharPointer_UTF8 ("Glass Harp \xc3\xa9t\xc3\xa9 \xe2\x99\xaa \xf0\x9d\x84\x9e"));
}

/** A processor moved away from every default: every parameter (chord 3 shown in MIDI mode),
    a preset name, an editor size and edited chord slots. */
void makeDistinct (OrlindelAudioProcessor& p)
{
    set (p, "Pitch2", 7.0f);
    set (p, "Chord", 3.0f);
    set (p, "Fine4", -33.0f);
    set (p, "MidiMode", 1.0f);

    // Every parameter except the two reaction parameters at a value of its own.
    int index = 0;

    for (const auto& paramID : virelune::params::id::all())
    {
        if (paramID == "Chord" || paramID == "MidiMode")
            continue;

        auto& param = parameter (p, paramID);
        const auto step = static_cast<float> (++index % 7 + 1) / 9.0f;
        param.setValueNotifyingHost (paramID == "On" ? 0.0f : step);
    }

    p.apvts.state.setProperty ("presetName", presetName(), nullptr);
    p.editorSize.setProperty ("editorWidth", 912, nullptr);
    p.editorSize.setProperty ("editorHeight", 608, nullptr);
}

std::map<juce::String, float> parameterValues (const OrlindelAudioProcessor& p)
{
    std::map<juce::String, float> values;

    for (const auto& paramID : virelune::params::id::all())
        values[paramID] = raw (p, paramID);

    return values;
}

juce::MemoryBlock blockFromXml (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

struct HostState : ::testing::Test
{
    void SetUp() override { makeDistinct (source); }

    OrlindelAudioProcessor source;
};
} // namespace

TEST_F (HostState, RoundTripGivesBackEveryValueTheEditorSizeAndTheChordMemory)
{
    const auto block = save (source);

    OrlindelAudioProcessor restored;
    restore (restored, block);

    EXPECT_EQ (parameterValues (restored), parameterValues (source));
    EXPECT_EQ (restored.apvts.state["presetName"].toString(), presetName());
    EXPECT_EQ (restored.apvts.state["version"].toString(), "1.0.0");
    EXPECT_EQ (static_cast<int> (restored.editorSize["editorWidth"]), 912);
    EXPECT_EQ (static_cast<int> (restored.editorSize["editorHeight"]), 608);
    EXPECT_EQ (restored.editorSize.getType().toString(), "EditorSize");
    EXPECT_EQ (xmlText (restored.chordStates), xmlText (source.chordStates));
    EXPECT_EQ (restored.currentChord, 3);

    // The restored instance carries on where the saved one was: leaving MIDI mode stores the MIDI
    // chord and shows chord 3 as it was stored.
    set (source, "MidiMode", 0.0f);
    set (restored, "MidiMode", 0.0f);
    EXPECT_EQ (parameterValues (restored), parameterValues (source));
    EXPECT_EQ (xmlText (restored.chordStates), xmlText (source.chordStates));
}

TEST_F (HostState, SaveAfterRestoreCarriesTheNewerData)
{
    OrlindelAudioProcessor second;
    restore (second, save (source));

    second.editorSize.setProperty ("editorWidth", 1200, nullptr);
    second.editorSize.setProperty ("editorHeight", 800, nullptr);
    set (second, "MidiMode", 0.0f); // stores the MIDI chord into slot 9
    set (second, "Pitch1", -11.0f);
    set (second, "Chord", 5.0f); // stores chord 3 with Pitch1 = -11
    const auto newer = save (second);

    // The restored tree carried EditorSize and ChordStates children of its own; the block holds
    // the current ones once, as the last two children.
    const auto xml = xmlOf (newer);
    ASSERT_NE (xml, nullptr);
    const int numParameters = virelune::params::id::all().size();
    EXPECT_EQ (xml->getNumChildElements(), numParameters + 2);
    EXPECT_EQ (xml->getChildElement (numParameters)->getTagName(), "EditorSize");
    EXPECT_EQ (xml->getChildElement (numParameters + 1)->getTagName(), "ChordStates");

    OrlindelAudioProcessor third;
    restore (third, newer);
    restore (source, newer);

    for (auto* p : { &third, &source })
    {
        EXPECT_EQ (static_cast<int> (p->editorSize["editorWidth"]), 1200);
        EXPECT_EQ (static_cast<int> (p->editorSize["editorHeight"]), 800);
        EXPECT_EQ (xmlText (p->chordStates), xmlText (second.chordStates));
        EXPECT_EQ (static_cast<int> (slot (*p, 3)["Pitch1"]), -11);
        EXPECT_EQ (parameterValues (*p), parameterValues (second));
        EXPECT_EQ (p->currentChord, 5);
    }
}

TEST_F (HostState, BlocksThatCannotBeReadChangeNothing)
{
    const auto good = save (source);
    const auto* bytes = static_cast<const char*> (good.getData());

    auto patched = [&] (size_t offset, std::initializer_list<uint8_t> replacement) {
        juce::MemoryBlock b (good);
        size_t i = offset;

        for (auto byte : replacement)
            static_cast<uint8_t*> (b.getData())[i++] = byte;

        return b;
    };

    auto nested = [] (int depth) {
        std::string text = "<Parameters>";

        for (int i = 0; i < depth; ++i)
            text += "<a>";

        for (int i = 0; i < depth; ++i)
            text += "</a>";

        return blockFromText (text + "</Parameters>");
    };

    struct Case
    {
        const char* label;
        juce::MemoryBlock block;
    };

    const Case cases[] = {
        { "empty", juce::MemoryBlock() },
        { "header only, 8 bytes", juce::MemoryBlock (bytes, 8) },
        { "header and one byte", juce::MemoryBlock (bytes, 9) },
        { "length field 0", patched (4, { 0, 0, 0, 0 }) },
        { "length field negative", patched (4, { 0xff, 0xff, 0xff, 0xff }) },
        { "wrong magic", patched (0, { 'V', 'C', '2', '?' }) },
        { "length field cuts the XML", patched (4, { 200, 0, 0, 0 }) },
        { "XML cut off", juce::MemoryBlock (bytes, good.getSize() / 2) },
        { "text that is not XML", blockFromText ("hello world!") },
        { "zero byte early in the XML", patched (30, { 0 }) },
        { "not UTF-8 at the end of text between elements", blockFromText ("<Parameters><PARAM id=\"Pitch7\" value=\"3\"/>\xff"
                                                                          "ab") },
        { "not UTF-8 in an attribute", patched (good.getSize() / 2, { 0xe1, 0xe1, 0xe1 }) },
        { "overlong UTF-8 form in a name", blockFromText ("<Parameters><PARAM id=\"Pitch7\" value=\"3\" \xc1\x91x=\"1\"/></Parameters>") },
        { "UTF-16 surrogate in UTF-8", blockFromText ("<Parameters presetName=\"\xed\xa0\x80\"><PARAM id=\"Pitch7\" value=\"3\"/></Parameters>") },
        { "document type declaration", blockFromText ("<?xml version=\"1.0\"?><!DOCTYPE Parameters [<!ENTITY e \"<PARAM id='Pitch7' value='3'/>\">]><Parameters>&e;</Parameters>") },
        { "processing instruction followed by text inside an element", blockFromText ("<?xml version=\"1.0\"?> <Parameters><?x?>a</Parameters>") },
        { "nested deeper than the reader's stack takes", nested (20000) },
        { "nested 100 deep", nested (100) },
        { "an attribute named twice", blockFromText ("<Parameters><PARAM id=\"Pitch7\" value=\"3\" value=\"5\"/></Parameters>") },
        { "an attribute named twice in a chord slot", blockFromText ("<Parameters><PARAM id=\"Pitch7\" value=\"3\"/>"
                                                                     "<ChordStates><Chord1 Pitch1=\"4\" Pitch1=\"9\"/></ChordStates></Parameters>") },
        // JUCE's reader takes an '&' that is no entity up to the next ';', past the quote, and so
        // reads attributes that a check ending the value at the quote never saw.
        { "an & that is no entity", blockFromText ("<Parameters><PARAM id=\"Pitch7\" value=\"&x\"/>;\" value=\"-1\"/></Parameters>") },
        { "a reference to a character XML does not allow", blockFromText ("<Parameters presetName=\"&#0;\"><PARAM id=\"Pitch7\" value=\"3\"/></Parameters>") },
        { "a reference beyond Unicode", blockFromText ("<Parameters presetName=\"&#x110000;\"><PARAM id=\"Pitch7\" value=\"3\"/></Parameters>") },
        { "an & in text between elements", blockFromText ("<Parameters><PARAM id=\"Pitch7\" value=\"3\"/>a & b</Parameters>") },
    };

    OrlindelAudioProcessor target;
    makeDistinct (target);
    set (target, "Pitch7", -20.0f);
    const auto before = save (target);
    const auto chordMemoryBefore = xmlText (target.chordStates);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        target.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));
        EXPECT_EQ (save (target), before);
        EXPECT_EQ (xmlText (target.chordStates), chordMemoryBefore);
    }

    target.setStateInformation (nullptr, 0);
    EXPECT_EQ (save (target), before);
}

TEST_F (HostState, LengthFieldLargerThanTheDataStillRestoresCompleteXml)
{
    auto block = save (source);
    static_cast<uint8_t*> (block.getData())[4] = 0xff;
    static_cast<uint8_t*> (block.getData())[5] = 0xff;
    static_cast<uint8_t*> (block.getData())[6] = 0xff;
    static_cast<uint8_t*> (block.getData())[7] = 0x7f;

    OrlindelAudioProcessor restored;
    restore (restored, block);
    EXPECT_EQ (parameterValues (restored), parameterValues (source));
    EXPECT_EQ (xmlText (restored.chordStates), xmlText (source.chordStates));

    // Without the closing zero byte as well.
    block.setSize (block.getSize() - 1);
    OrlindelAudioProcessor again;
    restore (again, block);
    EXPECT_EQ (parameterValues (again), parameterValues (source));
}

TEST_F (HostState, WrittenBlockLayoutByteByByte)
{
    juce::MemoryBlock block (100000, false);
    block.fillWith (0xab); // earlier contents must go
    source.getStateInformation (block);

    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    const auto size = block.getSize();
    ASSERT_GT (size, 9u);

    EXPECT_EQ (bytes[0], 'V');
    EXPECT_EQ (bytes[1], 'C');
    EXPECT_EQ (bytes[2], '2');
    EXPECT_EQ (bytes[3], '!');

    const auto length = static_cast<uint32_t> (bytes[4]) | (static_cast<uint32_t> (bytes[5]) << 8)
        | (static_cast<uint32_t> (bytes[6]) << 16) | (static_cast<uint32_t> (bytes[7]) << 24);
    EXPECT_EQ (length, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const std::string text (reinterpret_cast<const char*> (bytes + 8), length);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\r'), std::string::npos);

    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters ";
    EXPECT_EQ (text.substr (0, declaration.size()), declaration);
    EXPECT_EQ (text.find ("  "), std::string::npos) << "no indentation";

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getAttributeName (0), "presetName");
    EXPECT_EQ (xml->getAttributeName (1), "version");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1.0.0");

    const auto children = xml->getNumChildElements();
    const auto ids = virelune::params::id::all();
    ASSERT_EQ (children, ids.size() + 2);
    juce::StringArray written;

    for (int i = 0; i < ids.size(); ++i)
    {
        EXPECT_EQ (xml->getChildElement (i)->getTagName(), "PARAM");
        written.add (xml->getChildElement (i)->getStringAttribute ("id"));
        EXPECT_TRUE (xml->getChildElement (i)->hasAttribute ("id"));
        EXPECT_TRUE (xml->getChildElement (i)->hasAttribute ("value"));
    }

    auto sortedIDs = ids;
    sortedIDs.sort (false);
    written.sort (false);
    EXPECT_EQ (written, sortedIDs) << "one PARAM for each parameter";

    const auto* sizeXml = xml->getChildElement (ids.size());
    EXPECT_EQ (sizeXml->getTagName(), "EditorSize");
    EXPECT_EQ (sizeXml->getIntAttribute ("editorWidth"), 912);
    EXPECT_EQ (sizeXml->getIntAttribute ("editorHeight"), 608);

    const auto* chords = xml->getChildElement (ids.size() + 1);
    EXPECT_EQ (chords->getTagName(), "ChordStates");
    ASSERT_EQ (chords->getNumChildElements(), 9);

    for (int n = 1; n <= 9; ++n)
    {
        EXPECT_EQ (chords->getChildElement (n - 1)->getTagName(), "Chord" + juce::String (n));
        EXPECT_EQ (chords->getChildElement (n - 1)->getNumAttributes(), 36);
    }

    // A new instance's block: an EditorSize element without attributes.
    OrlindelAudioProcessor fresh;
    const auto freshXml = xmlOf (save (fresh));
    ASSERT_NE (freshXml, nullptr);
    EXPECT_EQ (freshXml->getChildByName ("EditorSize")->getNumAttributes(), 0);
}

TEST_F (HostState, ChildrenAreFoundWhateverTheirLetterCase)
{
    auto xml = xmlOf (save (source));
    ASSERT_NE (xml, nullptr);
    xml->getChildByName ("EditorSize")->setTagName ("editorsize");
    xml->getChildByName ("ChordStates")->setTagName ("CHORDSTATES");

    OrlindelAudioProcessor restored;
    restore (restored, blockFromXml (*xml));

    EXPECT_EQ (static_cast<int> (restored.editorSize["editorWidth"]), 912);
    EXPECT_EQ (static_cast<int> (restored.chordStates.getNumChildren()), 9);
    EXPECT_EQ (static_cast<int> (slot (restored, 1)["Pitch2"]), 7);

    // The next block has them once each, under their own names, last.
    const auto next = xmlOf (save (restored));
    ASSERT_NE (next, nullptr);
    const auto count = next->getNumChildElements();
    EXPECT_EQ (count, virelune::params::id::all().size() + 2);
    EXPECT_EQ (next->getChildElement (count - 2)->getTagName(), "EditorSize");
    EXPECT_EQ (next->getChildElement (count - 1)->getTagName(), "ChordStates");
}

TEST_F (HostState, MissingChildrenLeaveTheirPartAsItWas)
{
    auto xml = xmlOf (save (source));
    ASSERT_NE (xml, nullptr);
    xml->removeChildElement (xml->getChildByName ("EditorSize"), true);
    xml->removeChildElement (xml->getChildByName ("ChordStates"), true);

    OrlindelAudioProcessor target;
    fillSlot (target, 6);
    target.editorSize.setProperty ("editorWidth", 750, nullptr);
    target.editorSize.setProperty ("editorHeight", 500, nullptr);
    const auto chordMemory = xmlText (target.chordStates);

    restore (target, blockFromXml (*xml));

    EXPECT_EQ (parameterValues (target), parameterValues (source));
    EXPECT_EQ (static_cast<int> (target.editorSize["editorWidth"]), 750);
    EXPECT_EQ (static_cast<int> (target.editorSize["editorHeight"]), 500);
    EXPECT_EQ (xmlText (target.chordStates), chordMemory);
    EXPECT_EQ (target.currentChord, 3);
}

TEST_F (HostState, RootOfAnotherNameIsAccepted)
{
    auto xml = xmlOf (save (source));
    ASSERT_NE (xml, nullptr);
    xml->setTagName ("SomethingElse");

    OrlindelAudioProcessor restored;
    restore (restored, blockFromXml (*xml));
    EXPECT_EQ (parameterValues (restored), parameterValues (source));
    EXPECT_EQ (xmlText (restored.chordStates), xmlText (source.chordStates));
}

TEST_F (HostState, ValuesThatAreNotNumbersNeverReachAParameter)
{
    struct Case
    {
        const char* paramID;
        const char* value;
        float expected; // NAN: the parameter keeps its value
    };

    const auto keeps = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { "Feedback", "nan", keeps },
        { "DryGain", "inf", keeps },
        { "WetGain", "-inf", keeps },
        { "Color", "1e999", keeps },
        { "Pan3", "-1e999", keeps },
        { "Chord", "NaN", keeps },
        { "MidiMode", "INF", keeps },
        { "IndividualGain2", "1e30", 12.0f },
        { "IndividualGain3", "-1e300", -60.0f },
        { "Pitch6", "100", 24.0f },
        { "NoteNumber", "3", 24.0f },
        { "Fine5", "12.4", 12.0f },
    };

    auto xml = xmlOf (save (source));
    ASSERT_NE (xml, nullptr);

    for (const auto& c : cases)
        xml->getChildByAttribute ("id", c.paramID)->setAttribute ("value", c.value);

    // A slot holding values that are not numbers either.
    auto* chordThree = xml->getChildByName ("ChordStates")->getChildByName ("Chord3");
    chordThree->setAttribute ("Pitch1", "nan");
    chordThree->setAttribute ("Pan1", "inf");

    OrlindelAudioProcessor target;
    makeDistinct (target);
    set (target, "Chord", 4.0f);
    const auto before = parameterValues (target);

    restore (target, blockFromXml (*xml));

    for (const auto& [paramID, value] : parameterValues (target))
        ASSERT_TRUE (std::isfinite (value)) << paramID;

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (raw (target, c.paramID), std::isnan (c.expected) ? before.at (c.paramID) : c.expected) << c.paramID;

    EXPECT_EQ (target.currentChord, 4);

    // Recalling the slot keeps the values that are not numbers out as well.
    set (target, "MidiMode", 0.0f);
    set (target, "Pitch1", 9.0f);
    set (target, "Pan1", -0.5f);
    set (target, "Chord", 3.0f);
    EXPECT_EQ (raw (target, "Pitch1"), 9.0f);
    EXPECT_FLOAT_EQ (raw (target, "Pan1"), -0.5f);
}

TEST_F (HostState, ReferencesRestoreAsWrittenAlsoAfterTheNextSave)
{
    // The five named entities and numeric references in decimal and hex, in attributes and in
    // text: what the check passes, JUCE's reader reads the same way.
    const auto name = juce::String ("a&b <c> \"d\" 'e' ") + juce::String::charToString (0x263a) + "\t\n";
    const std::string text = "<Parameters presetName=\"a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos; &#9786;&#x9;&#10;\" version=\"1.0.0\">"
                             "x &amp; y<PARAM id=\"Pitch7\" value=\"&#x33;\"/></Parameters>";

    OrlindelAudioProcessor restored;
    restore (restored, blockFromText (text));
    EXPECT_EQ (restored.apvts.state["presetName"].toString(), name);
    EXPECT_EQ (raw (restored, "Pitch7"), 3.0f);

    OrlindelAudioProcessor again;
    restore (again, save (restored));
    EXPECT_EQ (again.apvts.state["presetName"].toString(), name);
    EXPECT_EQ (raw (again, "Pitch7"), 3.0f);
}

TEST_F (HostState, RestoreResizesAnOpenEditor)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "opening an editor needs a display (run under xvfb-run)";

    auto xml = xmlOf (save (source));
    ASSERT_NE (xml, nullptr);

    // Restored with no editor open: the next editor opens at the restored size.
    OrlindelAudioProcessor target;
    restore (target, blockFromXml (*xml));
    std::unique_ptr<juce::AudioProcessorEditor> editor (target.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 912);
    EXPECT_EQ (editor->getHeight(), 608);

    // Restored with the editor open: it takes the restored size.
    editor->setSize (600, 400);
    restore (target, blockFromXml (*xml));
    EXPECT_EQ (editor->getWidth(), 912);
    EXPECT_EQ (editor->getHeight(), 608);

    // No EditorSize child: the editor and the tree stay as they are.
    auto withoutSize = juce::XmlElement (*xml);
    withoutSize.removeChildElement (withoutSize.getChildByName ("EditorSize"), true);
    editor->setSize (660, 440);
    target.editorSize.setProperty ("editorWidth", 660, nullptr);
    target.editorSize.setProperty ("editorHeight", 440, nullptr);
    restore (target, blockFromXml (withoutSize));
    EXPECT_EQ (editor->getWidth(), 660);
    EXPECT_EQ (editor->getHeight(), 440);

    // EditorSize without a width: the width stays, the height follows the block.
    auto withoutWidth = juce::XmlElement (*xml);
    withoutWidth.getChildByName ("EditorSize")->removeAttribute ("editorWidth");
    restore (target, blockFromXml (withoutWidth));
    EXPECT_EQ (editor->getWidth(), 660);
    EXPECT_EQ (editor->getHeight(), 608);

    // The size of the open editor is what the next block holds.
    editor->setSize (720, 480);
    const auto saved = xmlOf (save (target));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getChildByName ("EditorSize")->getIntAttribute ("editorWidth"), 720);
    EXPECT_EQ (saved->getChildByName ("EditorSize")->getIntAttribute ("editorHeight"), 480);
}

TEST_F (HostState, ARestoreOnAHostThreadResizesTheOpenEditorOnTheMessageThread)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "opening an editor needs a display (run under xvfb-run)";

    const auto block = save (source); // an editor size of 912 x 608
    OrlindelAudioProcessor target;
    std::unique_ptr<juce::AudioProcessorEditor> editor (target.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setSize (600, 400);

    std::thread host ([&] { restore (target, block); });
    host.join();

    // A component is only ever sized on the message thread: the host thread left the editor as
    // it was, the stored size is already the block's, and the editor takes it on the next turn.
    EXPECT_EQ (editor->getBounds().getWidth(), 600);
    EXPECT_EQ (target.getEditorSize ({}), juce::Point<int> (912, 608));
    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 912 && editor->getHeight() == 608; }))
        << editor->getWidth() << "x" << editor->getHeight();
}

TEST_F (HostState, NothingButParametersStaysInTheParameterTree)
{
    // A block as a host keeps it, with a crafted child of another type that names a parameter
    // with id and value, inside the root and inside the two trees that are not parameters.
    auto xml = xmlOf (save (source));
    ASSERT_NE (xml, nullptr);
    auto* crafted = xml->createNewChildElement ("Other");
    crafted->setAttribute ("id", "Feedback");
    crafted->setAttribute ("value", 0.125);
    xml->getChildByName ("EditorSize")->setAttribute ("id", "WetGain");
    xml->getChildByName ("EditorSize")->setAttribute ("value", 3.0);
    auto* unknown = xml->createNewChildElement ("PARAM");
    unknown->setAttribute ("id", "NotAParameter");
    unknown->setAttribute ("value", 1.0);

    OrlindelAudioProcessor target;
    restore (target, blockFromXml (*xml));
    restore (target, save (target)); // and once more from its own block

    EXPECT_EQ (parameterValues (target), parameterValues (source));

    const auto& tree = target.apvts.state;
    EXPECT_EQ (tree.getNumChildren(), virelune::params::id::all().size());

    for (const auto& child : tree)
    {
        EXPECT_EQ (child.getType().toString(), "PARAM");
        EXPECT_NE (virelune::params::id::all().indexOf (child["id"].toString()), -1) << child["id"].toString();
    }

    // The editor size and the chord memory are where they belong, and only there.
    EXPECT_EQ (static_cast<int> (target.editorSize["editorWidth"]), 912);
    EXPECT_EQ (xmlText (target.chordStates), xmlText (source.chordStates));
}

TEST_F (HostState, EveryParameterHoldsExactlyTheSavedValue)
{
    // Raw values between the steps, as a host's generic control or a validator sets them: the
    // parameter state calls such a value equal to the snapped one it saved and would skip it.
    struct Case
    {
        const char* paramID;
        float rawBefore; // normalised, set before the save
        float rawAfter;  // normalised, set between save and restore
    };

    const Case cases[] = {
        { "Enabled3", 0.155f, 0.4f },   // off
        { "SquareMode", 0.7f, 0.9f },   // on
        { "Fine2", 0.3333f, 0.33331f }, // between two steps
        { "Chord", 0.43f, 0.44f },      // chord 4
        { "Pan1", 0.50501f, 0.50502f }, // within one step
    };

    OrlindelAudioProcessor p;

    for (const auto& c : cases)
        parameter (p, c.paramID).setValueNotifyingHost (c.rawBefore);

    const auto block = save (p);

    for (const auto& c : cases)
        parameter (p, c.paramID).setValueNotifyingHost (c.rawAfter);

    restore (p, block);

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);

    for (const auto& c : cases)
    {
        auto& param = parameter (p, c.paramID);
        const auto saved = static_cast<float> (xml->getChildByAttribute ("id", c.paramID)->getDoubleAttribute ("value"));
        EXPECT_EQ (param.getValue(), param.convertTo0to1 (saved)) << c.paramID;
        EXPECT_EQ (raw (p, c.paramID), saved) << c.paramID;
    }
}

TEST_F (HostState, RestoredEditorSizesAreBroughtWithinTheEditorsLimits)
{
    struct Case
    {
        juce::var width, height;
        int expectedWidth, expectedHeight;
    };

    const Case cases[] = {
        { 912, 608, 912, 608 },
        { 0, 0, 300, 200 },
        { -640, -1, 300, 200 },
        { 30000, 20000, 3840, 2160 },
        { 100000, 100000, 3840, 2160 },
        { "wide", "1e12", 300, 200 }, // text converts as juce::var does: "1e12" reads as 1
        { 299, 2161, 300, 2160 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width.toString() + " x " + c.height.toString());
        auto xml = xmlOf (save (source));
        ASSERT_NE (xml, nullptr);
        xml->getChildByName ("EditorSize")->setAttribute ("editorWidth", c.width.toString());
        xml->getChildByName ("EditorSize")->setAttribute ("editorHeight", c.height.toString());

        OrlindelAudioProcessor target;
        restore (target, blockFromXml (*xml));

        EXPECT_EQ (static_cast<int> (target.editorSize["editorWidth"]), c.expectedWidth);
        EXPECT_EQ (static_cast<int> (target.editorSize["editorHeight"]), c.expectedHeight);
        EXPECT_EQ (target.getEditorSize ({ 600, 400 }), juce::Point<int> (c.expectedWidth, c.expectedHeight));
    }
}

TEST (HostStateBytes, BlocksWrittenBeforeRestoreAndSaveToTheSameBytes)
{
    // Blocks of real instances as the plug-in wrote them (the state fuzzer's seeds, written before
    // the Engine parameter existed): restored into a new instance and saved again, they come back
    // byte for byte, with Engine (as Classic) and the parameters appended after it (Tuning as
    // Equal) added, each at the value that a state without it loads as.
    for (const auto* name : { "01-new-instance.block", "02-midi-mode-chord-3-edited.block" })
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock written;
        ASSERT_TRUE (juce::File (VIRELUNE_SOURCE_DIR "/fuzz/corpus/state").getChildFile (name).loadFileAsData (written));

        OrlindelAudioProcessor restored;
        restore (restored, written);
        const auto again = save (restored);

        auto xml = xmlOf (again);
        ASSERT_NE (xml, nullptr);
        for (int r = virelune::params::row ("Engine"); r < virelune::params::numRows; ++r)
        {
            const auto& appended = virelune::params::table[static_cast<size_t> (r)];
            auto* added = xml->getChildByAttribute ("id", appended.id);
            ASSERT_NE (added, nullptr) << appended.id;
            EXPECT_EQ (added->getDoubleAttribute ("value", -1.0), static_cast<double> (appended.whenAbsent)) << appended.id;
            xml->removeChildElement (added, true);
        }

        EXPECT_EQ (xml->getChildByName ("Scala"), nullptr);
        EXPECT_EQ (blockFromXml (*xml), written);
    }
}

TEST (HostStateBytes, TextJucesWriterRefersToByNumberReadsBack)
{
    // The writer refers to control characters and to everything beyond ASCII by number ("&#1;");
    // the reader must take its own blocks back (a state fuzzer finding).
    const auto name = juce::String ("a") + juce::String::charToString (1) + juce::String::charToString (0x1f)
        + juce::String::charToString (0x7f) + juce::String::charToString (0x10ffff) + "\r\t";

    OrlindelAudioProcessor source;
    source.apvts.state.setProperty ("presetName", name, nullptr);
    statetest::set (source, "Feedback", 0.25f);

    OrlindelAudioProcessor restored;
    restore (restored, save (source));
    EXPECT_EQ (restored.apvts.state["presetName"].toString(), name);
    EXPECT_FLOAT_EQ (raw (restored, "Feedback"), 0.25f);
}
