#pragma once

// Checks on audio that the test suites share.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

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
} // namespace testing_audio
