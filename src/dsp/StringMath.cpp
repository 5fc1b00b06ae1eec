#include "StringMath.h"

#include <cmath>

namespace virelune::dsp
{
int delayBufferLength (float seconds, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0 && sampleRate <= maxSampleRate))
        return 0;

    const double length = static_cast<double> (seconds) * sampleRate;
    return length > 0.0 ? static_cast<int> (length) : 0;
}

double noteFrequency (int note, int semitones, int cents) noexcept
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0)
        * std::pow (2.0, (cents / 100.0 + semitones) / 12.0);
}

int delayForFrequency (double sampleRate, double frequency) noexcept
{
    const double delay = sampleRate / frequency - 0.5;

    if (! (delay > 0.0))
        return 0;

    return delay < 1.0e9 ? static_cast<int> (delay) : 1'000'000'000;
}

int boundDelay (float readBack, int bufferLength) noexcept
{
    if (! (readBack >= 1.0f) || bufferLength < 1)
        return 1;

    if (readBack >= static_cast<float> (bufferLength))
        return bufferLength;

    return static_cast<int> (readBack);
}

float feedbackCoefficient (float feedback, bool squareMode) noexcept
{
    const double divisor = static_cast<double> (0.9917f);
    const auto g = static_cast<float> ((1.0 - std::exp (-4.8 * static_cast<double> (feedback))) / divisor);
    return squareMode ? -g : g;
}

float decibelsToGain (float decibels) noexcept
{
    // -60 dB and below is silence; above it, 10^(dB/20) in float arithmetic, the same formula
    // (and so the same bits) as the framework's own conversion.
    return decibels > -60.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

PanWeights panWeights (float pan, int channel) noexcept
{
    // Settings are checked where they are read; a pan beyond the edges still gives the edge (and
    // no square root of a negative), one that is not a number the centre.
    const float p = pan >= -1.0f ? (pan <= 1.0f ? (pan + 1.0f) * 0.5f : 1.0f) : (pan < -1.0f ? 0.0f : 0.5f);

    if (channel == 0)
        return { std::sqrt (1.0f - p), 1.0f };

    return { 1.0f, std::sqrt (p) };
}
} // namespace virelune::dsp
