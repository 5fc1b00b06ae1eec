#include "PluginProcessor.h"

#include "IntParameter.h"
#include "PluginEditor.h"

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using Group = juce::AudioProcessorParameterGroup;

juce::ParameterID pid (const juce::String& id)
{
    return { id, ParameterIDs::versionHint };
}

std::unique_ptr<juce::AudioParameterBool> boolParam (const juce::String& id, const juce::String& name, bool def)
{
    return std::make_unique<juce::AudioParameterBool> (pid (id), name, def);
}

std::unique_ptr<juce::AudioParameterInt> intParam (const juce::String& id, const juce::String& name, int lo, int hi, int def)
{
    return std::make_unique<IntParameter> (pid (id), name, lo, hi, def);
}

std::unique_ptr<juce::AudioParameterFloat> floatParam (const juce::String& id, const juce::String& name,
                                                       float lo, float hi, float step, float def)
{
    return std::make_unique<juce::AudioParameterFloat> (pid (id), name, juce::NormalisableRange<float> (lo, hi, step), def);
}
} // namespace

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout OrlindelAudioProcessor::createParameterLayout()
{
    namespace id = ParameterIDs;

    Layout layout;

    auto global = std::make_unique<Group> ("Global", "Global", "|");
    global->addChild (boolParam (id::midiMode, id::midiMode, false),
                      boolParam (id::on, id::on, true),
                      boolParam (id::squareMode, id::squareMode, false),
                      floatParam (id::feedback, id::feedback, 0.0f, 1.0f, 0.0001f, 0.5f),
                      floatParam (id::dryGain, id::dryGain, -60.0f, 12.0f, 0.1f, 0.0f),
                      floatParam (id::wetGain, id::wetGain, -60.0f, 12.0f, 0.1f, -15.0f),
                      floatParam (id::color, id::color, 0.5f, 1.0f, 0.0001f, 0.5f),
                      intParam (id::delaySamples, id::delaySamples, 1, 40000, 200),
                      intParam (id::chord, id::chord, 1, 8, 1));
    layout.add (std::move (global));

    auto local = std::make_unique<Group> ("Local", "Local", "|");
    local->addChild (intParam (id::noteNumber, id::noteNumber, 24, 72, 48));

    for (int n = 1; n <= id::numStrings; ++n)
    {
        const auto number = juce::String (n);
        local->addChild (boolParam (id::enabled + number, id::enabled + number, false),
                         intParam (id::fine + number, id::fine + number, -100, 100, 0),
                         floatParam (id::pan + number, juce::String (id::pan) + " " + number, -1.0f, 1.0f, 0.01f, 0.0f),
                         floatParam (id::individualGain + number, id::individualGain + number, -60.0f, 12.0f, 0.1f, 0.0f),
                         intParam (id::pitch + number, id::pitch + number, -24, 24, 0));
    }

    local->addChild (std::make_unique<juce::AudioParameterChoice> (pid (id::engine), id::engine,
                                                                   juce::StringArray (id::engineChoices.data(), static_cast<int> (id::engineChoices.size())), 0));
    layout.add (std::move (local));
    return layout;
}

//==============================================================================
OrlindelAudioProcessor::OrlindelAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Parameters", createParameterLayout())
{
    namespace id = ParameterIDs;

    {
        const juce::ScopedLock sl (getStateLock());
        currentChord = static_cast<int> (apvts.getRawParameterValue (id::chord)->load());
    }

    chordMemory.fill();

    apvts.addParameterListener (id::chord, this);
    apvts.addParameterListener (id::midiMode, this);

    apvts.state.setProperty ("presetName", juce::String(), nullptr);
    apvts.state.setProperty ("version", JucePlugin_VersionString, nullptr);

    presetManager = createPresetManager (PresetManager::defaultDirectory);

    // Raw values for the audio thread, looked up once.
    auto raw = [this] (const juce::String& paramID) { return apvts.getRawParameterValue (paramID); };
    params.midiMode = raw (id::midiMode);
    params.on = raw (id::on);
    params.squareMode = raw (id::squareMode);
    params.feedback = raw (id::feedback);
    params.dryGain = raw (id::dryGain);
    params.wetGain = raw (id::wetGain);
    params.color = raw (id::color);
    params.delaySamples = raw (id::delaySamples);
    params.noteNumber = raw (id::noteNumber);
    params.engine = raw (id::engine);
    params.delaySamplesParameter = apvts.getParameter (id::delaySamples);

    for (int n = 1; n <= id::numStrings; ++n)
    {
        auto& s = params.strings[static_cast<size_t> (n - 1)];
        s.enabled = raw (id::forString (id::enabled, n));
        s.fine = raw (id::forString (id::fine, n));
        s.pan = raw (id::forString (id::pan, n));
        s.individualGain = raw (id::forString (id::individualGain, n));
        s.pitch = raw (id::forString (id::pitch, n));
    }
}

OrlindelAudioProcessor::~OrlindelAudioProcessor()
{
    apvts.removeParameterListener (ParameterIDs::chord, this);
    apvts.removeParameterListener (ParameterIDs::midiMode, this);

    // The preset manager goes first; the remaining members follow in reverse declaration order.
    presetManager.reset();
}

//==============================================================================
const juce::String OrlindelAudioProcessor::getName() const { return JucePlugin_Name; }

void OrlindelAudioProcessor::releaseResources() {}

bool OrlindelAudioProcessor::acceptsMidi() const { return true; }
bool OrlindelAudioProcessor::producesMidi() const { return false; }
bool OrlindelAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* OrlindelAudioProcessor::createEditor() { return new OrlindelAudioProcessorEditor (*this); }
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

    return in == out;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrlindelAudioProcessor();
}
