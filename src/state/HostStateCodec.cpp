/*
 * Converts between the host's byte block and separate trees for parameters, editor size, chord
 * slots and tuning. Reading checks the header, passes the text through SafeXmlReader, then splits
 * the root's children into one tree each. Writing goes the other way, joining the trees under the
 * parameter root. No state is kept between calls, and applying the trees read is left to the
 * caller.
 */
#include "HostStateCodec.h"

#include "EditorSizeLimits.h"
#include "ParameterTree.h"
#include "SafeXmlReader.h"

namespace virelune::state::HostStateCodec
{
namespace
{
constexpr juce::uint32 magicNumber = 0x21324356;

const juce::Identifier editorSizeType ("EditorSize");
const juce::Identifier chordStatesType ("ChordStates");
const juce::Identifier scalaType ("Scala");
const juce::Identifier editorWidthProperty ("editorWidth");
const juce::Identifier editorHeightProperty ("editorHeight");

const juce::XmlElement* firstChildIgnoringCase (const juce::XmlElement& parent, const juce::Identifier& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name.toString()))
            return child;

    return nullptr;
}

/** A tree of the given type holding the properties and children of the element. */
juce::ValueTree treeFromXml (const juce::XmlElement& xml, const juce::Identifier& type)
{
    // The new tree takes the given type, not the element's tag, so a child found as "editorsize"
    // still becomes an EditorSize tree.
    juce::ValueTree tree (type);
    tree.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (xml), nullptr);
    return tree;
}

// A width of 30000 becomes 3840 and one of 0 becomes 300; a missing property stays missing.
void clampEditorSize (juce::ValueTree& size)
{
    if (size.hasProperty (editorWidthProperty))
        size.setProperty (editorWidthProperty, EditorSizeLimits::clampWidth (static_cast<int> (size[editorWidthProperty])), nullptr);

    if (size.hasProperty (editorHeightProperty))
        size.setProperty (editorHeightProperty, EditorSizeLimits::clampHeight (static_cast<int> (size[editorHeightProperty])), nullptr);
}
} // namespace

std::optional<Contents> read (const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& parameters)
{
    // The size test must come before the magic number is read, as that read needs four bytes.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicNumber)
        return std::nullopt;

    // A length field above 2^31 - 1 turns negative in this cast and is refused below.
    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (length <= 0)
        return std::nullopt;

    // A length field of 500 in a block of 100 bytes gives 92, so the parser never reads past the
    // block.
    const auto textLength = static_cast<size_t> (juce::jmin (sizeInBytes - 8, length));
    const auto xml = SafeXmlReader::parse (juce::addBytesToPointer (data, 8), textLength);

    if (xml == nullptr)
        return std::nullopt;

    Contents contents;
    contents.parameters = ParameterTree::fromXml (*xml, parameters);

    if (auto* size = firstChildIgnoringCase (*xml, editorSizeType))
    {
        contents.editorSize = treeFromXml (*size, editorSizeType);
        clampEditorSize (contents.editorSize);
    }

    if (auto* chords = firstChildIgnoringCase (*xml, chordStatesType))
        contents.chordStates = treeFromXml (*chords, chordStatesType);

    if (auto* scala = firstChildIgnoringCase (*xml, scalaType))
        contents.scala = treeFromXml (*scala, scalaType);

    return contents;
}

void write (const juce::ValueTree& parameters, const juce::ValueTree& editorSize, const juce::ValueTree& chordStates,
            const juce::ValueTree& scala, juce::MemoryBlock& destination)
{
    auto xml = parameters.createXml();

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        // Taken before the removal, which deletes the child and its link to the next one.
        auto* next = child->getNextElement();

        if (child->getTagName().equalsIgnoreCase (editorSizeType.toString())
            || child->getTagName().equalsIgnoreCase (chordStatesType.toString())
            || child->getTagName().equalsIgnoreCase (scalaType.toString()))
            xml->removeChildElement (child, true);

        child = next;
    }

    // The root element takes ownership of each released child.
    xml->addChildElement (editorSize.createXml().release());
    xml->addChildElement (chordStates.createXml().release());

    if (scala.isValid())
        xml->addChildElement (scala.createXml().release());

    juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}
} // namespace virelune::state::HostStateCodec
