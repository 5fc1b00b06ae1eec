#pragma once

// Checks on audio that the test suites share.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <limits>

namespace testing_audio
{
/** Whether every sample of the first `channels` channels (all of them when negative) is finite. */
inline bool allFinite (const juce::AudioBuffer<float>& buffer, int channels = -1)
{
    const auto numChannels = channels < 0 ? buffer.getNumChannels() : juce::jmin (channels, buffer.getNumChannels());

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

/** The number of samples of the buffer that are not finite (NaN or infinite). */
inline int nonFiniteSamples (const juce::AudioBuffer<float>& buffer)
{
    int count = 0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                ++count;

    return count;
}

/** The largest absolute sample value of the buffer. */
inline float peak (const juce::AudioBuffer<float>& buffer)
{
    float result = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            result = juce::jmax (result, std::abs (buffer.getSample (ch, i)));

    return result;
}
/** Feeds an impulse and then silence through a prepared stereo processor, `blocks` blocks of 256
    samples; returns the peak of the output, or NaN when any output sample is not finite. */
inline float impulseResponsePeak (juce::AudioProcessor& processor, int blocks = 20)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    float result = 0.0f;

    for (int block = 0; block < blocks; ++block)
    {
        buffer.clear();

        if (block == 0)
            buffer.setSample (0, 0, 1.0f);

        processor.processBlock (buffer, midi);

        if (! allFinite (buffer))
            return std::numeric_limits<float>::quiet_NaN();

        result = juce::jmax (result, peak (buffer));
    }

    return result;
}
} // namespace testing_audio
