#include "ClassicString.h"

#include "StringMath.h"

#include <algorithm>
#include <cmath>

namespace virelune::dsp
{
void ClassicString::prepare (int lineLength)
{
    length = std::max (0, lineLength);
    storage.assign (static_cast<std::size_t> (length) * channels, 0.0f);
    position = 0;
}

void ClassicString::clear() noexcept
{
    std::fill (storage.begin(), storage.end(), 0.0f);
}

bool ClassicString::holdsRing() const noexcept
{
    return std::any_of (storage.begin(), storage.end(), [] (float v) { return v != 0.0f; });
}

int ClassicString::delayFor (double sampleRate, int note, int semitones, int cents)
{
    return delayMemo.get (sampleRate, note, semitones, cents, [&] {
        return delayForFrequency (sampleRate, noteFrequency (note, semitones, cents));
    });
}

double ClassicString::frequency (double sampleRate, int delay, float colour, bool squareMode)
{
    return frequencyMemo.get (sampleRate, delay, colour, squareMode, [&] {
        return classicLoopFrequency (sampleRate, delay, colour, squareMode);
    });
}

void ClassicString::run (const LoopSettings& loop, const StringOutput& output, const float* const* input, int numChannels,
                         int numSamples, float* const* destination) noexcept
{
    float* lines[channels] { storage.data(), storage.data() + length };
    position = runString (lines, numChannels, length, position, loop, output, input, destination, numSamples);
}

void ClassicString::runPair (ClassicString& a, const LoopSettings& loopA, const StringOutput& outputA,
                             ClassicString& b, const LoopSettings& loopB, const StringOutput& outputB,
                             const float* const* input, int numChannels, int numSamples, float* const* destination) noexcept
{
    float* linesA[channels] { a.storage.data(), a.storage.data() + a.length };
    float* linesB[channels] { b.storage.data(), b.storage.data() + b.length };

    runStringPair (linesA, loopA, outputA, a.position, linesB, loopB, outputB, b.position,
                   numChannels, a.length, input, destination, numSamples);
}

void ClassicString::advance (int numSamples) noexcept
{
    if (length > 0)
        position = static_cast<int> ((static_cast<long long> (position) + numSamples) % length);
}

float ClassicString::lastPeak (int startPosition, const StringOutput& o, const float* const* input, int numChannels,
                               int numSamples) const noexcept
{
    const float weights[channels] { o.leftWeight, o.rightWeight };
    float peak = 0.0f;

    // The run wrote w (= x + loop) from startPosition on, wrapping at the line's end: two
    // stretches without a wrap. The string added wetGain (1 + weight) gain (w - x) to a channel.
    const int first = std::min (numSamples, length - startPosition);

    for (int ch = 0; ch < std::min (numChannels, static_cast<int> (channels)); ++ch)
    {
        const float* samples = line (ch);
        const float* x = input[ch];
        const float largest = std::max (largestDifference (samples + startPosition, x, first),
                                        largestDifference (samples, x + first, numSamples - first));
        peak = std::max (peak, largest * std::abs (o.gain * o.wetGain) * (1.0f + weights[ch]));
    }

    return peak;
}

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
} // namespace virelune::dsp
