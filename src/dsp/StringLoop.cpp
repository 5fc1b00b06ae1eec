#include "StringLoop.h"

#include "Tuning.h"

#include <algorithm>
#include <cmath>

namespace engine
{
namespace
{
/** Holds a sample to +-lineLimit. Written so that a NaN comes out as -lineLimit, never as NaN. */
inline float holdToLine (float v) noexcept
{
    v = v > -lineLimit ? v : -lineLimit;
    return v < lineLimit ? v : lineLimit;
}

/** One sample of one channel: the loop, the line write and the wet share. The pan weight that
    is 1 on this channel is left out of the product (s x 1 is s exactly), so the result is the
    same as s A + s B to the bit. */
template <int channel>
inline void step (float* line, int w, int r, int q, float in, float& acc,
                  float c, float olderWeight, float g, float gain, float weight, float wetGain) noexcept
{
    const float v = holdToLine (in + g * (c * line[r] + olderWeight * line[q]));
    line[w] = v;

    const float s = (v - in) * gain;
    acc += wetGain * (channel == 0 ? s * weight + s : s + s * weight);
}

/** The string over a block, both channels in one pass when there are two. The three indices
    advance together; the block is split where one of them wraps, so the inner loop runs without
    index arithmetic. Samples are computed strictly in order, so a delay shorter than a run reads
    the values written earlier in the same run. */
template <int numChannels>
int run (float* const* lines, int length, int writePosition, const LoopSettings& loop, const StringOutput& output,
         const float* const* input, float* const* wet, int numSamples) noexcept
{
    const float c = loop.colour;
    const float olderWeight = 1.0f - c;
    const float g = loop.coefficient;
    const float gain = output.gain;
    const float wetGain = output.wetGain;
    const float leftWeight = panWeights (output.pan, 0).panA;
    const float rightWeight = panWeights (output.pan, 1).panB;

    float* line0 = lines[0];
    float* line1 = numChannels > 1 ? lines[1] : nullptr;
    const float* x0 = input[0];
    const float* x1 = numChannels > 1 ? input[1] : nullptr;
    float* wet0 = wet[0];
    float* wet1 = numChannels > 1 ? wet[1] : nullptr;

    int w = writePosition;
    int r = (length - loop.delay + w) % length;
    int q = (length - 1 + r) % length;

    for (int done = 0; done < numSamples;)
    {
        const int count = std::min ({ numSamples - done, length - w, length - r, length - q });

        for (int k = 0; k < count; ++k)
        {
            const int j = done + k;
            step<0> (line0, w + k, r + k, q + k, x0[j], wet0[j], c, olderWeight, g, gain, leftWeight, wetGain);

            if constexpr (numChannels > 1)
                step<1> (line1, w + k, r + k, q + k, x1[j], wet1[j], c, olderWeight, g, gain, rightWeight, wetGain);
        }

        done += count;
        w += count;
        r += count;
        q += count;

        if (w == length) w = 0;
        if (r == length) r = 0;
        if (q == length) q = 0;
    }

    return w;
}
} // namespace

int runString (float* const* lines, int numChannels, int length, int writePosition,
               const LoopSettings& loop, const StringOutput& output,
               const float* const* input, float* const* wet, int numSamples) noexcept
{
    if (numChannels >= 2)
        return run<2> (lines, length, writePosition, loop, output, input, wet, numSamples);

    if (numChannels == 1)
        return run<1> (lines, length, writePosition, loop, output, input, wet, numSamples);

    return static_cast<int> ((static_cast<long long> (writePosition) + numSamples) % length);
}

int replaceNonFinite (float* samples, int numSamples) noexcept
{
    int replaced = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        if (! std::isfinite (samples[i]))
        {
            samples[i] = 0.0f;
            ++replaced;
        }
    }

    return replaced;
}
} // namespace engine
