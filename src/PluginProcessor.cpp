/*
 * Builds the plug-in processor, tears it down and answers the host's fixed questions about MIDI,
 * programs and bus layouts. Construction first creates the parameter tree, then takes the selected
 * chord from it, fills the chord memory, registers for two parameters and finally creates the
 * preset store on that prepared state. Destruction undoes the registrations before the store goes.
 */
#include "PluginProcessor.h"

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout OrlindelAudioProcessor::createParameterLayout()
{
    return virelune::params::createLayout();
}

//==============================================================================
OrlindelAudioProcessor::OrlindelAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Parameters", createParameterLayout())
{
    namespace id = virelune::params::id;

    {
        // Listeners hear later changes only, so the starting chord is read here; the raw value is
        // a float in the parameter's own range, so 3.0 becomes 3.
        const juce::ScopedLock sl (getStateLock());
        currentChord = static_cast<int> (apvts.getRawParameterValue (id::chord)->load());
    }

    chordMemory.fill();

    apvts.addParameterListener (id::chord, this);
    apvts.addParameterListener (id::midiMode, this);

    // The null undo manager keeps these two writes out of any undo history.
    apvts.state.setProperty ("presetName", juce::String(), nullptr);
    apvts.state.setProperty ("version", JucePlugin_VersionString, nullptr);

    presetManager = createPresetManager (PresetManager::defaultDirectory);
}

OrlindelAudioProcessor::~OrlindelAudioProcessor()
{
    // Each removal matches a registration in the constructor; without them a parameter change
    // could call into a processor already being destroyed.
    apvts.removeParameterListener (virelune::params::id::chord, this);
    apvts.removeParameterListener (virelune::params::id::midiMode, this);

    // The preset manager goes first; the remaining members follow in reverse declaration order.
    presetManager.reset();
}

std::unique_ptr<PresetManager> OrlindelAudioProcessor::createPresetManager (const juce::File& folder)
{
    // The store works on this processor's own tree, chord states and lock, so the caller that owns
    // it must release it before the processor.
    auto store = std::make_unique<PresetManager> (apvts, chordStates, folder, getStateLock());
    store->setTuningState (&tuning);
    return store;
}

//==============================================================================
const juce::String OrlindelAudioProcessor::getName() const { return JucePlugin_Name; }

void OrlindelAudioProcessor::releaseResources() {}

bool OrlindelAudioProcessor::acceptsMidi() const { return true; }
bool OrlindelAudioProcessor::producesMidi() const { return false; }
bool OrlindelAudioProcessor::isMidiEffect() const { return false; }

bool OrlindelAudioProcessor::hasEditor() const { return true; }

int OrlindelAudioProcessor::getNumPrograms() { return 1; }
int OrlindelAudioProcessor::getCurrentProgram() { return 0; }
void OrlindelAudioProcessor::setCurrentProgram (int) {}
// VST3 hosts list the one program and expect it to have a name; there is no other.
const juce::String OrlindelAudioProcessor::getProgramName (int index) { return index == 0 ? juce::String ("Default") : juce::String(); }
void OrlindelAudioProcessor::changeProgramName (int, const juce::String&) {}

bool OrlindelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    // Mono to mono and stereo to stereo pass; mono to stereo is refused, as is a disabled input,
    // whose empty set matches neither output.
    return in == out;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrlindelAudioProcessor();
}
