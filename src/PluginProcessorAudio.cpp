// The audio path: the processor reads its parameters once per block and hands them, with the
// block's audio and MIDI, to the string bank.
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

static_assert (ParameterIDs::numStrings == engine::numBankStrings, "one parameter set per string of the bank");

namespace
{
float load (const std::atomic<float>* value) noexcept
{
    return value->load (std::memory_order_relaxed);
}
} // namespace

//==============================================================================
float OrlindelAudioProcessor::DelayParameterLink::publishDelay (int stringIndex, int delay)
{
    auto* parameter = params.delaySamplesParameter;
    const auto normalised = normalisedMemos[static_cast<size_t> (stringIndex)].get (delay, [&]
    {
        return parameter->convertTo0to1 (static_cast<float> (delay));
    });

    parameter->setValueNotifyingHost (normalised);
    return load (params.delaySamples);
}

engine::BankSettings OrlindelAudioProcessor::readBankSettings() const noexcept
{
    engine::BankSettings s;
    s.midiMode = load (params.midiMode);
    s.on = load (params.on);
    s.squareMode = load (params.squareMode);
    s.feedback = load (params.feedback);
    s.dryGain = load (params.dryGain);
    s.wetGain = load (params.wetGain);
    s.colour = load (params.color);
    s.noteNumber = load (params.noteNumber);
    s.engine = load (params.engine);

    for (size_t i = 0; i < s.strings.size(); ++i)
    {
        const auto& refs = params.strings[i];
        auto& string = s.strings[i];
        string.enabled = load (refs.enabled);
        string.pitch = load (refs.pitch);
        string.fine = load (refs.fine);
        string.pan = load (refs.pan);
        string.individualGain = load (refs.individualGain);
    }

    return s;
}

//==============================================================================
void OrlindelAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    bank.prepare (sampleRate, samplesPerBlock);
    preparedRate.store (bank.preparedSampleRate());
}

double OrlindelAudioProcessor::getTailLengthSeconds() const
{
    // Hosts ask on threads of their own: only the parameters' atomics and the rate are read.
    const double rate = preparedRate.load();
    const double seconds = engine::ringSeconds (readBankSettings(), rate);

    if (std::isinf (seconds))
        return seconds; // the VST3 wrapper reports an infinite tail

    // The VST3 wrapper turns the tail into a whole number of samples held in an int: a Refined ring
    // at full feedback (hours long for the lowest notes) is reported as the longest tail that fits.
    const double usableRate = rate > 0.0 ? rate : 44100.0;
    return std::min (seconds, static_cast<double> (std::numeric_limits<int>::max() - 1) / usableRate - 1.0);
}

void OrlindelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const auto settings = readBankSettings();

    // MIDI mode: the strings' held notes follow the block's note-ons and note-offs, read as raw
    // bytes; outside MIDI mode they stay as they are. In either mode the keyboard's notes are
    // followed for the chord capture, and its trigger is noted with the notes held then.
    const bool midiMode = settings.midiMode != 0.0f;

    for (const auto event : midiMessages)
    {
        if (ChordCapture::isTrigger (event.data, event.numBytes))
            chordCapture.request (liveStrings.keyboardNotes());
        else
            liveStrings.keyboardEvent (event.data, event.numBytes);

        if (midiMode)
            bank.addMidiEvent (event.data, event.numBytes);
    }

    const int numChannels = std::min ({ getTotalNumInputChannels(), buffer.getNumChannels(), engine::StringBank::lineChannels });
    // The strings are measured only while an editor shows them; unmeasured, no string counts
    // as played and nothing of them is published.
    engine::BankStats stats;
    bank.process (settings, delayLink, buffer.getArrayOfWritePointers(), numChannels, buffer.getNumSamples(),
                  liveStrings.isWatched() ? &stats : nullptr);
    liveStrings.publishBlock (stats, bank.heldNotes(), midiMode);
}
