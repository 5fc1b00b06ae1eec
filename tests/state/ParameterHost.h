#pragma once

// The plug-in's parameters without the plug-in: a bare processor holding a parameter state with the
// same layout, for the units that work on parameters (chord memory, state codec, parameter tree).
#include "PluginProcessor.h"

namespace statetest
{
class ParameterHost : public juce::AudioProcessor
{
public:
    ParameterHost() : apvts (*this, nullptr, "Parameters", OrlindelAudioProcessor::createParameterLayout()) {}

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    /** Sets a parameter in its own units the way a control or the host does. */
    void set (const juce::String& paramID, float value)
    {
        auto* parameter = apvts.getParameter (paramID);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float raw (const juce::String& paramID) const { return apvts.getRawParameterValue (paramID)->load(); }

    juce::AudioProcessorValueTreeState apvts;
};

/** A chord memory on a ParameterHost, listening to Chord and MidiMode as the processor does. */
struct ChordMemoryRig : juce::AudioProcessorValueTreeState::Listener
{
    ChordMemoryRig()
    {
        memory.fill();
        host.apvts.addParameterListener (ParameterIDs::chord, this);
        host.apvts.addParameterListener (ParameterIDs::midiMode, this);
    }

    ~ChordMemoryRig() override
    {
        host.apvts.removeParameterListener (ParameterIDs::chord, this);
        host.apvts.removeParameterListener (ParameterIDs::midiMode, this);
    }

    void parameterChanged (const juce::String& paramID, float value) override { memory.parameterChanged (paramID, value); }

    juce::ValueTree slot (int n) const { return slots.getChildWithName ("Chord" + juce::String (n)); }

    ParameterHost host;
    juce::ValueTree slots { "ChordStates" };
    int currentChord = 1;
    ChordMemory memory { host.apvts, slots, currentChord };
};
} // namespace statetest
