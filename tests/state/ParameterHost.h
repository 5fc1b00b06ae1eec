#pragma once

// The plug-in's parameters without the plug-in: a bare processor holding a parameter state with the
// same layout, for the units that work on parameters (chord memory, state codec, parameter tree).
#include "BareProcessor.h"
#include "PluginProcessor.h"

namespace statetest
{
class ParameterHost : public testing_support::BareProcessor
{
public:
    ParameterHost() : apvts (*this, nullptr, "Parameters", OrlindelAudioProcessor::createParameterLayout()) {}

    const juce::String getName() const override { return "ParameterHost"; }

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
        host.apvts.addParameterListener (virelune::params::id::chord, this);
        host.apvts.addParameterListener (virelune::params::id::midiMode, this);
    }

    ~ChordMemoryRig() override
    {
        host.apvts.removeParameterListener (virelune::params::id::chord, this);
        host.apvts.removeParameterListener (virelune::params::id::midiMode, this);
    }

    void parameterChanged (const juce::String& paramID, float value) override { memory.parameterChanged (paramID, value); }

    juce::ValueTree slot (int n) const { return slots.getChildWithName ("Chord" + juce::String (n)); }

    ParameterHost host;
    juce::ValueTree slots { "ChordStates" };
    int currentChord = 1;
    virelune::state::ChordMemory memory { host.apvts, slots, currentChord };
};
} // namespace statetest
