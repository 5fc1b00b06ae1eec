/*
 * Carries a preset from disk into a hosted plug-in by one of two routes. makeStateBlock() merges
 * the parameter and chord files into one binary block, which applyPreset() first tries to splice
 * into the state the instance reports. When that state lacks the expected VST3 layout, the
 * parameters are set one at a time instead.
 */
#include "HostedPreset.h"

#include "HostedPlugin.h"

#include <cmath>

namespace hosting
{
namespace
{
constexpr juce::uint32 stateBlockMagic = 0x21324356; // "VC2!", the plug-in's state block header

// Null stands for a missing file as well as for malformed XML.
std::unique_ptr<juce::XmlElement> readXml (const juce::File& file)
{
    if (! file.existsAsFile())
        return nullptr;

    return juce::XmlDocument (file.loadFileAsString()).getDocumentElement();
}

/** The size of the plug-in's block at the start of a component state, or 0 when it does not
    start with one. What follows it is the wrapper's own data. */
size_t pluginBlockSize (const juce::MemoryBlock& data)
{
    // JUCE's block is a 4-byte magic, a 4-byte little-endian text length, the text and a closing
    // zero, so 9 bytes is the least.
    if (data.getSize() < 9)
        return 0;

    const auto* bytes = static_cast<const juce::uint8*> (data.getData());

    if (juce::ByteOrder::littleEndianInt (bytes) != stateBlockMagic)
        return 0;

    // A text length of 100 gives 8 + 100 + 1 = 109 bytes. A block claiming more than the data
    // holds counts as none.
    const auto size = 8 + static_cast<size_t> (juce::ByteOrder::littleEndianInt (bytes + 4)) + 1;
    return size <= data.getSize() ? size : 0;
}

// Every false return comes before setStateInformation(), so the instance still has its old state
// when the caller falls back.
bool applyThroughVst3State (juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginBlock)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);

    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));

    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
        return false;

    auto* component = xml->getChildByName ("IComponent");

    if (component == nullptr)
        return false;

    juce::MemoryBlock componentState;

    if (! componentState.fromBase64Encoding (component->getAllSubText()))
        return false;

    // Keep the wrapper's trailer (its bypass state) after the plug-in's block.
    juce::MemoryBlock updated (pluginBlock);
    // The trailer starts where the old block ended, whatever the new block's length: from 120 old
    // bytes with a 109-byte block, the last 11 are kept.
    const auto oldBlock = pluginBlockSize (componentState);

    if (oldBlock > 0)
        updated.append (static_cast<const char*> (componentState.getData()) + oldBlock, componentState.getSize() - oldBlock);

    // Adding text appends a child, so the old base64 has to go first or the two would be read back
    // joined.
    component->deleteAllTextElements();
    component->addTextElement (updated.toBase64Encoding());

    juce::MemoryBlock newState;
    juce::AudioProcessor::copyXmlToBinary (*xml, newState);
    instance.setStateInformation (newState.getData(), static_cast<int> (newState.getSize()));
    return true;
}

void applyParameters (juce::AudioPluginInstance& instance, const juce::XmlElement& root)
{
    auto apply = [&instance] (const juce::XmlElement& param) {
        const auto value = static_cast<float> (param.getDoubleAttribute ("value"));
        auto* parameter = findParameter (instance, param.getStringAttribute ("id"));

        if (parameter == nullptr || ! std::isfinite (value))
            return;

        // Booleans go straight to the ends of the range, independent of how the plug-in words on
        // and off.
        if (parameter->isBoolean())
            parameter->setValueNotifyingHost (value != 0.0f ? 1.0f : 0.0f);
        else
            (void) setPlainValue (*parameter, value);
    };

    // The outer loop follows this list, so Chord precedes MidiMode whatever their order in the
    // file.
    const juce::StringArray first { "Chord", "MidiMode" };

    for (const auto& parameterID : first)
        for (auto* param : root.getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == parameterID)
                apply (*param);

    for (auto* param : root.getChildWithTagNameIterator ("PARAM"))
        if (! first.contains (param->getStringAttribute ("id")))
            apply (*param);
}
} // namespace

juce::File productFolder()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    // An unset or relative XDG_DATA_HOME falls back to the default.
    const auto base = juce::File::isAbsolutePath (xdg) ? juce::File (xdg)
                                                       : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile ("Zelvane Audio").getChildFile ("Virelune");
}

juce::File findPresetFile (const juce::String& nameOrPath)
{
    const auto asPath = juce::File::getCurrentWorkingDirectory().getChildFile (nameOrPath);

    if (asPath.existsAsFile())
        return asPath;

    // "Pad" finds Pad.preset here, but a missing "Pad.chords" is not answered with its partner
    // file.
    if (asPath.withFileExtension ("preset").existsAsFile() && ! asPath.hasFileExtension ("chords"))
        return asPath.withFileExtension ("preset");

    if (nameOrPath.containsChar (juce::File::getSeparatorChar()))
        return asPath;

    // Appends the extension instead of replacing one, so "Pad 1.5" becomes "Pad 1.5.preset".
    return juce::File (productFolder().getFullPathName() + juce::File::getSeparatorString() + nameOrPath + ".preset");
}

bool makeStateBlock (const juce::File& presetFile, juce::MemoryBlock& block)
{
    auto root = readXml (presetFile);

    if (root == nullptr)
        return false;

    // Counts down because a removal shifts the later indexes. Chord memory inside the parameter
    // file is dropped even when no chord file replaces it.
    for (auto i = root->getNumChildElements(); --i >= 0;)
        if (root->getChildElement (i)->getTagName().equalsIgnoreCase ("ChordStates"))
            root->removeChildElement (root->getChildElement (i), true);

    if (auto chords = readXml (presetFile.withFileExtension ("chords")))
        root->addChildElement (chords.release());

    juce::AudioProcessor::copyXmlToBinary (*root, block);
    return true;
}

bool applyPreset (juce::AudioPluginInstance& instance, const juce::File& presetFile)
{
    juce::MemoryBlock block;

    if (! makeStateBlock (presetFile, block))
        return false;

    if (applyThroughVst3State (instance, block))
        return true;

    // Success here means the preset was read: parameters the instance lacks or refuses are passed
    // over.
    applyParameters (instance, *readXml (presetFile));
    return true;
}
} // namespace hosting
