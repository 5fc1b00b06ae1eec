/*
 * Rig owns a processor and prepares it on construction; a test then sets parameters, passes
 * buffers that are processed in place, and reads the result from the buffer, the raw parameter
 * values or a copy of a delay line. Noise repeats for a given seed, so two rigs can get the same
 * input and be compared exactly. The processor and Reference each carry their lines and write
 * positions from block to block, so comparing them needs the same rate, parameters and sequence of
 * blocks on both sides. DelayRecorder listens to a parameter inside a rig and has to be destroyed
 * before that rig.
 */
#pragma once

// Helpers for the audio path tests: a processor driven like a host drives it, test signals, a
// recorder of the delays the strings publish, and a straightforward reference model of the
// string bank written independently of the plug-in's code.
#include "AudioChecks.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace audiopathtest
{
// Here n counts from 1, so ("Pitch", 2) gives "Pitch2", while the string bank's accessors count
// strings from 0.
inline juce::String stringParam (const char* prefix, int n)
{
    return juce::String (prefix) + juce::String (n);
}

/** A processor with parameters set by identifier in their own units, as a host would. */
struct Rig
{
    std::unique_ptr<OrlindelAudioProcessor> processor = std::make_unique<OrlindelAudioProcessor>();
    double sampleRate = 44100.0;
    int channels = 2;

    explicit Rig (double rate = 44100.0, int blockSize = 512, int numChannels = 2)
    {
        prepare (rate, blockSize, numChannels);
    }

    void prepare (double rate, int blockSize, int numChannels = 2)
    {
        sampleRate = rate;
        channels = numChannels;
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (processor->setBusesLayout (layout));
        // Calling prepareToPlay directly does not store the rate and block size; this call does,
        // so that getSampleRate and getBlockSize are already right during preparation.
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
    }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        // The id must name an existing parameter; the check reports a misspelled one by its text.
        auto* p = processor->apvts.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    void set (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        // The host-facing call takes 0..1, so the value is first mapped through the parameter's
        // range. The raw value that get reads is up to date when this returns.
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    float get (const juce::String& id) { return processor->apvts.getRawParameterValue (id)->load(); }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { processor->processBlock (buffer, midi); }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    /** Only string n (1..7) on, tuned to note with everything else at its default. */
    void playOnly (int n)
    {
        // Changes the Enabled switches alone; NoteNumber, pitch offsets and gains keep whatever
        // the test has set, before or after this call.
        for (int i = 1; i <= virelune::params::id::numStrings; ++i)
            set (stringParam (virelune::params::id::enabled, i), i == n ? 1.0f : 0.0f);
    }
};

/** A rig on the Classic strings, for tests of what Classic does (a new instance starts on
    Refined). */
struct ClassicRig : Rig
{
    explicit ClassicRig (double rate = 44100.0, int blockSize = 512, int numChannels = 2) : Rig (rate, blockSize, numChannels)
    {
        // The base constructor has already prepared the processor when the engine is switched.
        set ("Engine", 0.0f);
    }
};

/** A copy of a string's delay line (both channels; no channel before the bank is prepared). */
inline juce::AudioBuffer<float> lineOf (const virelune::dsp::StringBank& bank, int stringIndex)
{
    // An independent copy, so a test can hold the line's contents and compare them after further
    // blocks.
    juce::AudioBuffer<float> copy (bank.lineChannelCount(), bank.lineLength());
    for (int ch = 0; ch < copy.getNumChannels(); ++ch)
        copy.copyFrom (ch, 0, bank.line (stringIndex, ch), copy.getNumSamples());
    return copy;
}

inline juce::AudioBuffer<float> silence (int channels, int numSamples)
{
    juce::AudioBuffer<float> b (channels, numSamples);
    // A new AudioBuffer has undefined contents until it is cleared.
    b.clear();
    return b;
}

inline juce::AudioBuffer<float> impulse (int channels, int numSamples, float level = 1.0f)
{
    auto b = silence (channels, numSamples);
    for (int ch = 0; ch < channels; ++ch)
        b.setSample (ch, 0, level);
    return b;
}

/** Uniform noise in -level..level, the same for a given seed; channels differ. */
inline juce::AudioBuffer<float> noise (int channels, int numSamples, unsigned seed, float level = 1.0f)
{
    // One generator runs on from channel to channel, so a different numSamples changes the later
    // channels but not the first. The standard leaves the distribution's algorithm open, so
    // compare signals with each other, not with stored numbers.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    juce::AudioBuffer<float> b (channels, numSamples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, dist (random));
    return b;
}

inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels)
{
    if (a.getNumSamples() != b.getNumSamples())
        return false;
    // Exact comparison, without tolerance. NaN differs from everything, itself included, so two
    // NaNs at the same place are accepted explicitly.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i)
                && ! (std::isnan (a.getSample (ch, i)) && std::isnan (b.getSample (ch, i))))
                return false;
    return true;
}

inline float peak (const juce::AudioBuffer<float>& b, int channels)
{
    float m = 0.0f;
    // std::max keeps m when the sample is NaN, so NaN is looked for with allFinite; an infinity
    // does come through.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            m = std::max (m, std::abs (b.getSample (ch, i)));
    return m;
}

using testing_audio::allFinite;

/** Records every value the processor writes into DelaySamples, in order. */
struct DelayRecorder : juce::AudioProcessorParameter::Listener
{
    explicit DelayRecorder (Rig& r) : param (r.parameter (virelune::params::id::delaySamples)) { param.addListener (this); }
    ~DelayRecorder() override { param.removeListener (this); }

    void parameterValueChanged (int, float normalised) override
    {
        // Listeners receive the value as 0..1; converting it back gives the delay in samples.
        delays.push_back (static_cast<int> (param.convertFrom0to1 (normalised)));
    }
    void parameterGestureChanged (int, bool) override {}

    // Hands over the delays recorded so far and starts an empty list, so each call covers the
    // blocks since the last one.
    std::vector<int> take() { return std::exchange (delays, {}); }

    juce::RangedAudioParameter& param;
    std::vector<int> delays;
};

//==============================================================================
/** The string bank as plainly as it can be written: one sample at a time, modulo indexing, its
    own buffers and held-note list, every parameter read by name. It knows nothing of the
    processor's code; the tests compare the processor against it sample for sample. */
struct Reference
{
    double fs = 0.0;
    int n = 0;
    std::vector<std::vector<float>> lines[7];
    int wp[7] {};
    // Notes in the order they were pressed. They outlive the block, and prepare leaves them alone.
    std::vector<int> held;
    int lastPublished = -1; // the delay last written into DelaySamples, -1 when none this block

    void prepare (double rate)
    {
        fs = rate;
        // 13230 samples at 44.1 kHz. Both channels are allocated even when only one is processed.
        n = static_cast<int> (static_cast<double> (0.3f) * rate);
        for (auto& l : lines)
            l.assign (2, std::vector<float> (static_cast<size_t> (n), 0.0f));
        std::fill (std::begin (wp), std::end (wp), 0);
    }

    // At or below -60 dB the factor is exactly 0; above it, 10^(dB / 20), so -6 dB gives 0.501.
    static float gainOf (float db) { return db > -60.0f ? std::pow (10.0f, db * 0.05f) : 0.0f; }

    void process (juce::AudioProcessorValueTreeState& state, juce::AudioBuffer<float>& io, const juce::MidiBuffer& midi,
                  int numChannels)
    {
        auto raw = [&state] (const juce::String& id) { return state.getRawParameterValue (id)->load(); };
        const int len = io.getNumSamples();
        const bool midiMode = raw ("MidiMode") != 0.0f;
        std::vector<int> sorted;
        lastPublished = -1;

        if (midiMode)
        {
            // All messages take effect before the first sample is rendered; their positions within
            // the block are ignored. isNoteOff (true) also counts a note-on with velocity 0 as a
            // release. Notes outside 12..95 and notes already held are not added.
            for (const auto meta : midi)
            {
                const auto m = meta.getMessage();
                if (m.isNoteOff (true))
                    held.erase (std::remove (held.begin(), held.end(), m.getNoteNumber()), held.end());
                else if (m.isNoteOn() && m.getNoteNumber() >= 12 && m.getNoteNumber() <= 95
                         && std::find (held.begin(), held.end(), m.getNoteNumber()) == held.end())
                    held.push_back (m.getNoteNumber());
            }
            // String 1 gets the lowest note: 64, 60, 67 become 60, 64, 67. A new low note
            // therefore moves the others up a string, and notes past the seventh get none.
            sorted = held;
            std::sort (sorted.begin(), sorted.end());
        }

        // Collected apart from io, because every string must read the untouched input.
        std::vector<std::vector<float>> wet (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (len), 0.0f));

        const float c = raw ("Color");
        // Feedback 0 gives 0, 0.5 gives 0.917 and 1 gives 1.0000708, just above unity.
        float g = static_cast<float> ((1.0 - std::exp (-4.8 * static_cast<double> (raw ("Feedback")))) / static_cast<double> (0.9917f));
        const float dry = gainOf (raw ("DryGain"));
        const float wg = gainOf (raw ("WetGain"));
        const bool square = raw ("SquareMode") != 0.0f;
        if (square)
            g = -g;

        for (int s = 0; s < 7; ++s)
        {
            const int num = s + 1;
            int m = 0, t = 0;

            if (midiMode)
            {
                // Skipping a string leaves its line and write position as they are, so it later
                // resumes its ring. With MIDI on, Enabled, On and Pitch are not read, but Fine,
                // gain and pan still apply.
                if (s >= static_cast<int> (sorted.size()))
                    continue;
                m = sorted[static_cast<size_t> (s)];
            }
            else
            {
                if (raw (stringParam ("Enabled", num)) == 0.0f || raw ("On") == 0.0f)
                    continue;
                m = static_cast<int> (raw ("NoteNumber"));
                t = static_cast<int> (raw (stringParam ("Pitch", num)));
            }

            const float gain = gainOf (raw (stringParam ("IndividualGain", num)));
            const float pan = raw (stringParam ("Pan", num));
            const int k = static_cast<int> (raw (stringParam ("Fine", num)));

            // The negative gain needs two trips to repeat the wave, which sounds an octave lower;
            // a delay one octave higher brings the played note back.
            if (square)
                m += 12;

            const double f = 440.0 * std::pow (2.0, (m - 69) / 12.0) * std::pow (2.0, (k / 100.0 + t) / 12.0);
            const int d0 = static_cast<int> (fs / f - 0.5);
            // The read distance may not exceed the line, but the published value is not cut to it:
            // a delay of 20000 at 44.1 kHz is published as such and read at 13230.
            const int d = std::min (std::clamp (d0, 1, 40000), n);
            lastPublished = std::clamp (d0, 1, 40000);

            const float p = (pan + 1.0f) * 0.5f;
            auto& buf = lines[s];

            for (int j = 0; j < len; ++j)
            {
                // Since d is at most n, the sum is never negative. With n = 13230, d = 99 and wp =
                // 0, r is 13131 and q is 13130, one sample older.
                const int r = (n - d + wp[s]) % n;
                const int q = (n - 1 + r) % n;

                for (int ch = 0; ch < numChannels; ++ch)
                {
                    const float x = io.getSample (ch, j);
                    const float a = buf[static_cast<size_t> (ch)][static_cast<size_t> (r)];
                    const float b = buf[static_cast<size_t> (ch)][static_cast<size_t> (q)];
                    // Color 1 takes only the newer sample; lower values mix in the older one,
                    // which damps the high frequencies.
                    const float w = x + g * (c * a + (1.0f - c) * b);
                    buf[static_cast<size_t> (ch)][static_cast<size_t> (wp[s])] = w;
                    // Removes the input, so the wet sum holds only the returning sound. Taking the
                    // product above directly would round differently and break exact comparison.
                    const float y = w - x;
                    const float sg = y * gain;
                    // Pan never mutes a side: hard left gives 2 and 1, the centre 1.707 on both,
                    // hard right 1 and 2. Mono uses the left factor.
                    const float A = ch == 0 ? std::sqrt (1.0f - p) : 1.0f;
                    const float B = ch == 0 ? 1.0f : std::sqrt (p);
                    const float v = sg * A + sg * B;
                    wet[static_cast<size_t> (ch)][static_cast<size_t> (j)] += wg * v;
                }

                wp[s] = (wp[s] + 1) % n;
            }
        }

        // Runs after all strings have read io; with none sounding, this leaves the dry signal
        // alone.
        for (int j = 0; j < len; ++j)
            for (int ch = 0; ch < numChannels; ++ch)
                io.setSample (ch, j, dry * io.getSample (ch, j) + wet[static_cast<size_t> (ch)][static_cast<size_t> (j)]);
    }
};
} // namespace audiopathtest
