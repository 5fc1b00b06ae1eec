// The host state codec on its own: bytes to trees and back, on a bare parameter state.
#include "state/HostStateCodec.h"
#include "ParameterHost.h"
#include "StateTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Decodes against the host's live parameter state, which tells the codec which IDs exist and what
// to fall back to. The result is optional, so each test asserts that it has a value before
// reaching into it.
std::optional<virelune::state::HostStateCodec::Contents> read (const juce::MemoryBlock& block, const statetest::ParameterHost& host)
{
    return virelune::state::HostStateCodec::read (block.getData(), static_cast<int> (block.getSize()), host.apvts);
}
} // namespace

// The block is decoded twice: by JUCE's own XML reader, to see the order of the children as
// written, then by the codec, to see that it sorts them into separate trees.
TEST (HostStateCodec, WritesTheParameterTreeThenTheEditorSizeThenTheChordMemoryAndReadsThemApart)
{
    statetest::ParameterHost host;
    // A deep copy, so the children appended below never reach the host's own state.
    auto parameters = host.apvts.copyState();
    parameters.setProperty ("presetName", "P", nullptr);

    // Copies of the other two trees that a parameter tree may carry go; the current ones come last.
    parameters.appendChild (juce::ValueTree ("editorSIZE").setProperty ("editorWidth", 1, nullptr), nullptr);
    // Left empty, while the current tree holds Pitch1 = 3, so the last check can tell which of the
    // two was written.
    parameters.appendChild (juce::ValueTree ("ChordStates"), nullptr);

    juce::ValueTree editorSize ("EditorSize");
    editorSize.setProperty ("editorWidth", 900, nullptr).setProperty ("editorHeight", 600, nullptr);
    juce::ValueTree chords ("ChordStates");
    chords.appendChild (juce::ValueTree ("Chord1").setProperty ("Pitch1", 3, nullptr), nullptr);

    juce::MemoryBlock block;
    virelune::state::HostStateCodec::write (parameters, editorSize, chords, {}, block);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (xml, nullptr);
    const auto count = xml->getNumChildElements();
    // Had the two older copies stayed, the count would be the parameters plus 4. This is an
    // assertion because the next lines index back from count.
    ASSERT_EQ (count, host.getParameters().size() + 2);
    EXPECT_EQ (xml->getChildElement (count - 2)->getTagName(), "EditorSize");
    EXPECT_EQ (xml->getChildElement (count - 1)->getTagName(), "ChordStates");

    const auto contents = read (block, host);
    ASSERT_TRUE (contents.has_value());
    EXPECT_EQ (contents->parameters["presetName"].toString(), "P");
    EXPECT_EQ (contents->parameters.getNumChildren(), host.getParameters().size());

    for (const auto& child : contents->parameters)
        EXPECT_TRUE (child.hasType ("PARAM"));

    // juce::var compares the text "900" equal to the number 900, so this holds whichever form the
    // reader leaves the attributes in.
    EXPECT_TRUE (contents->editorSize.isEquivalentTo (juce::ValueTree ("EditorSize").setProperty ("editorWidth", 900, nullptr).setProperty ("editorHeight", 600, nullptr)));
    EXPECT_EQ (static_cast<int> (contents->chordStates.getChildWithName ("Chord1")["Pitch1"]), 3);
}

TEST (HostStateCodec, ReadKeepsOneParamPerParameterWithAFiniteValue)
{
    statetest::ParameterHost host;
    // The value that Feedback must fall back to when the block gives "inf".
    host.set ("Feedback", 0.75f);

    const auto contents = read (statetest::blockFromText ("<Parameters>"
                                                          "<PARAM id=\"Pitch1\" value=\"3\"/>"
                                                          "<PARAM id=\"Pitch1\" value=\"5\"/>" // the last one counts
                                                          "<PARAM id=\"Fine1\" value=\"7\"/>"
                                                          "<PARAM id=\"Fine1\" value=\"nan\"/>"     // the last finite one
                                                          "<PARAM id=\"Feedback\" value=\"inf\"/>"  // the current value
                                                          "<PARAM id=\"WetGain\" value=\"1e300\"/>" // the range's end
                                                          "<PARAM id=\"Pitch6\" value=\"0.3\"/>"    // as the parameter holds it
                                                          "<PARAM id=\"Color\" value=\"0.75\"/>"    // as it is
                                                          "<PARAM id=\"NoSuchParameter\" value=\"1\"/>"
                                                          "<Other id=\"Color\" value=\"0.9\"/>" // not a PARAM
                                                          "</Parameters>"),
                                host);
    ASSERT_TRUE (contents.has_value());
    // With no such child in the block the tree is invalid, which a caller can tell from one that
    // is present but empty.
    EXPECT_FALSE (contents->editorSize.isValid());
    EXPECT_FALSE (contents->chordStates.isValid());

    const auto& tree = contents->parameters;
    // Ten elements, less two duplicates, the unknown ID and the one that is not a PARAM.
    // Parameters the block doesn't name are not filled in.
    EXPECT_EQ (tree.getNumChildren(), 6);

    // Returns the var unconverted so the text form of Color stays visible. A missing ID would
    // convert to 0, so Pitch6's 0 below relies on the count above.
    auto valueOf = [&] (const char* paramID) { return tree.getChildWithProperty ("id", paramID)["value"]; };
    EXPECT_EQ (static_cast<double> (valueOf ("Pitch1")), 5.0);
    EXPECT_EQ (static_cast<double> (valueOf ("Fine1")), 7.0);
    EXPECT_FLOAT_EQ (static_cast<float> (static_cast<double> (valueOf ("Feedback"))), 0.75f);
    // 1e300 is finite as a double though beyond a float's range, so it is limited to 12 instead of
    // being dropped like "inf".
    EXPECT_EQ (static_cast<double> (valueOf ("WetGain")), 12.0);
    EXPECT_EQ (static_cast<double> (valueOf ("Pitch6")), 0.0);
    EXPECT_TRUE (valueOf ("Color").isString()) << "a value the parameter holds as it is stays as written";
    EXPECT_EQ (valueOf ("Color").toString(), "0.75");
}
