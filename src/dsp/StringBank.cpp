#include "StringBank.h"

#include "HeldNotes.h"
#include "Tuning.h"

#include <algorithm>
#include <cmath>

namespace engine
{
namespace
{
bool isOn (float value) noexcept
{
    return value != 0.0f;
}

/** More than the 84 notes MIDI mode can hold, so that adding a note never grows the list. */
constexpr size_t heldNotesCapacity = 128;
} // namespace

double classicLoopFrequency (double sampleRate, int delay, float colour, bool negativeLoopGain) noexcept
{
    if (! (sampleRate > 0.0) || delay < 1)
        return 0.0;

    // The loop filter c + (1 - c) z^-1 lags a frequency w (radians per sample) by
    // phi (w) = atan2 ((1 - c) sin w, c + (1 - c) cos w). The fundamental solves
    // w D + phi (w) = 2 pi (pi when the loop gain is negative), found by Newton's method from the
    // low-frequency lag 1 - c; at c = 0.5 the lag is exactly w / 2 and the first step is exact.
    const double c = std::clamp (static_cast<double> (colour), 0.0, 1.0);
    const double b = 1.0 - c;
    const double d = static_cast<double> (delay);
    const double pi = 3.14159265358979323846;
    const double target = negativeLoopGain ? pi : 2.0 * pi;

    double w = target / (d + b);

    for (int i = 0; i < 8; ++i)
    {
        const double cosW = std::cos (w);
        const double phase = std::atan2 (b * std::sin (w), c + b * cosW);
        const double slope = (b * c * cosW + b * b) / (c * c + b * b + 2.0 * b * c * cosW);
        const double step = (w * d + phase - target) / (d + slope);

        if (! std::isfinite (step))
            break;

        w -= step;

        if (std::abs (step) < 1.0e-12 * w)
            break;
    }

    if (! std::isfinite (w) || w <= 0.0)
        w = target / (d + b);

    return w * sampleRate / (2.0 * pi);
}

StringBank::StringBank()
{
    held.reserve (heldNotesCapacity);
}

void StringBank::prepare (double rate, int blockSize)
{
    length = delayBufferLength (lineSeconds, rate);
    sampleRate = length > 0 ? rate : 0.0;

    for (size_t i = 0; i < lines.size(); ++i)
    {
        lines[i].assign (static_cast<size_t> (length) * lineChannels, 0.0f);
        writePositions[i] = 0;
    }

    runLength = std::clamp (blockSize, minRunLength, maxRunLength);

    for (auto& channel : wet)
        channel.assign (static_cast<size_t> (runLength), 0.0f);
}

void StringBank::addMidiEvent (const std::uint8_t* data, int numBytes)
{
    applyMidiEvent (held, data, numBytes);
}

const float* StringBank::line (int stringIndex, int channel) const noexcept
{
    if (length <= 0 || stringIndex < 0 || stringIndex >= numBankStrings || channel < 0 || channel >= lineChannels)
        return nullptr;

    return lines[static_cast<size_t> (stringIndex)].data() + static_cast<size_t> (channel) * static_cast<size_t> (length);
}

int StringBank::tune (int index, int note, int semitones, int cents, DelayPublisher& publisher)
{
    const auto delay = delayMemos[static_cast<size_t> (index)].get (sampleRate, note, semitones, cents, [&]
    {
        return delayForFrequency (sampleRate, noteFrequency (note, semitones, cents));
    });

    // What the publisher gives back is what the string uses, kept inside the delay line.
    return boundDelay (publisher.publishDelay (index, delay), length);
}

void StringBank::runVoice (const Voice& voice, const float* const* input, int numChannels, int numSamples) noexcept
{
    auto& storage = lines[static_cast<size_t> (voice.index)];
    float* channels[lineChannels] { storage.data(), storage.data() + length };
    float* wetChannels[lineChannels] { wet[0].data(), wet[1].data() };

    auto& position = writePositions[static_cast<size_t> (voice.index)];
    position = runString (channels, numChannels, length, position, voice.loop, voice.output, input, wetChannels, numSamples);
}

double StringBank::voiceFrequency (const Voice& voice, bool squareMode) noexcept
{
    const auto& loop = voice.loop;
    return frequencyMemos[static_cast<size_t> (voice.index)].get (sampleRate, loop.delay, loop.colour, squareMode, [&]
    {
        return classicLoopFrequency (sampleRate, loop.delay, loop.colour, squareMode);
    });
}

float StringBank::voicePeak (const Voice& voice, int startPosition, const float* const* input, int numChannels, int numSamples) const noexcept
{
    const auto& storage = lines[static_cast<size_t> (voice.index)];
    const float weights[lineChannels] { voice.output.leftWeight, voice.output.rightWeight };
    float peak = 0.0f;

    for (int ch = 0; ch < std::min (numChannels, static_cast<int> (lineChannels)); ++ch)
    {
        // The run wrote w (= x + loop) at startPosition onwards, wrapping at the line's end; the
        // string added wetGain (1 + weight) gain (w - x) to this channel.
        const float* line = storage.data() + static_cast<size_t> (ch) * static_cast<size_t> (length);
        const float* x = input[ch];
        float largest = 0.0f;
        int p = startPosition;

        for (int j = 0; j < numSamples; ++j)
        {
            largest = std::max (largest, std::abs (line[p] - x[j]));

            if (++p == length)
                p = 0;
        }

        const auto& o = voice.output;
        peak = std::max (peak, largest * std::abs (o.gain * o.wetGain) * (1.0f + weights[ch]));
    }

    return peak;
}

void StringBank::process (const BankSettings& settings, DelayPublisher& publisher,
                          float* const* audio, int numChannels, int numSamples, BankStats* stats)
{
    if (stats != nullptr)
        stats->fill (StringStats {});

    numChannels = std::clamp (numChannels, 0, lineChannels);

    // A sample that is not a finite number counts as silence, for the strings and the dry path.
    for (int ch = 0; ch < numChannels; ++ch)
        replaceNonFinite (audio[ch], numSamples);

    // MIDI mode: the strings take the lowest held notes, one each from string 1 up.
    const bool midiMode = isOn (settings.midiMode);
    int numNotes = 0;

    if (midiMode)
        numNotes = lowestNotes (held, lowest.data(), static_cast<int> (lowest.size()));

    // The block's settings. A value that is not finite reads as the parameter's default.
    // (The memos only skip recomputing what the previous block computed from the same values.)
    const float colour = finiteOr (settings.colour, 0.5f);
    const float feedback = finiteOr (settings.feedback, 0.5f);
    const float dryDb = finiteOr (settings.dryGain, 0.0f);
    const float wetDb = finiteOr (settings.wetGain, -15.0f);
    const bool squareMode = isOn (settings.squareMode);

    const float dryGain = dryGainMemo.get (dryDb, [=] { return decibelsToGain (dryDb); });
    const float wetGain = wetGainMemo.get (wetDb, [=] { return decibelsToGain (wetDb); });
    const float coefficient = coefficientMemo.get (feedback, squareMode, [=] { return feedbackCoefficient (feedback, squareMode); });

    // Choose and tune the strings that play; the others are left exactly as they are.
    std::array<Voice, numBankStrings> voices;
    int numVoices = 0;

    if (length > 0)
    {
        for (int i = 0; i < numBankStrings; ++i)
        {
            const auto& s = settings.strings[static_cast<size_t> (i)];

            if (midiMode ? i >= numNotes : (! isOn (s.enabled) || ! isOn (settings.on)))
                continue;

            const auto index = static_cast<size_t> (i);
            const float gainDb = finiteOr (s.individualGain, 0.0f);
            const float gain = stringGainMemos[index].get (gainDb, [=] { return decibelsToGain (gainDb); });
            const float pan = std::clamp (finiteOr (s.pan, 0.0f), -1.0f, 1.0f);
            const auto output = stringOutputMemos[index].get (gain, pan, wetGain, [=] { return stringOutput (gain, pan, wetGain); });

            const int note = midiMode ? lowest[index] : wholeValue (settings.noteNumber, 24, 72, 48);
            const int semitones = midiMode ? 0 : wholeValue (s.pitch, -24, 24, 0);
            const int cents = wholeValue (s.fine, -100, 100, 0);

            Voice voice;
            voice.index = i;
            voice.loop.delay = tune (i, squareMode ? note + 12 : note, semitones, cents, publisher);
            voice.loop.colour = colour;
            voice.loop.coefficient = coefficient;
            voice.output = output;

            if (stats != nullptr)
            {
                auto& st = (*stats)[index];
                st.playing = true;
                st.frequency = voiceFrequency (voice, squareMode);
            }

            voices[static_cast<size_t> (numVoices++)] = voice;
        }
    }

    if (numSamples <= 0 || numChannels <= 0)
    {
        // No audio to touch; a playing string still moves on by the block's length.
        for (int v = 0; v < numVoices; ++v)
        {
            auto& position = writePositions[static_cast<size_t> (voices[static_cast<size_t> (v)].index)];
            position = static_cast<int> ((static_cast<long long> (position) + numSamples) % length);
        }
        return;
    }

    if (runLength <= 0)
    {
        // Never prepared: there are no strings to run, only the dry path.
        for (int ch = 0; ch < numChannels; ++ch)
            for (int j = 0; j < numSamples; ++j)
                audio[ch][j] *= dryGain;
        return;
    }

    // Strings, then the dry/wet mix, over runs of at most the wet buffer's length. Every string
    // and every sample is computed exactly as in one pass over the whole block: each string only
    // reads its own delay line and the block's input, and the mix of a sample only needs that
    // sample's input and wet sum.
    for (int start = 0; start < numSamples; start += runLength)
    {
        const int count = std::min (runLength, numSamples - start);
        const float* input[lineChannels] {};

        for (int ch = 0; ch < numChannels; ++ch)
        {
            input[ch] = audio[ch] + start;
            std::fill (wet[static_cast<size_t> (ch)].begin(), wet[static_cast<size_t> (ch)].begin() + count, 0.0f);
        }

        for (int v = 0; v < numVoices; ++v)
        {
            const auto& voice = voices[static_cast<size_t> (v)];
            const int startPosition = writePositions[static_cast<size_t> (voice.index)];
            runVoice (voice, input, numChannels, count);

            if (stats != nullptr)
            {
                auto& peak = (*stats)[static_cast<size_t> (voice.index)].peak;
                peak = std::max (peak, voicePeak (voice, startPosition, input, numChannels, count));
            }
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* out = audio[ch] + start;
            const float* sum = wet[static_cast<size_t> (ch)].data();

            for (int j = 0; j < count; ++j)
                out[j] = dryGain * out[j] + sum[j];
        }
    }
}
} // namespace engine
