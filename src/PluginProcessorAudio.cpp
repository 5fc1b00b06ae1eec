// The audio path: preparing the string bank and processing blocks.
#include "PluginProcessor.h"

#include "dsp/HeldNotes.h"
#include "dsp/StringLoop.h"
#include "dsp/Tuning.h"

#include <algorithm>

namespace
{
/** The wet buffer holds at least this many samples and at most the second figure: a host block
    longer than that is processed in several runs of the same per-block settings. */
constexpr int minWetSamples = 256;
constexpr int maxWetSamples = 4096;

/** The two channels a string's delay line has. */
constexpr int lineChannels = 2;

float load (const std::atomic<float>* value) noexcept
{
    return value->load (std::memory_order_relaxed);
}

bool isOn (const std::atomic<float>* value) noexcept
{
    return load (value) != 0.0f;
}
} // namespace

//==============================================================================
void OrlindelAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    delayBufferLength = engine::delayBufferLength (delayBufferSeconds, sampleRate);
    preparedSampleRate = delayBufferLength > 0 ? sampleRate : 0.0;

    for (size_t i = 0; i < stringBuffers.size(); ++i)
    {
        stringBuffers[i].setSize (lineChannels, delayBufferLength);
        stringBuffers[i].clear();
        writePositions[i] = 0;
    }

    wetBuffer.setSize (lineChannels, juce::jlimit (minWetSamples, maxWetSamples, samplesPerBlock));
    wetBuffer.clear();
}

int OrlindelAudioProcessor::tuneString (size_t index, int note, int semitones, int cents)
{
    const auto delay = delayMemos[index].get (preparedSampleRate, note, semitones, cents, [&]
    {
        return engine::delayForFrequency (preparedSampleRate, engine::noteFrequency (note, semitones, cents));
    });

    // Publish the delay through the parameter and take back what it holds: the parameter's
    // range clamps the delay to 1..40000.
    auto* parameter = params.delaySamplesParameter;
    const auto normalised = publishedMemos[index].get (delay, [&] { return parameter->convertTo0to1 (static_cast<float> (delay)); });
    parameter->setValueNotifyingHost (normalised);

    return engine::boundDelay (load (params.delaySamples), delayBufferLength);
}

void OrlindelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min ({ getTotalNumInputChannels(), buffer.getNumChannels(), lineChannels });

    // A sample that is not a finite number counts as silence, for the strings and the dry path.
    for (int ch = 0; ch < numChannels; ++ch)
        engine::replaceNonFinite (buffer.getWritePointer (ch), numSamples);

    // MIDI mode: the held notes follow the block's note-ons and note-offs, read as raw bytes.
    const bool midiMode = isOn (params.midiMode);
    int numNotes = 0;

    if (midiMode)
    {
        for (const auto event : midiMessages)
            engine::applyMidiEvent (heldNotes, event.data, event.numBytes);

        numNotes = engine::lowestNotes (heldNotes, lowestNotes.data(), static_cast<int> (lowestNotes.size()));
    }

    // The block's settings. A value that is not finite reads as the parameter's default.
    // (The memos only skip recomputing what the previous block computed from the same values.)
    const float colour = engine::finiteOr (load (params.color), 0.5f);
    const float feedback = engine::finiteOr (load (params.feedback), 0.5f);
    const float dryDb = engine::finiteOr (load (params.dryGain), 0.0f);
    const float wetDb = engine::finiteOr (load (params.wetGain), -15.0f);
    const bool squareMode = isOn (params.squareMode);

    const float dryGain = dryGainMemo.get (dryDb, [=] { return engine::decibelsToGain (dryDb); });
    const float wetGain = wetGainMemo.get (wetDb, [=] { return engine::decibelsToGain (wetDb); });
    const float coefficient = coefficientMemo.get (feedback, squareMode, [=] { return engine::feedbackCoefficient (feedback, squareMode); });

    // Choose and tune the strings that play; the others are left exactly as they are.
    struct Voice
    {
        size_t index;
        engine::LoopSettings loop;
        engine::StringOutput output;
    };

    std::array<Voice, ParameterIDs::numStrings> voices;
    int numVoices = 0;

    if (delayBufferLength > 0)
    {
        for (size_t i = 0; i < voices.size(); ++i)
        {
            const auto& refs = params.strings[i];

            if (midiMode ? static_cast<int> (i) >= numNotes : (! isOn (refs.enabled) || ! isOn (params.on)))
                continue;

            const float gainDb = engine::finiteOr (load (refs.individualGain), 0.0f);
            const float gain = stringGainMemos[i].get (gainDb, [=] { return engine::decibelsToGain (gainDb); });
            const float pan = juce::jlimit (-1.0f, 1.0f, engine::finiteOr (load (refs.pan), 0.0f));
            const auto output = stringOutputMemos[i].get (gain, pan, wetGain, [=] { return engine::stringOutput (gain, pan, wetGain); });

            const int note = midiMode ? lowestNotes[i] : engine::wholeValue (load (params.noteNumber), 24, 72, 48);
            const int semitones = midiMode ? 0 : engine::wholeValue (load (refs.pitch), -24, 24, 0);
            const int cents = engine::wholeValue (load (refs.fine), -100, 100, 0);

            engine::LoopSettings loop;
            loop.delay = tuneString (i, squareMode ? note + 12 : note, semitones, cents);
            loop.colour = colour;
            loop.coefficient = coefficient;

            voices[static_cast<size_t> (numVoices++)] = { i, loop, output };
        }
    }

    if (numSamples <= 0 || numChannels <= 0)
    {
        // No audio to touch; a playing string still moves on by the block's length.
        for (int v = 0; v < numVoices; ++v)
        {
            auto& position = writePositions[voices[static_cast<size_t> (v)].index];
            position = static_cast<int> ((static_cast<long long> (position) + numSamples) % delayBufferLength);
        }
        return;
    }

    const int runLength = wetBuffer.getNumSamples();
    float* const* audio = buffer.getArrayOfWritePointers();

    if (runLength <= 0)
    {
        // Never prepared: there are no strings to run, only the dry path.
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (audio[ch], dryGain, numSamples);
        return;
    }

    // Strings, then the dry/wet mix, over runs of at most the wet buffer's length. Every string
    // and every sample is computed exactly as in one pass over the whole block: each string only
    // reads its own delay line and the block's input, and the mix of a sample only needs that
    // sample's input and wet sum.
    float* const* wet = wetBuffer.getArrayOfWritePointers();

    for (int start = 0; start < numSamples; start += runLength)
    {
        const int length = std::min (runLength, numSamples - start);
        const float* input[lineChannels] {};

        for (int ch = 0; ch < numChannels; ++ch)
        {
            input[ch] = audio[ch] + start;
            juce::FloatVectorOperations::clear (wet[ch], length);
        }

        for (int v = 0; v < numVoices; ++v)
        {
            const auto& voice = voices[static_cast<size_t> (v)];
            writePositions[voice.index] = engine::runString (stringBuffers[voice.index].getArrayOfWritePointers(),
                                                             numChannels, delayBufferLength, writePositions[voice.index],
                                                             voice.loop, voice.output, input, wet, length);
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* out = audio[ch] + start;
            const float* sum = wet[ch];

            for (int j = 0; j < length; ++j)
                out[j] = dryGain * out[j] + sum[j];
        }
    }
}
