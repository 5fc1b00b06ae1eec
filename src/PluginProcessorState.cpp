// The chord memory's reactions and the host state block.
#include "PluginProcessor.h"

void OrlindelAudioProcessor::storeChordValues (int) {}

void OrlindelAudioProcessor::parameterChanged (const juce::String&, float) {}

void OrlindelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    std::unique_ptr<juce::XmlElement> xml (state.createXml());
    copyXmlToBinary (*xml, destData);
}

void OrlindelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        apvts.replaceState (juce::ValueTree::fromXml (*xml));
}
