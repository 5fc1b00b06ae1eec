#pragma once

// The string pass over a block, written once for any vector width. Included by StringLoop.cpp
// (SSE2, which every x86-64 has, or the scalar loop elsewhere) and by StringLoopAvx2.cpp (built
// with -mavx2 and chosen at run time). Everything here has internal linkage and calls no
// inline function of another header: the AVX2 file must not hand the linker an AVX2 copy of a
// function that the baseline code shares.
//
// Exactness: every lane does the same operations in the same order as the scalar step, in
// 32-bit float, and both files are built with -ffp-contract=off, so no multiply and add are
// fused. The results are the same to the bit whichever path a sample takes.

#include "StringLoop.h"

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace virelune::dsp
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

/** No vectors: every sample goes through the scalar step. */
struct NoVectors
{
    static constexpr int width = 0;
};

#if defined(__SSE2__)
/** Four floats in an xmm register. max (v, lo) is "v > lo ? v : lo" and min (v, hi) is
    "v < hi ? v : hi", operand for operand (maxps and minps return their second operand when
    either is NaN), so a NaN is held to -lineLimit exactly as in holdToLine. */
struct Sse2
{
    static constexpr int width = 4;
    using Type = __m128;

    static Type load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, Type v) noexcept { _mm_storeu_ps (p, v); }
    static Type set (float v) noexcept { return _mm_set1_ps (v); }
    static Type add (Type a, Type b) noexcept { return _mm_add_ps (a, b); }
    static Type sub (Type a, Type b) noexcept { return _mm_sub_ps (a, b); }
    static Type mul (Type a, Type b) noexcept { return _mm_mul_ps (a, b); }
    static Type max (Type v, Type lo) noexcept { return _mm_max_ps (v, lo); }
    static Type min (Type v, Type hi) noexcept { return _mm_min_ps (v, hi); }
    static Type abs (Type v) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), v); }
};
#endif

#if defined(__AVX__)
/** Eight floats in a ymm register; the same operand order as Sse2. */
struct Avx
{
    static constexpr int width = 8;
    using Type = __m256;

    static Type load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (float* p, Type v) noexcept { _mm256_storeu_ps (p, v); }
    static Type set (float v) noexcept { return _mm256_set1_ps (v); }
    static Type add (Type a, Type b) noexcept { return _mm256_add_ps (a, b); }
    static Type sub (Type a, Type b) noexcept { return _mm256_sub_ps (a, b); }
    static Type mul (Type a, Type b) noexcept { return _mm256_mul_ps (a, b); }
    static Type max (Type v, Type lo) noexcept { return _mm256_max_ps (v, lo); }
    static Type min (Type v, Type hi) noexcept { return _mm256_min_ps (v, hi); }
    static Type abs (Type v) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), v); }
};
#endif

/** The settings of one block, as the steps take them. */
struct Coefficients
{
    float c, olderWeight, g, gain, wetGain, leftWeight, rightWeight;
};

/** The step of one channel for V::width samples at once: lane k does exactly what step () does
    for sample k. Lanes read r + k and q + k and write w + k; the caller makes sure that no lane
    reads what another lane of the same vector writes. */
template <class V, int channel>
inline void vectorStep (float* line, int w, int r, int q, const float* in, float* acc,
                        const Coefficients& k, float weight) noexcept
{
    const auto x = V::load (in);
    const auto filtered = V::add (V::mul (V::set (k.c), V::load (line + r)), V::mul (V::set (k.olderWeight), V::load (line + q)));
    auto v = V::add (x, V::mul (V::set (k.g), filtered));
    v = V::min (V::max (v, V::set (-lineLimit)), V::set (lineLimit));
    V::store (line + w, v);

    const auto s = V::mul (V::sub (v, x), V::set (k.gain));
    const auto ws = V::mul (s, V::set (weight));
    const auto share = channel == 0 ? V::add (ws, s) : V::add (s, ws);
    V::store (acc, V::add (V::load (acc), V::mul (V::set (k.wetGain), share)));
}

inline int smallest (int a, int b) noexcept { return a < b ? a : b; }

/** The string over a block, both channels in one pass when there are two. The three indices
    advance together; the block is split where one of them wraps, so the inner loops run without
    index arithmetic.

    Samples come out as if computed strictly in order. A vector of samples reads the line at
    offsets -D and -(D + 1) from where it writes (or N - D and N - D - 1 past a wrap); it may
    take them all at once when none of them is written by the same vector: when D is at least
    the width and D < N (with D = N the older tap is the sample written just before). Any other
    delay, and what is left of a run after its whole vectors, takes the scalar step. The two
    channels share the indices and go vector by vector, channel 0 first, so each output sample
    is added to in the same order as before. */
template <int numChannels, class V>
int runBlock (float* const* lines, int length, int writePosition, const LoopSettings& loop, const StringOutput& output,
              const float* const* input, float* const* wet, int numSamples) noexcept
{
    const Coefficients k { loop.colour, 1.0f - loop.colour, loop.coefficient, output.gain, output.wetGain,
                           output.leftWeight, output.rightWeight };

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

    constexpr int width = V::width;
    const bool vectors = width > 0 && loop.delay >= width && loop.delay < length;

    for (int done = 0; done < numSamples;)
    {
        const int count = smallest (smallest (numSamples - done, length - w), smallest (length - r, length - q));
        int i = 0;

        if constexpr (width > 0)
        {
            if (vectors)
            {
                for (; i + width <= count; i += width)
                {
                    const int j = done + i;
                    vectorStep<V, 0> (line0, w + i, r + i, q + i, x0 + j, wet0 + j, k, k.leftWeight);

                    if constexpr (numChannels > 1)
                        vectorStep<V, 1> (line1, w + i, r + i, q + i, x1 + j, wet1 + j, k, k.rightWeight);
                }
            }
        }

        for (; i < count; ++i)
        {
            const int j = done + i;
            step<0> (line0, w + i, r + i, q + i, x0[j], wet0[j], k.c, k.olderWeight, k.g, k.gain, k.leftWeight, k.wetGain);

            if constexpr (numChannels > 1)
                step<1> (line1, w + i, r + i, q + i, x1[j], wet1[j], k.c, k.olderWeight, k.g, k.gain, k.rightWeight, k.wetGain);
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

/** Where one string of a pair stands: its lines, indices and settings. */
struct PairString
{
    float* line0;
    float* line1;
    int w, r, q;
    Coefficients k;
    bool vectors;
};

inline PairString pairString (float* const* lines, int numChannels, int length, int writePosition,
                              const LoopSettings& loop, const StringOutput& output, int width) noexcept
{
    PairString p { lines[0], numChannels > 1 ? lines[1] : nullptr, writePosition, 0, 0, { loop.colour, 1.0f - loop.colour, loop.coefficient, output.gain, output.wetGain, output.leftWeight, output.rightWeight }, width > 0 && loop.delay >= width && loop.delay < length };
    p.r = p.w - loop.delay;
    if (p.r < 0) p.r += length;
    p.q = p.r - 1;
    if (p.q < 0) p.q += length;
    return p;
}

inline void advance (PairString& s, int count, int length) noexcept
{
    s.w += count;
    s.r += count;
    s.q += count;
    if (s.w == length) s.w = 0;
    if (s.r == length) s.r = 0;
    if (s.q == length) s.q = 0;
}

/** One sample or one vector of both channels of a string of a pair, at offset i of the run and
    j of the block. */
template <int numChannels>
inline void pairStep (const PairString& s, int i, int j, const float* x0, const float* x1, float* wet0, float* wet1) noexcept
{
    const auto& k = s.k;
    step<0> (s.line0, s.w + i, s.r + i, s.q + i, x0[j], wet0[j], k.c, k.olderWeight, k.g, k.gain, k.leftWeight, k.wetGain);

    if constexpr (numChannels > 1)
        step<1> (s.line1, s.w + i, s.r + i, s.q + i, x1[j], wet1[j], k.c, k.olderWeight, k.g, k.gain, k.rightWeight, k.wetGain);
}

template <int numChannels, class V>
inline void pairVectorStep (const PairString& s, int i, int j, const float* x0, const float* x1, float* wet0, float* wet1) noexcept
{
    vectorStep<V, 0> (s.line0, s.w + i, s.r + i, s.q + i, x0 + j, wet0 + j, s.k, s.k.leftWeight);

    if constexpr (numChannels > 1)
        vectorStep<V, 1> (s.line1, s.w + i, s.r + i, s.q + i, x1 + j, wet1 + j, s.k, s.k.rightWeight);
}

/** Two strings over a block in one pass, with the result of runBlock for a and then for b, to
    the bit. At a short delay a string's vectors wait on its own recent writes (a load that
    meets stores still in flight), and two strings side by side fill that time. Every sample of
    the wet sum still gets a's share first and then b's, and each string's samples come out as
    runBlock computes them; the run is split where any of the six indices wraps. A string that
    cannot take vectors here (a delay below the width, or the whole line) goes through runBlock
    on its own. */
template <int numChannels, class V>
void runPair (float* const* linesA, const LoopSettings& loopA, const StringOutput& outputA, int& positionA,
              float* const* linesB, const LoopSettings& loopB, const StringOutput& outputB, int& positionB,
              int length, const float* const* input, float* const* wet, int numSamples) noexcept
{
    constexpr int width = V::width;
    auto a = pairString (linesA, numChannels, length, positionA, loopA, outputA, width);
    auto b = pairString (linesB, numChannels, length, positionB, loopB, outputB, width);

    if (! a.vectors || ! b.vectors)
    {
        positionA = runBlock<numChannels, V> (linesA, length, positionA, loopA, outputA, input, wet, numSamples);
        positionB = runBlock<numChannels, V> (linesB, length, positionB, loopB, outputB, input, wet, numSamples);
        return;
    }

    const float* x0 = input[0];
    const float* x1 = numChannels > 1 ? input[1] : nullptr;
    float* wet0 = wet[0];
    float* wet1 = numChannels > 1 ? wet[1] : nullptr;

    for (int done = 0; done < numSamples;)
    {
        const int count = smallest (smallest (numSamples - done, smallest (length - a.w, length - b.w)),
                                    smallest (smallest (length - a.r, length - a.q), smallest (length - b.r, length - b.q)));
        int i = 0;

        if constexpr (width > 0)
        {
            for (; i + width <= count; i += width)
            {
                pairVectorStep<numChannels, V> (a, i, done + i, x0, x1, wet0, wet1);
                pairVectorStep<numChannels, V> (b, i, done + i, x0, x1, wet0, wet1);
            }
        }

        for (; i < count; ++i)
        {
            pairStep<numChannels> (a, i, done + i, x0, x1, wet0, wet1);
            pairStep<numChannels> (b, i, done + i, x0, x1, wet0, wet1);
        }

        done += count;
        advance (a, count, length);
        advance (b, count, length);
    }

    positionA = a.w;
    positionB = b.w;
}

/** Replaces every sample that is not finite by 0 and returns how many were replaced. x * 0 is 0
    for every finite x and NaN otherwise: a scan adds these up in four sums of V::width lanes
    each (no order of additions to keep: any NaN makes its sum NaN), and only when one of them is
    not 0 are the samples looked at one by one. */
template <class V>
int replaceNonFiniteWith (float* samples, int numSamples) noexcept
{
    bool any = false;
    int i = 0;

    if constexpr (V::width > 0)
    {
        constexpr int w = V::width;
        const auto zero = V::set (0.0f);
        auto sum0 = zero, sum1 = zero, sum2 = zero, sum3 = zero;

        for (; i + 4 * w <= numSamples; i += 4 * w)
        {
            sum0 = V::add (sum0, V::mul (V::load (samples + i), zero));
            sum1 = V::add (sum1, V::mul (V::load (samples + i + w), zero));
            sum2 = V::add (sum2, V::mul (V::load (samples + i + 2 * w), zero));
            sum3 = V::add (sum3, V::mul (V::load (samples + i + 3 * w), zero));
        }

        float lanes[static_cast<unsigned> (w)];
        V::store (lanes, V::add (V::add (sum0, sum1), V::add (sum2, sum3)));
        for (float lane : lanes)
            any = any || lane != 0.0f;
    }

    float tail = 0.0f;
    for (; i < numSamples; ++i)
        tail += samples[i] * 0.0f;

    if (! any && tail == 0.0f)
        return 0;

    int replaced = 0;

    for (i = 0; i < numSamples; ++i)
    {
        if (! __builtin_isfinite (samples[i]))
        {
            samples[i] = 0.0f;
            ++replaced;
        }
    }

    return replaced;
}

/** Largest |a[i] - b[i]| over n samples (0 for none), V::width at a time in two running maxima.
    Each difference is rounded once whichever way it is taken, and a maximum does not depend on the
    order, so every path gives the same value. A NaN difference is passed over (the operands
    are finite in use). */
template <class V>
float largestDifferenceWith (const float* a, const float* b, int n) noexcept
{
    int i = 0;
    float largest = 0.0f;

    if constexpr (V::width > 0)
    {
        constexpr int w = V::width;
        auto m0 = V::set (0.0f), m1 = V::set (0.0f);

        for (; i + 2 * w <= n; i += 2 * w)
        {
            m0 = V::max (V::abs (V::sub (V::load (a + i), V::load (b + i))), m0);
            m1 = V::max (V::abs (V::sub (V::load (a + i + w), V::load (b + i + w))), m1);
        }

        for (; i + w <= n; i += w)
            m0 = V::max (V::abs (V::sub (V::load (a + i), V::load (b + i))), m0);

        float lanes[static_cast<unsigned> (w)];
        V::store (lanes, V::max (m0, m1));
        for (float lane : lanes)
            largest = lane > largest ? lane : largest;
    }

    for (; i < n; ++i)
    {
        const float d = __builtin_fabsf (a[i] - b[i]);
        largest = d > largest ? d : largest;
    }

    return largest;
}

/** out = dryGain x out + wet, V::width samples at a time: per sample one product rounded, then
    one sum rounded (no fused multiply-add), so every path gives the same samples. */
template <class V>
void mixDryAndWetWith (float* out, const float* wet, float dryGain, int n) noexcept
{
    int i = 0;

    if constexpr (V::width > 0)
    {
        constexpr int w = V::width;
        const auto dry = V::set (dryGain);

        for (; i + w <= n; i += w)
            V::store (out + i, V::add (V::mul (dry, V::load (out + i)), V::load (wet + i)));
    }

    for (; i < n; ++i)
        out[i] = dryGain * out[i] + wet[i];
}

/** runPair for both channel counts. */
template <class V>
void runPairAny (float* const* linesA, const LoopSettings& loopA, const StringOutput& outputA, int& positionA,
                 float* const* linesB, const LoopSettings& loopB, const StringOutput& outputB, int& positionB,
                 int numChannels, int length, const float* const* input, float* const* wet, int numSamples) noexcept
{
    if (numChannels >= 2)
        runPair<2, V> (linesA, loopA, outputA, positionA, linesB, loopB, outputB, positionB, length, input, wet, numSamples);
    else
        runPair<1, V> (linesA, loopA, outputA, positionA, linesB, loopB, outputB, positionB, length, input, wet, numSamples);
}

/** Both channel counts for one vector type. */
template <class V>
int runAny (float* const* lines, int numChannels, int length, int writePosition, const LoopSettings& loop,
            const StringOutput& output, const float* const* input, float* const* wet, int numSamples) noexcept
{
    if (numChannels >= 2)
        return runBlock<2, V> (lines, length, writePosition, loop, output, input, wet, numSamples);

    return runBlock<1, V> (lines, length, writePosition, loop, output, input, wet, numSamples);
}
} // namespace
} // namespace virelune::dsp
