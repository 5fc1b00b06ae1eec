// The string pass eight samples at a time. This file alone is built with -mavx2 (see
// cmake/Plugin.cmake); StringLoop.cpp calls it only where the processor has AVX2. It includes
// nothing but the kernel, whose functions are all internal to this file, so no AVX2 code can
// stand in for a function that the rest of the plug-in shares.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

 #include "StringLoopKernel.h"

 #if ! defined(__AVX2__)
  #error "StringLoopAvx2.cpp must be built with -mavx2"
 #endif

namespace virelune::dsp
{
int runStringAvx2 (float* const* lines, int numChannels, int length, int writePosition, const LoopSettings& loop,
                   const StringOutput& output, const float* const* input, float* const* wet, int numSamples) noexcept
{
    return runAny<Avx> (lines, numChannels, length, writePosition, loop, output, input, wet, numSamples);
}

int replaceNonFiniteAvx2 (float* samples, int numSamples) noexcept
{
    return replaceNonFiniteWith<Avx> (samples, numSamples);
}

void runStringPairAvx2 (float* const* linesA, const LoopSettings& loopA, const StringOutput& outputA, int& positionA,
                        float* const* linesB, const LoopSettings& loopB, const StringOutput& outputB, int& positionB,
                        int numChannels, int length, const float* const* input, float* const* wet, int numSamples) noexcept
{
    runPairAny<Avx> (linesA, loopA, outputA, positionA, linesB, loopB, outputB, positionB, numChannels, length, input, wet, numSamples);
}

float largestDifferenceAvx2 (const float* a, const float* b, int n) noexcept
{
    return largestDifferenceWith<Avx> (a, b, n);
}

void mixDryAndWetAvx2 (float* out, const float* wet, float dryGain, int n) noexcept
{
    mixDryAndWetWith<Avx> (out, wet, dryGain, n);
}
} // namespace virelune::dsp

#endif
