// The audio path: preparing the string bank and processing blocks.
#include "PluginProcessor.h"

void OrlindelAudioProcessor::prepareToPlay (double, int) {}

void OrlindelAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
}
