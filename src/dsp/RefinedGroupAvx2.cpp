// The group run of steady Refined strings eight lanes (four strings, two channels each) to a
// vector. This file alone is built with -mavx2 (see cmake/Dsp.cmake); RefinedString.cpp calls it
// only where the processor has AVX2. It includes nothing but the group's plain declarations and
// the intrinsics, so no AVX2 code can stand in for a function the rest of the library shares.
//
// Every lane does the same operations in the same order as the four-lane run in
// RefinedString.cpp (and as a string run alone), so the lines, the loops' memories and the peaks
// come out the same to the bit; only the wet sum over the strings is added in another order.
#include "RefinedGroup.h"

#include <cstddef>

#if VIRELUNE_HAVE_GROUP_AVX2

 #include <immintrin.h>

 #if ! defined(__AVX2__)
  #error "RefinedGroupAvx2.cpp must be built with -mavx2"
 #endif

namespace virelune::dsp::group
{
namespace
{
inline int smaller (int a, int b) noexcept
{
    return a < b ? a : b;
}

/** The envelopes of lanes 8 v .. 8 v + 7 at sample n: each as the string's own ramp computes it,
    the same operations in the same order (float (left) - float (n) is the integer left - n,
    exactly); 1 where no lane of the vector ramps. */
inline __m256 envelopeAt (const Ramps& ramps, int v, int n) noexcept
{
    if (! ramps.ramping[v])
        return _mm256_set1_ps (1.0f);

    const __m256 left = _mm256_sub_ps (_mm256_loadu_ps (ramps.left + 8 * v), _mm256_set1_ps (static_cast<float> (n)));
    const __m256 t = _mm256_sub_ps (_mm256_set1_ps (1.0f), _mm256_mul_ps (_mm256_loadu_ps (ramps.scale + 8 * v), left));
    const __m256 cube = _mm256_mul_ps (_mm256_mul_ps (t, t), t);
    const __m256 shape = _mm256_add_ps (_mm256_mul_ps (t, _mm256_sub_ps (_mm256_mul_ps (t, _mm256_set1_ps (6.0f)), _mm256_set1_ps (15.0f))),
                                        _mm256_set1_ps (10.0f));
    return _mm256_add_ps (_mm256_loadu_ps (ramps.from + 8 * v), _mm256_mul_ps (_mm256_loadu_ps (ramps.rise + 8 * v), _mm256_mul_ps (cube, shape)));
}

template <int numStrings, bool coupled, bool enveloped, bool measured>
void run (const GroupString* strings, float* const* state, const float* const* coefficients,
          const float* const* input, float* const* wet, float* lanePeaks, int numSamples, const Mix* mix,
          const Ramps* ramps) noexcept
{
    // The small loops over the vectors and the strings are unrolled (GCC's -O2 would not), so
    // that the loops' memories stay in registers.
    constexpr int vectors = (numStrings + 3) / 4;
    constexpr int slots = 4 * vectors;
    constexpr auto numVectors = static_cast<std::size_t> (vectors);
    constexpr auto numSlots = static_cast<std::size_t> (slots);
    __m256 x1[numVectors], y1[numVectors], dx1[numVectors], dy1[numVectors], dz1[numVectors], peak[numVectors];
    __m256 eta[numVectors], pole[numVectors], share[numVectors];

 #pragma GCC unroll 8
    for (int k = 0; k < vectors; ++k)
    {
        x1[k] = _mm256_loadu_ps (state[0] + 8 * k);
        y1[k] = _mm256_loadu_ps (state[1] + 8 * k);
        dx1[k] = _mm256_loadu_ps (state[2] + 8 * k);
        dy1[k] = _mm256_loadu_ps (state[3] + 8 * k);
        dz1[k] = _mm256_loadu_ps (state[4] + 8 * k);
        eta[k] = _mm256_loadu_ps (coefficients[2] + 8 * k);
        pole[k] = _mm256_loadu_ps (coefficients[3] + 8 * k);
        share[k] = _mm256_loadu_ps (coefficients[4] + 8 * k);
        peak[k] = _mm256_setzero_ps();
    }

    // The bridge: per output vector k and string j, S[4 k + s][j] in lanes 2 s and 2 s + 1; and
    // the permutations that spread string j's two channels over all four pairs of lanes. (The
    // group is the bridge's strings: a string past its size has a row and a column of zeros.)
    constexpr int mixSize = coupled ? numStrings : 0;
    alignas (32) float rows[numVectors][maxStrings][8] {};
    __m256i spread[4];

    if constexpr (coupled)
    {
 #pragma GCC unroll 8
        for (int k = 0; k < vectors; ++k)
            for (int j = 0; j < mixSize; ++j)
                for (int s = 0; s < 4; ++s)
                {
                    const int i = 4 * k + s;
                    const float value = i < mix->size && j < mix->size ? mix->matrix[i][j] : 0.0f;
                    rows[k][j][2 * s] = rows[k][j][2 * s + 1] = value;
                }

        for (int s = 0; s < 4; ++s)
            spread[s] = _mm256_setr_epi32 (2 * s, 2 * s + 1, 2 * s, 2 * s + 1, 2 * s, 2 * s + 1, 2 * s, 2 * s + 1);
    }

    const __m256 upper = _mm256_set1_ps (lineBound), lower = _mm256_set1_ps (-lineBound);
    const __m256 signBit = _mm256_set1_ps (-0.0f);

    // The block runs in stretches over which no position of any string wraps round its line
    // and no string reads what the stretch writes (a stretch is no longer than the shortest
    // tap). Each stretch takes three passes: the loop filters' outputs p of every string and
    // sample, computed along each line four frames at a time into a table with a row per
    // sample and a lane per string and channel; the recursions sample by sample, all strings'
    // lanes side by side, their writes into a second such table; and that table copied into
    // the lines. Lanes with no string stay 0 in the first table and are never copied.
    constexpr int longestStretch = 128;
    alignas (32) float taps[longestStretch][2 * numSlots];
    alignas (32) float writes[longestStretch][2 * numSlots];
    alignas (32) float sums[longestStretch][8];    // per sample, the shares of lanes 0 .. 7 summed over the vectors
    alignas (32) float frames[2 * longestStretch]; // the input's two channels interleaved

    for (int n = 0; n < longestStretch; ++n)
        for (int lane = 2 * numStrings; lane < 2 * slots; ++lane)
            taps[n][lane] = 0.0f;

    int shortestTap = longestStretch;

 #pragma GCC unroll 8
    for (int s = 0; s < numStrings; ++s)
        shortestTap = smaller (shortestTap, strings[s].writeBase - strings[s].readBase);

    const int longest = shortestTap < 1 ? 1 : shortestTap;

    for (int done = 0; done < numSamples;)
    {
        int stretch = smaller (numSamples - done, longest);
        const float* reads[numSlots];
        const float* olders[numSlots];
        const float* oldests[numSlots];
        float* lines[numSlots];

 #pragma GCC unroll 8
        for (int s = 0; s < numStrings; ++s)
        {
            const auto& g = strings[s];
            const int size = g.mask + 1;
            const int r = (g.readBase + done) & g.mask;
            const int q = (r - g.spacing) & g.mask;
            const int o = (q - 1) & g.mask;
            const int w = (g.writeBase + done) & g.mask;
            stretch = smaller (smaller (smaller (stretch, size - r), smaller (size - q, size - o)), size - w);
            reads[s] = g.frames + 2 * r;
            olders[s] = g.frames + 2 * q;
            oldests[s] = g.frames + 2 * o;
            lines[s] = g.frames + 2 * w;
        }

        // The loop filters, p = (c a + older b) + oldest d per lane, as the string computes it:
        // four frames of each of a vector's four strings, turned into four rows of the table
        // (a string past the group gives 0).
        const int whole = stretch & ~3;

 #pragma GCC unroll 8
        for (int k = 0; k < vectors; ++k)
        {
            __m256 cv[4], bv[4], dv[4];
 #pragma GCC unroll 4
            for (int q = 0; q < 4; ++q)
            {
                const int s = smaller (4 * k + q, numStrings - 1);
                cv[q] = _mm256_set1_ps (coefficients[0][2 * s]);
                bv[q] = _mm256_set1_ps (coefficients[1][2 * s]);
                dv[q] = _mm256_set1_ps (coefficients[5][2 * s]);
            }

            for (int n = 0; n < whole; n += 4)
            {
                __m256d p[4];
 #pragma GCC unroll 4
                for (int q = 0; q < 4; ++q)
                {
                    const int s = 4 * k + q;
                    if (s < numStrings)
                        p[q] = _mm256_castps_pd (_mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (cv[q], _mm256_loadu_ps (reads[s] + 2 * n)),
                                                                               _mm256_mul_ps (bv[q], _mm256_loadu_ps (olders[s] + 2 * n))),
                                                                _mm256_mul_ps (dv[q], _mm256_loadu_ps (oldests[s] + 2 * n))));
                    else
                        p[q] = _mm256_setzero_pd();
                }

                // A frame (both channels) is one double: a 4 x 4 transpose of frames.
                const __m256d t0 = _mm256_unpacklo_pd (p[0], p[1]), t1 = _mm256_unpackhi_pd (p[0], p[1]);
                const __m256d t2 = _mm256_unpacklo_pd (p[2], p[3]), t3 = _mm256_unpackhi_pd (p[2], p[3]);
                _mm256_store_pd (reinterpret_cast<double*> (taps[n] + 8 * k), _mm256_permute2f128_pd (t0, t2, 0x20));
                _mm256_store_pd (reinterpret_cast<double*> (taps[n + 1] + 8 * k), _mm256_permute2f128_pd (t1, t3, 0x20));
                _mm256_store_pd (reinterpret_cast<double*> (taps[n + 2] + 8 * k), _mm256_permute2f128_pd (t0, t2, 0x31));
                _mm256_store_pd (reinterpret_cast<double*> (taps[n + 3] + 8 * k), _mm256_permute2f128_pd (t1, t3, 0x31));
            }
        }

 #pragma GCC unroll 8
        for (int s = 0; s < numStrings; ++s)
        {
            const float c = coefficients[0][2 * s], b = coefficients[1][2 * s], d = coefficients[5][2 * s];
            const float* ta = reads[s];
            const float* tb = olders[s];
            const float* td = oldests[s];

            for (int n = whole; n < stretch; ++n)
                for (int ch = 0; ch < 2; ++ch)
                    taps[n][2 * s + ch] = (c * ta[2 * n + ch] + b * tb[2 * n + ch]) + d * td[2 * n + ch];
        }

        const float* in0 = input[0] + done;
        const float* in1 = input[1] + done;

        {
            int j = 0;
            for (; j + 4 <= stretch; j += 4)
            {
                const __m128 a = _mm_loadu_ps (in0 + j), b = _mm_loadu_ps (in1 + j);
                _mm_store_ps (frames + 2 * j, _mm_unpacklo_ps (a, b));
                _mm_store_ps (frames + 2 * j + 4, _mm_unpackhi_ps (a, b));
            }
            for (; j < stretch; ++j)
            {
                frames[2 * j] = in0[j];
                frames[2 * j + 1] = in1[j];
            }
        }
        float* wet0 = wet[0] + done;
        float* wet1 = wet[1] + done;

        // Lane k's allpass on its taps' blend p, and its input's two-stage high-pass on the
        // input x (each stage held to the line's bound), each one step on from its memories.
        const auto allpass = [&](int k, __m256 p) __attribute__ ((always_inline))
        {
            const __m256 h = _mm256_add_ps (_mm256_mul_ps (eta[k], _mm256_sub_ps (p, y1[k])), x1[k]);
            x1[k] = p;
            y1[k] = h;
            return h;
        };
        const auto highPass = [&](int k, __m256 x) __attribute__ ((always_inline))
        {
            const __m256 first = _mm256_min_ps (
                _mm256_max_ps (_mm256_mul_ps (pole[k], _mm256_add_ps (dy1[k], _mm256_sub_ps (x, dx1[k]))), lower), upper);
            const __m256 u = _mm256_min_ps (
                _mm256_max_ps (_mm256_mul_ps (pole[k], _mm256_add_ps (dz1[k], _mm256_sub_ps (first, dy1[k]))), lower), upper);
            dx1[k] = x;
            dy1[k] = first;
            dz1[k] = u;
            return u;
        };

        // What lane k writes back at sample j of the stretch and adds to the wet sum, from its
        // high-passed input u and its return h: each lane's envelope, where there are envelopes,
        // scales both (1 on a steady lane); the line's value is held to its bound (max keeps its
        // second operand for a NaN: a NaN comes out as -lineBound).
        const auto land = [&](int j, int k, __m256 u, __m256 h, __m256& sum) __attribute__ ((always_inline))
        {
            __m256 ue = u, he = h;
            if constexpr (enveloped)
            {
                const __m256 e = envelopeAt (*ramps, k, done + j);
                ue = _mm256_mul_ps (e, u);
                he = _mm256_mul_ps (e, h);
            }

            const __m256 v = _mm256_min_ps (_mm256_max_ps (_mm256_add_ps (ue, he), lower), upper);
            _mm256_store_ps (writes[j] + 8 * k, v);

            const __m256 sh = _mm256_mul_ps (_mm256_sub_ps (v, ue), share[k]);
            sum = _mm256_add_ps (sum, sh);
            if constexpr (measured)
                peak[k] = _mm256_max_ps (peak[k], _mm256_andnot_ps (signBit, sh));
        };

        if constexpr (coupled)
        {
            // With the bridge, two passes: the recursions (the allpass and the input's high-pass,
            // which the bridge does not feed) over the whole stretch, the returns h in place of
            // the taps and the high-passed input u in the writes' table; then, sample by sample
            // but with nothing carried from one to the next but the peaks, the bridge and what
            // is written back. Fewer values live at once than in one pass, so the recursions'
            // memories stay in registers. Every lane's operations are the same, in the same order.
            for (int j = 0; j < stretch; ++j)
            {
                const __m256 x = _mm256_castpd_ps (_mm256_broadcast_sd (reinterpret_cast<const double*> (frames + 2 * j)));

 #pragma GCC unroll 8
                for (int k = 0; k < vectors; ++k)
                {
                    _mm256_store_ps (taps[j] + 8 * k, allpass (k, _mm256_load_ps (taps[j] + 8 * k)));
                    _mm256_store_ps (writes[j] + 8 * k, highPass (k, x));
                }
            }

            for (int j = 0; j < stretch; ++j)
            {
                // String i's return is the sum over j of S[i][j] times string j's, as a tree of
                // eight terms (those past the strings 0), as BridgeCoupling::scatter sums it.
                __m256 returns[numVectors];
 #pragma GCC unroll 8
                for (int k = 0; k < vectors; ++k)
                    returns[k] = _mm256_load_ps (taps[j] + 8 * k);

                __m256 spreadReturns[static_cast<std::size_t> (maxStrings)];
 #pragma GCC unroll 8
                for (int jj = 0; jj < mixSize; ++jj)
                    spreadReturns[jj] = _mm256_permutevar8x32_ps (returns[jj / 4], spread[jj % 4]);

                __m256 sum = _mm256_setzero_ps();

 #pragma GCC unroll 8
                for (int k = 0; k < vectors; ++k)
                {
                    __m256 t[static_cast<std::size_t> (maxStrings)];
 #pragma GCC unroll 8
                    for (int jj = 0; jj < maxStrings; ++jj)
                        t[jj] = jj < mixSize ? _mm256_mul_ps (_mm256_load_ps (rows[k][jj]), spreadReturns[jj]) : _mm256_setzero_ps();
                    const __m256 h = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (t[0], t[1]), _mm256_add_ps (t[2], t[3])),
                                                    _mm256_add_ps (_mm256_add_ps (t[4], t[5]), _mm256_add_ps (t[6], t[7])));
                    land (j, k, _mm256_load_ps (writes[j] + 8 * k), h, sum);
                }

                _mm256_store_ps (sums[j], sum);
            }
        }
        else
        {
            for (int j = 0; j < stretch; ++j)
            {
                // Both channels' input in every pair of lanes: one load.
                const __m256 x = _mm256_castpd_ps (_mm256_broadcast_sd (reinterpret_cast<const double*> (frames + 2 * j)));
                __m256 returns[numVectors];

 #pragma GCC unroll 8
                for (int k = 0; k < vectors; ++k)
                {
                    returns[k] = allpass (k, _mm256_load_ps (taps[j] + 8 * k));
                }

                __m256 sum = _mm256_setzero_ps();

 #pragma GCC unroll 8
                for (int k = 0; k < vectors; ++k)
                {
                    land (j, k, highPass (k, x), returns[k], sum);
                }

                _mm256_store_ps (sums[j], sum);
            }
        }

        // The wet sums: per sample, channel 0 is (s0 + s4) + (s2 + s6) of the lanes' sums,
        // channel 1 (s1 + s5) + (s3 + s7), four samples at a time.
        {
            int j = 0;

            for (; j + 4 <= stretch; j += 4)
            {
                __m128 a = _mm_add_ps (_mm_load_ps (sums[j]), _mm_load_ps (sums[j] + 4));
                __m128 b = _mm_add_ps (_mm_load_ps (sums[j + 1]), _mm_load_ps (sums[j + 1] + 4));
                __m128 c = _mm_add_ps (_mm_load_ps (sums[j + 2]), _mm_load_ps (sums[j + 2] + 4));
                __m128 d = _mm_add_ps (_mm_load_ps (sums[j + 3]), _mm_load_ps (sums[j + 3] + 4));
                _MM_TRANSPOSE4_PS (a, b, c, d); // a: lane 0 of the four samples, b: lane 1, ...
                _mm_storeu_ps (wet0 + j, _mm_add_ps (_mm_loadu_ps (wet0 + j), _mm_add_ps (a, c)));
                _mm_storeu_ps (wet1 + j, _mm_add_ps (_mm_loadu_ps (wet1 + j), _mm_add_ps (b, d)));
            }

            for (; j < stretch; ++j)
            {
                const __m128 half = _mm_add_ps (_mm_load_ps (sums[j]), _mm_load_ps (sums[j] + 4));
                const __m128 both = _mm_add_ps (half, _mm_movehl_ps (half, half));
                wet0[j] += _mm_cvtss_f32 (both);
                wet1[j] += _mm_cvtss_f32 (_mm_shuffle_ps (both, both, _MM_SHUFFLE (1, 1, 1, 1)));
            }
        }

        // What the stretch wrote, into the lines: four rows of the table turned into four frames
        // of each of a vector's strings.
 #pragma GCC unroll 8
        for (int k = 0; k < vectors; ++k)
        {
            for (int n = 0; n < whole; n += 4)
            {
                const __m256d r0 = _mm256_load_pd (reinterpret_cast<const double*> (writes[n] + 8 * k));
                const __m256d r1 = _mm256_load_pd (reinterpret_cast<const double*> (writes[n + 1] + 8 * k));
                const __m256d r2 = _mm256_load_pd (reinterpret_cast<const double*> (writes[n + 2] + 8 * k));
                const __m256d r3 = _mm256_load_pd (reinterpret_cast<const double*> (writes[n + 3] + 8 * k));
                const __m256d t0 = _mm256_unpacklo_pd (r0, r1), t1 = _mm256_unpackhi_pd (r0, r1);
                const __m256d t2 = _mm256_unpacklo_pd (r2, r3), t3 = _mm256_unpackhi_pd (r2, r3);
                const __m256d f[4] = { _mm256_permute2f128_pd (t0, t2, 0x20), _mm256_permute2f128_pd (t1, t3, 0x20),
                                       _mm256_permute2f128_pd (t0, t2, 0x31), _mm256_permute2f128_pd (t1, t3, 0x31) };

 #pragma GCC unroll 4
                for (int q = 0; q < 4; ++q)
                    if (4 * k + q < numStrings)
                        _mm256_storeu_pd (reinterpret_cast<double*> (lines[4 * k + q] + 2 * n), f[q]);
            }
        }

 #pragma GCC unroll 8
        for (int s = 0; s < numStrings; ++s)
        {
            float* line = lines[s];

            for (int n = whole; n < stretch; ++n)
            {
                line[2 * n] = writes[n][2 * s];
                line[2 * n + 1] = writes[n][2 * s + 1];
            }
        }

        done += stretch;
    }

 #pragma GCC unroll 8
    for (int k = 0; k < vectors; ++k)
    {
        _mm256_storeu_ps (state[0] + 8 * k, x1[k]);
        _mm256_storeu_ps (state[1] + 8 * k, y1[k]);
        _mm256_storeu_ps (state[2] + 8 * k, dx1[k]);
        _mm256_storeu_ps (state[3] + 8 * k, dy1[k]);
        _mm256_storeu_ps (state[4] + 8 * k, dz1[k]);
        if constexpr (measured)
            _mm256_storeu_ps (lanePeaks + 8 * k, peak[k]);
    }
}
} // namespace

void runGroupAvx2 (const GroupString* strings, int numStrings, float* const* state, const float* const* coefficients,
                   const float* const* input, float* const* wet, float* lanePeaks, int numSamples, const Mix* mix,
                   const Ramps* ramps) noexcept
{
    if (numStrings <= 0 || numStrings > maxStrings || numSamples <= 0)
        return;

    const bool coupled = mix != nullptr && mix->size > 0;
    using Run = void (*) (const GroupString*, float* const*, const float* const*, const float* const*, float* const*, float*,
                          int, const Mix*, const Ramps*) noexcept;
    // By coupled, enveloped and measured (lanePeaks given), then by the count of strings.
 #define VIRELUNE_GROUP_RUNS(c, e, m)                                                                                                     \
  {                                                                                                                                       \
   run<1, c, e, m>, run<2, c, e, m>, run<3, c, e, m>, run<4, c, e, m>, run<5, c, e, m>, run<6, c, e, m>, run<7, c, e, m>, run<8, c, e, m> \
  }
    static constexpr Run runsBy[2][2][2][maxStrings] = {
        { { VIRELUNE_GROUP_RUNS (false, false, false), VIRELUNE_GROUP_RUNS (false, false, true) },
          { VIRELUNE_GROUP_RUNS (false, true, false), VIRELUNE_GROUP_RUNS (false, true, true) } },
        { { VIRELUNE_GROUP_RUNS (true, false, false), VIRELUNE_GROUP_RUNS (true, false, true) },
          { VIRELUNE_GROUP_RUNS (true, true, false), VIRELUNE_GROUP_RUNS (true, true, true) } }
    };
 #undef VIRELUNE_GROUP_RUNS
    const Run* runs = runsBy[coupled ? 1 : 0][ramps != nullptr ? 1 : 0][lanePeaks != nullptr ? 1 : 0];
    runs[numStrings - 1](strings, state, coefficients, input, wet, lanePeaks, numSamples, mix, ramps);
}
} // namespace virelune::dsp::group
#endif
