#pragma once

#include "state/ChordCapture.h"
#include "state/ChordMemory.h"
#include "state/TuningState.h"
#include "editor/LiveStrings.h"
#include "params/ParameterIDs.h"
#include "params/Parameters.h"
#include "PresetManager.h"
#include "dsp/Memo.h"
#include "dsp/OutputLimiter.h"
#include "dsp/StringBank.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The processor the host creates for each instance of the plug-in. */
class OrlindelAudioProcessor : public juce::AudioProcessor,
                               public juce::AudioProcessorValueTreeState::Listener
{
public:
    OrlindelAudioProcessor();
    ~OrlindelAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    /** Defined beside the editor (PluginEditor.cpp): the processor's own code never names the
        editor's class, so only the editor depends on the other. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The lock that every thread but the audio thread holds while it reads or writes
        chordStates, currentChord or editorSize (the audio thread never touches them). */
    juce::CriticalSection& getStateLock() const noexcept { return chordMemory.getLock(); }

    /** The editor's size as stored (within EditorSizeLimits), or the given size for a dimension
        not stored yet. Takes the state lock. */
    juce::Point<int> getEditorSize (juce::Point<int> whenNotStored) const;

    /** Stores the editor's size (the editor calls it on every layout, so the stored size is the
        open editor's). Takes the state lock. */
    void setEditorSize (int width, int height);

    /** Tells its listeners (the open editor) that a state restore has brought a stored editor
        size: at once when the restore ran on the message thread, else soon after on it. */
    juce::ChangeBroadcaster editorSizeRestored;

    /** A preset store on the given folder that keeps the threading rule of getStateLock (the
        processor's own store uses PresetManager::defaultDirectory). */
    std::unique_ptr<PresetManager> createPresetManager (const juce::File& folder);

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;
    juce::ValueTree editorSize { "EditorSize" };

    /** The string bank, read only: its delay lines, write positions and held notes. */
    const virelune::dsp::StringBank& stringBank() const noexcept { return bank; }

    // The chord memory: slots Chord1..Chord9.
    juce::ValueTree chordStates { "ChordStates" };
    int currentChord = 1;

    /** The Scala scale the "Scala" tuning plays (TuningState.h): saved in the state block and in
        presets, its key table taken by the audio thread at each block. */
    virelune::state::TuningState tuning;

    std::unique_ptr<PresetManager> presetManager;

    /** What the strings do, for the editor's meters (LiveStrings.h). */
    virelune::editor::LiveStrings liveStrings;

private:
    /** The raw values of every parameter, looked up once at construction, so that the audio path
        never looks a parameter up by name. */
    virelune::params::Values params { apvts };

    // Sound engine (PluginProcessorAudio.cpp): the bank's storage is sized in prepareToPlay, so
    // processBlock never allocates.

    /** Publishes a string's delay through DelaySamples, with host notification, and reads the
        parameter back: its range clamps the delay to 1..40000. */
    class DelayParameterLink final : public virelune::dsp::DelayPublisher
    {
    public:
        explicit DelayParameterLink (const virelune::params::Values& values) noexcept : params (values) {}
        float publishDelay (int stringIndex, int delay) override;

    private:
        const virelune::params::Values& params;
        std::array<virelune::dsp::Memo<float, int>, virelune::params::id::numStrings> normalisedMemos;
    };

    /** The block's settings, each value checked as the parameter table says. In MIDI mode only
        the first `midiStrings` strings are read (the others cannot play); the tail asks for all. */
    virelune::dsp::BankSettings readBankSettings (int midiStrings = virelune::params::numStrings) const noexcept;

    virelune::dsp::StringBank bank;
    virelune::dsp::OutputLimiter limiter; // after the mix, both engines
    bool limiterSettles = true;           // prepared: the first block's engine and switch apply at once
    DelayParameterLink delayLink { params };
    std::atomic<double> preparedRate { 0.0 }; // for the tail, which hosts ask for on threads of their own

    // Chord memory and host state (PluginProcessorState.cpp). The chord memory's lock guards
    // chordStates, currentChord and editorSize; see ChordMemory.h for which thread may do what.
    virelune::state::ChordMemory chordMemory { apvts, chordStates, currentChord }; // its catch-up timer stops before anything above it goes

public:
    /** The chord capture from the keyboard (ChordCapture.h), into the chord memory: after it, so
        that the capture's timer stops first. */
    virelune::state::ChordCapture chordCapture { chordMemory, apvts };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrlindelAudioProcessor)
};
