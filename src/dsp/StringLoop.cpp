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
    const float leftWeight = output.leftWeight;
    const float rightWeight = output.rightWeight;

    float* line0 = lines[0];
    float* line1 = numChannels > 1 ? lines[1] : nullptr;
    const float* x0 = input[0];
    const float* x1 = numChannels > 1 ? input[1] : nullptr;
    float* wet0 = wet[0];
    float* wet1 = numChannels > 1 ? wet[1] : nullptr;

    // r = (length - D + w) mod length and q = (length - 1 + r) mod length, for 1 <= D <= length.
    int w = writePosition;
    int r = w - loop.delay;
    if (r < 0) r += length;
    int q = r - 1;
    if (q < 0) q += length;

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

StringOutput stringOutput (float gain, float pan, float wetGain) noexcept
{
    StringOutput o;
    o.gain = gain;
    o.wetGain = wetGain;
    o.leftWeight = panWeights (pan, 0).panA;
    o.rightWeight = panWeights (pan, 1).panB;
    return o;
}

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
    // x * 0 is 0 for every finite x and NaN otherwise; four separate sums keep the scan free of
    // reordering, so the compiler can run it four samples at a time.
    float sum0 = 0.0f, sum1 = 0.0f, sum2 = 0.0f, sum3 = 0.0f;
    int i = 0;

    for (; i + 4 <= numSamples; i += 4)
    {
        sum0 += samples[i] * 0.0f;
        sum1 += samples[i + 1] * 0.0f;
        sum2 += samples[i + 2] * 0.0f;
        sum3 += samples[i + 3] * 0.0f;
    }

    for (; i < numSamples; ++i)
        sum0 += samples[i] * 0.0f;

    if (sum0 == 0.0f && sum1 == 0.0f && sum2 == 0.0f && sum3 == 0.0f)
        return 0;

    int replaced = 0;

    for (i = 0; i < numSamples; ++i)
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
