#include "StringLoop.h"

#include "StringLoopKernel.h"
#include "Tuning.h"

#include <cmath>

namespace engine
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define VIRELUNE_STRING_LOOP_AVX2 1
/** StringLoopAvx2.cpp: the same pass, eight samples at a time. Only called where the processor
    has AVX2. */
int runStringAvx2 (float* const* lines, int numChannels, int length, int writePosition, const LoopSettings& loop,
                   const StringOutput& output, const float* const* input, float* const* wet, int numSamples) noexcept;
#endif

namespace
{
#if defined(VIRELUNE_STRING_LOOP_AVX2)
bool processorHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}

/** Looked up once when the library loads, so that the audio thread never waits for it. */
const bool hasAvx2 = processorHasAvx2();
#else
constexpr bool hasAvx2 = false;
#endif

#if defined(__SSE2__)
using Baseline = Sse2;
#else
using Baseline = NoVectors;
#endif

int run (VectorPath path, float* const* lines, int numChannels, int length, int writePosition,
         const LoopSettings& loop, const StringOutput& output,
         const float* const* input, float* const* wet, int numSamples) noexcept
{
    if (numChannels <= 0)
        return static_cast<int> ((static_cast<long long> (writePosition) + numSamples) % length);

#if defined(VIRELUNE_STRING_LOOP_AVX2)
    if (path == VectorPath::avx2 && hasAvx2)
        return runStringAvx2 (lines, numChannels, length, writePosition, loop, output, input, wet, numSamples);
#endif

    if (path == VectorPath::scalar)
        return runAny<NoVectors> (lines, numChannels, length, writePosition, loop, output, input, wet, numSamples);

    return runAny<Baseline> (lines, numChannels, length, writePosition, loop, output, input, wet, numSamples);
}

/** The widest path this processor runs. */
VectorPath widest() noexcept
{
    return hasAvx2 ? VectorPath::avx2 : VectorPath::sse2;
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
    return run (widest(), lines, numChannels, length, writePosition, loop, output, input, wet, numSamples);
}

bool hasVectorPath (VectorPath path) noexcept
{
    switch (path)
    {
        case VectorPath::scalar: return true;
        case VectorPath::sse2: return Baseline::width == 4;
        case VectorPath::avx2: return hasAvx2;
    }
    return false;
}

int runStringOn (VectorPath path, float* const* lines, int numChannels, int length, int writePosition,
                 const LoopSettings& loop, const StringOutput& output,
                 const float* const* input, float* const* wet, int numSamples) noexcept
{
    return run (hasVectorPath (path) ? path : widest(), lines, numChannels, length, writePosition, loop, output,
                input, wet, numSamples);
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
