/*
 * Chooses, at run time, which build of each kernel from StringLoopKernel.h handles a block, and
 * forwards the arguments to it. The plain entry points pass widest() as the path and the ones
 * ending in On pass the caller's, so both meet in kernelFor, which turns the path into a function
 * pointer. replaceNonFinite takes no path and tests hasAvx2 directly. The state shared here is
 * hasAvx2, set during static initialisation and constant afterwards; lines, write positions and
 * buffers belong to the caller.
 */
#include "StringLoop.h"

#include "StringLoopKernel.h"
#include "StringMath.h"

#include <type_traits>

namespace virelune::dsp
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 // This condition has to match the one around the body of StringLoopAvx2.cpp. If it held here but
 // not there, the functions declared below would have no definition and the link would fail.
 #define VIRELUNE_STRING_LOOP_AVX2 1
/** StringLoopAvx2.cpp: the same pass, eight samples at a time. Only called where the processor
    has AVX2. */
int runStringAvx2 (float* const* lines, int numChannels, int length, int writePosition, const LoopSettings& loop,
                   const StringOutput& output, const float* const* input, float* const* wet, int numSamples) noexcept;
int replaceNonFiniteAvx2 (float* samples, int numSamples) noexcept;
float largestDifferenceAvx2 (const float* a, const float* b, int n) noexcept;
void mixDryAndWetAvx2 (float* out, const float* wet, float dryGain, int n) noexcept;
void runStringPairAvx2 (float* const* linesA, const LoopSettings& loopA, const StringOutput& outputA, int& positionA,
                        float* const* linesB, const LoopSettings& loopB, const StringOutput& outputB, int& positionB,
                        int numChannels, int length, const float* const* input, float* const* wet, int numSamples) noexcept;
 #define VIRELUNE_AVX2_KERNEL(name) name
#else
 // The preprocessor drops the name, so call sites may mention AVX2 functions that are not even
 // declared in this build.
 #define VIRELUNE_AVX2_KERNEL(name) nullptr
#endif

namespace
{
#if defined(VIRELUNE_STRING_LOOP_AVX2)
bool processorHasAvx2() noexcept
{
    // This runs during static initialisation, possibly before the runtime has filled in its
    // processor data, so that is requested first. Until it has run, hasAvx2 is zero-initialised to
    // false, and an earlier caller simply gets the baseline.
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

/** The widest path this processor runs. */
VectorPath widest() noexcept
{
    // The answer is sse2 even in a build without SSE2. That works because kernelFor maps
    // everything but scalar and avx2 to the baseline, which is NoVectors there.
    return hasAvx2 ? VectorPath::avx2 : VectorPath::sse2;
}

/** A kernel's build for a path: one sample at a time, the baseline's vectors, or AVX2 (built in
    StringLoopAvx2.cpp; null where this build has none, so the type comes from the other two). A
    path this processor cannot take runs on the widest one it can. */
template <typename Kernel>
Kernel kernelFor (VectorPath path, Kernel scalar, Kernel baseline, std::enable_if_t<true, Kernel> avx2) noexcept
{
    // This check must come before the choice below, or AVX2 code could run on a processor that
    // lacks it. For example, avx2 asked for on an SSE2-only machine fails here, becomes sse2 and
    // ends at the baseline.
    if (! hasVectorPath (path))
        path = widest();

    if (path == VectorPath::avx2 && avx2 != nullptr)
        return avx2;

    return path == VectorPath::scalar ? scalar : baseline;
}

int run (VectorPath path, float* const* lines, int numChannels, int length, int writePosition,
         const LoopSettings& loop, const StringOutput& output,
         const float* const* input, float* const* wet, int numSamples) noexcept
{
    // With no channels there is nothing to compute, but the write position still moves on. The sum
    // is taken in long long so that it cannot overflow int, and length must not be 0. With length
    // 1000, position 990 and 64 samples, the result is 1054 % 1000 = 54.
    if (numChannels <= 0)
        return static_cast<int> ((static_cast<long long> (writePosition) + numSamples) % length);

    return kernelFor (path, runAny<NoVectors>, runAny<Baseline>, VIRELUNE_AVX2_KERNEL (runStringAvx2)) (lines, numChannels, length, writePosition, loop, output, input, wet, numSamples);
}
} // namespace

StringOutput stringOutput (float gain, float pan, float wetGain) noexcept
{
    StringOutput o;
    o.gain = gain;
    o.wetGain = wetGain;
    // Only the weight that depends on the pan is kept for each channel; the kernel can take the
    // other as 1.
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
        // False when Baseline is NoVectors, so a caller looping over the paths does not count the
        // scalar kernel twice.
        case VectorPath::sse2: return Baseline::width == 4;
        case VectorPath::avx2: return hasAvx2;
    }
    // Reached only by a value outside the enumerators, which kernelFor then treats as unavailable
    // and replaces by the widest path.
    return false;
}

int runStringOn (VectorPath path, float* const* lines, int numChannels, int length, int writePosition,
                 const LoopSettings& loop, const StringOutput& output,
                 const float* const* input, float* const* wet, int numSamples) noexcept
{
    return run (path, lines, numChannels, length, writePosition, loop, output, input, wet, numSamples);
}

int replaceNonFinite (float* samples, int numSamples) noexcept
{
#if defined(VIRELUNE_STRING_LOOP_AVX2)
    // The #if is needed as well as the test, since replaceNonFiniteAvx2 is not declared in other
    // builds.
    if (hasAvx2)
        return replaceNonFiniteAvx2 (samples, numSamples);
#endif
    return replaceNonFiniteWith<Baseline> (samples, numSamples);
}

void runStringPair (float* const* linesA, const LoopSettings& loopA, const StringOutput& outputA, int& positionA,
                    float* const* linesB, const LoopSettings& loopB, const StringOutput& outputB, int& positionB,
                    int numChannels, int length, const float* const* input, float* const* wet, int numSamples) noexcept
{
    runStringPairOn (widest(), linesA, loopA, outputA, positionA, linesB, loopB, outputB, positionB, numChannels, length,
                     input, wet, numSamples);
}

void runStringPairOn (VectorPath path,
                      float* const* linesA, const LoopSettings& loopA, const StringOutput& outputA, int& positionA,
                      float* const* linesB, const LoopSettings& loopB, const StringOutput& outputB, int& positionB,
                      int numChannels, int length, const float* const* input, float* const* wet, int numSamples) noexcept
{
    // Passing 0 channels makes run return at once with the advanced position, so each string's
    // position moves while lines, input and wet stay untouched.
    if (numChannels <= 0)
    {
        positionA = run (path, linesA, 0, length, positionA, loopA, outputA, input, wet, numSamples);
        positionB = run (path, linesB, 0, length, positionB, loopB, outputB, input, wet, numSamples);
        return;
    }

    kernelFor (path, runPairAny<NoVectors>, runPairAny<Baseline>, VIRELUNE_AVX2_KERNEL (runStringPairAvx2)) (linesA, loopA, outputA, positionA, linesB, loopB, outputB, positionB, numChannels, length, input, wet, numSamples);
}

float largestDifference (const float* a, const float* b, int n) noexcept
{
    return largestDifferenceOn (widest(), a, b, n);
}

float largestDifferenceOn (VectorPath path, const float* a, const float* b, int n) noexcept
{
    return kernelFor (path, largestDifferenceWith<NoVectors>, largestDifferenceWith<Baseline>,
                      VIRELUNE_AVX2_KERNEL (largestDifferenceAvx2)) (a, b, n);
}

void mixDryAndWet (float* out, const float* wet, float dryGain, int n) noexcept
{
    mixDryAndWetOn (widest(), out, wet, dryGain, n);
}

void mixDryAndWetOn (VectorPath path, float* out, const float* wet, float dryGain, int n) noexcept
{
    kernelFor (path, mixDryAndWetWith<NoVectors>, mixDryAndWetWith<Baseline>, VIRELUNE_AVX2_KERNEL (mixDryAndWetAvx2)) (out, wet, dryGain, n);
}
} // namespace virelune::dsp
