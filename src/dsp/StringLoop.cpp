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
} // namespace

void runStringChannel (float* line, int length, int writePosition, const LoopSettings& loop,
                       float gain, float panA, float panB, float wetGain,
                       const float* input, float* wet, int numSamples) noexcept
{
    const float c = loop.colour;
    const float olderWeight = 1.0f - c;
    const float g = loop.coefficient;

    int w = writePosition;
    int r = (length - loop.delay + w) % length;
    int q = (length - 1 + r) % length;

    // The three indices advance together; split the block where one of them wraps, so the
    // inner loop runs on plain contiguous pointers. Each sample is still computed in order, so a
    // delay shorter than the run reads the values written earlier in the same run.
    for (int done = 0; done < numSamples;)
    {
        const int run = std::min ({ numSamples - done, length - w, length - r, length - q });

        float* out = line + w;
        const float* newer = line + r;
        const float* older = line + q;
        const float* x = input + done;
        float* acc = wet + done;

        for (int k = 0; k < run; ++k)
        {
            const float in = x[k];
            const float a = newer[k];
            const float b = older[k];
            const float v = holdToLine (in + g * (c * a + olderWeight * b));
            out[k] = v;

            const float s = (v - in) * gain;
            acc[k] += wetGain * (s * panA + s * panB);
        }

        done += run;
        w += run;
        r += run;
        q += run;

        if (w == length) w = 0;
        if (r == length) r = 0;
        if (q == length) q = 0;
    }
}

int runString (float* const* lines, int numChannels, int length, int writePosition,
               const LoopSettings& loop, const StringOutput& output,
               const float* const* input, float* const* wet, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto weights = panWeights (output.pan, ch);
        runStringChannel (lines[ch], length, writePosition, loop, output.gain, weights.panA, weights.panB,
                          output.wetGain, input[ch], wet[ch], numSamples);
    }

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
