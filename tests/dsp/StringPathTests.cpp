// Every way through the string pass (one sample at a time, four or eight at a time, one string or
// two side by side) against a plain per-sample model of one string, to the bit: delays on both
// sides of every vector width, blocks that end just before, on and after the points where the
// indices wrap, one and two channels, two strings adding into the same wet sum, and a loop that
// hits the line's bounds.
#include "dsp/StringLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
/** One string as the formula reads, index by index: no runs, no vectors. */
struct ModelString
{
    int length;
    std::vector<float> lines[2];
    int wp = 0;

    ModelString (int n, int writePosition) : length (n),
                                             wp (writePosition)
    {
        for (auto& l : lines)
            l.assign (static_cast<size_t> (n), 0.0f);
    }

    void run (int channels, const virelune::dsp::LoopSettings& loop, float gain, float pan, float wetGain,
              const std::vector<float>* in, std::vector<float>* wet, size_t from, int count)
    {
        const float p = (pan + 1.0f) * 0.5f;
        const float weights[2][2] = { { std::sqrt (1.0f - p), 1.0f }, { 1.0f, std::sqrt (p) } };

        for (int j = 0; j < count; ++j)
        {
            const int r = (length - loop.delay + wp) % length;
            const int q = (length - 1 + r) % length;

            for (int ch = 0; ch < channels; ++ch)
            {
                auto& buf = lines[ch];
                const float x = in[ch][from + static_cast<size_t> (j)];
                const float a = buf[static_cast<size_t> (r)];
                const float b = buf[static_cast<size_t> (q)];
                float w = x + loop.coefficient * (loop.colour * a + (1.0f - loop.colour) * b);

                // Held to +-64, a NaN to -64.
                if (! (w > -virelune::dsp::lineLimit))
                    w = -virelune::dsp::lineLimit;
                if (! (w < virelune::dsp::lineLimit))
                    w = virelune::dsp::lineLimit;

                buf[static_cast<size_t> (wp)] = w;
                const float s = (w - x) * gain;
                const float v = s * weights[ch][0] + s * weights[ch][1];
                wet[ch][from + static_cast<size_t> (j)] += wetGain * v;
            }

            wp = (wp + 1) % length;
        }
    }
};

/** The same string through runString on one path. */
struct PathString
{
    int length;
    std::vector<float> lines[2];
    int wp;

    PathString (int n, int writePosition) : length (n),
                                            wp (writePosition)
    {
        for (auto& l : lines)
            l.assign (static_cast<size_t> (n), 0.0f);
    }

    void run (virelune::dsp::VectorPath path, int channels, const virelune::dsp::LoopSettings& loop, float gain, float pan,
              float wetGain, const std::vector<float>* in, std::vector<float>* wet, size_t from, int count)
    {
        float* lp[] = { lines[0].data(), lines[1].data() };
        const float* ip[] = { in[0].data() + from, in[1].data() + from };
        float* wpp[] = { wet[0].data() + from, wet[1].data() + from };
        wp = virelune::dsp::runStringOn (path, lp, channels, length, wp, loop, virelune::dsp::stringOutput (gain, pan, wetGain), ip, wpp, count);
    }
};

/** Two strings through runStringPairOn over one block. */
void runPair (virelune::dsp::VectorPath path, int channels, PathString& a, const virelune::dsp::LoopSettings& loopA,
              const virelune::dsp::StringOutput& outputA, PathString& b, const virelune::dsp::LoopSettings& loopB,
              const virelune::dsp::StringOutput& outputB, const std::vector<float>* in, std::vector<float>* wet, size_t from, int count)
{
    float* la[] = { a.lines[0].data(), a.lines[1].data() };
    float* lb[] = { b.lines[0].data(), b.lines[1].data() };
    const float* ip[] = { in[0].data() + from, in[1].data() + from };
    float* wpp[] = { wet[0].data() + from, wet[1].data() + from };
    virelune::dsp::runStringPairOn (path, la, loopA, outputA, a.wp, lb, loopB, outputB, b.wp, channels, a.length, ip, wpp, count);
}

std::uint32_t bits (float v)
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

/** Equal to the bit (so 0 and -0 differ), or both NaN (the payload of a NaN that the input
    carried through is not part of the contract). */
bool same (float a, float b)
{
    return bits (a) == bits (b) || (std::isnan (a) && std::isnan (b));
}

/** The first index at which the two differ, or -1. */
int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (! same (a[i], b[i]))
            return static_cast<int> (i);
    return -1;
}

const char* nameOf (virelune::dsp::VectorPath path)
{
    return path == virelune::dsp::VectorPath::scalar ? "scalar" : (path == virelune::dsp::VectorPath::sse2 ? "sse2" : "avx2");
}

enum class Input
{
    noise,      // a loud burst, then quiet noise
    pushing,    // a constant push into a loop gain above 1: the line sits at its bounds
    notANumber, // NaN and infinities among the samples (the caller never passes them; the line stays finite anyway)
};

struct Case
{
    int length;
    int delay;
    int start; // write position before the first block
    float colour;
    float coefficient;
    Input input;
};

std::vector<float> makeInput (Input kind, size_t samples, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (samples);

    for (size_t i = 0; i < samples; ++i)
    {
        switch (kind)
        {
            case Input::noise: v[i] = dist (random) * (i < 50 ? 3.0f : 0.05f); break;
            case Input::pushing: v[i] = i % 97 < 60 ? 7.5f : -7.5f; break;
            case Input::notANumber:
                v[i] = dist (random);
                if (i % 29 == 3) v[i] = std::numeric_limits<float>::quiet_NaN();
                if (i % 41 == 7) v[i] = std::numeric_limits<float>::infinity();
                if (i % 43 == 9) v[i] = -std::numeric_limits<float>::infinity();
                break;
        }
    }
    return v;
}

std::vector<Case> cases()
{
    std::vector<Case> all;

    // Every delay from 1 to twice the widest vector and three more: below, on and above each
    // width, in lines whose length is a multiple of no width and of both.
    for (int length : { 37, 64 })
        for (int delay = 1; delay <= 2 * 8 + 3; ++delay)
            all.push_back ({ length, delay, (delay * 5) % length, 0.7f, 0.995f, Input::noise });

    // The longest delays: D = N - 1, where the older tap is the slot about to be written, and
    // D = N, where it is the sample written just before.
    for (int delay : { 35, 36, 37 })
        all.push_back ({ 37, delay, 11, 0.55f, -0.99f, Input::noise });

    // The bounds of the line, and a NaN held to -64, on every path and on both sides of the widths.
    for (int delay : { 1, 3, 4, 7, 8, 9, 20 })
    {
        all.push_back ({ 29, delay, 28, 1.0f, 1.0000708f, Input::pushing });
        all.push_back ({ 29, delay, 0, 0.25f, -1.0000708f, Input::pushing });
        all.push_back ({ 29, delay, 13, 0.5f, 0.9f, Input::notANumber });
    }

    // A long line as in the plug-in, with a delay of a low note.
    all.push_back ({ 14400, 2935, 14390, 0.7f, 0.98f, Input::noise });

    return all;
}

/** Block lengths that end before, on and after the wraps of lines of 29 to 64 samples and of
    every vector width, including empty blocks. */
const std::vector<int> blockLengths { 1, 2, 3, 0, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 6, 100, 250 };
} // namespace

TEST (StringPaths, EveryPathMatchesThePerSampleModelToTheBit)
{
    int total = 0;
    for (int n : blockLengths)
        total += n;

    for (auto path : { virelune::dsp::VectorPath::scalar, virelune::dsp::VectorPath::sse2, virelune::dsp::VectorPath::avx2 })
    {
        if (! virelune::dsp::hasVectorPath (path))
        {
            std::printf ("[   NOTE   ] this build or processor has no %s path\n", nameOf (path));
            continue;
        }

        for (int channels : { 1, 2 })
            for (const auto& c : cases())
            {
                SCOPED_TRACE (std::string (nameOf (path)) + ", " + std::to_string (channels) + " channel(s), N "
                              + std::to_string (c.length) + ", D " + std::to_string (c.delay) + ", start "
                              + std::to_string (c.start) + ", input " + std::to_string (static_cast<int> (c.input)));

                const virelune::dsp::LoopSettings loop { c.delay, c.colour, c.coefficient };
                const auto samples = static_cast<size_t> (total);
                const std::vector<float> in[2] = { makeInput (c.input, samples, 1), makeInput (c.input, samples, 2) };

                // The wet sum starts at something that is not 0, and a second string adds into it,
                // so that the order of the additions shows.
                std::vector<float> wetModel[2] = { std::vector<float> (samples, 0.125f), std::vector<float> (samples, -0.375f) };
                std::vector<float> wetPath[2] = { wetModel[0], wetModel[1] };

                ModelString model (c.length, c.start), modelOther (c.length, 0);
                PathString tested (c.length, c.start), testedOther (c.length, 0);
                const virelune::dsp::LoopSettings otherLoop { std::max (1, c.length / 2), 0.5f, 0.9f };

                // The same two strings again, side by side in one pass.
                PathString paired (c.length, c.start), pairedOther (c.length, 0);
                std::vector<float> wetPaired[2] = { wetModel[0], wetModel[1] };

                size_t at = 0;
                for (int n : blockLengths)
                {
                    model.run (channels, loop, 1.5f, -0.3f, 0.7f, in, wetModel, at, n);
                    modelOther.run (channels, otherLoop, 0.8f, 0.6f, 0.7f, in, wetModel, at, n);
                    tested.run (path, channels, loop, 1.5f, -0.3f, 0.7f, in, wetPath, at, n);
                    testedOther.run (path, channels, otherLoop, 0.8f, 0.6f, 0.7f, in, wetPath, at, n);
                    runPair (path, channels, paired, loop, virelune::dsp::stringOutput (1.5f, -0.3f, 0.7f), pairedOther, otherLoop,
                             virelune::dsp::stringOutput (0.8f, 0.6f, 0.7f), in, wetPaired, at, n);
                    at += static_cast<size_t> (n);
                    ASSERT_EQ (tested.wp, model.wp) << "after the block ending at " << at;
                    ASSERT_EQ (paired.wp, model.wp) << "paired, after the block ending at " << at;
                    ASSERT_EQ (pairedOther.wp, modelOther.wp) << "paired, after the block ending at " << at;
                }

                for (int ch = 0; ch < channels; ++ch)
                {
                    const auto k = static_cast<size_t> (ch);
                    EXPECT_EQ (firstDifference (paired.lines[k], model.lines[k]), -1) << "paired: line of channel " << ch;
                    EXPECT_EQ (firstDifference (pairedOther.lines[k], modelOther.lines[k]), -1) << "paired: other line of channel " << ch;
                    EXPECT_EQ (firstDifference (wetPaired[k], wetModel[k]), -1) << "paired: wet sum of channel " << ch;
                }

                for (int ch = 0; ch < channels; ++ch)
                {
                    const auto k = static_cast<size_t> (ch);
                    EXPECT_EQ (firstDifference (tested.lines[k], model.lines[k]), -1) << "line of channel " << ch;
                    EXPECT_EQ (firstDifference (wetPath[k], wetModel[k]), -1) << "wet sum of channel " << ch;

                    for (float v : tested.lines[k])
                        ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= virelune::dsp::lineLimit) << v;
                }

                // A mono pass leaves the second channel alone.
                if (channels == 1)
                {
                    EXPECT_EQ (tested.lines[1], std::vector<float> (static_cast<size_t> (c.length), 0.0f));
                    EXPECT_EQ (wetPath[1], std::vector<float> (samples, -0.375f));
                }
            }
    }
}

TEST (StringPaths, NaNIsHeldToTheLowerBoundInEveryLane)
{
    // A NaN input makes the loop's sum NaN in every lane of every vector: each must write -64,
    // neither NaN nor +64 (the order of the operands of max and min decides it).
    for (auto path : { virelune::dsp::VectorPath::scalar, virelune::dsp::VectorPath::sse2, virelune::dsp::VectorPath::avx2 })
    {
        if (! virelune::dsp::hasVectorPath (path))
            continue;

        SCOPED_TRACE (nameOf (path));
        constexpr int length = 32, delay = 16;
        std::vector<float> line (length, 0.0f), wet (length, 0.0f);
        std::vector<float> in (length, std::numeric_limits<float>::quiet_NaN());
        float* lines[] = { line.data() };
        const float* inputs[] = { in.data() };
        float* wets[] = { wet.data() };

        const int wp = virelune::dsp::runStringOn (path, lines, 1, length, 0, { delay, 0.5f, 0.5f },
                                                   virelune::dsp::stringOutput (1.0f, 0.0f, 1.0f), inputs, wets, length);
        EXPECT_EQ (wp, 0);
        for (float v : line)
            EXPECT_EQ (v, -virelune::dsp::lineLimit);
    }
}

TEST (StringPaths, InputCheckFindsEveryNonFiniteSampleWhereverItIs)
{
    // The check scans whole vectors and then a tail: a value that is not finite must be found
    // in any lane of any vector and in the tail, and nothing finite (the largest float, a
    // denormal, -0) may change.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };

    for (int size = 0; size <= 70; ++size)
    {
        std::vector<float> finite (static_cast<size_t> (size));
        for (size_t i = 0; i < finite.size(); ++i)
        {
            const float kinds[] = { std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::denorm_min(), -0.0f, 0.5f * static_cast<float> (i) - 3.0f };
            finite[i] = kinds[i % 5];
        }

        auto untouched = finite;
        ASSERT_EQ (virelune::dsp::replaceNonFinite (untouched.data(), size), 0) << "size " << size;
        ASSERT_EQ (firstDifference (untouched, finite), -1) << "size " << size;

        for (int at = 0; at < size; ++at)
            for (float b : bad)
            {
                auto samples = finite;
                samples[static_cast<size_t> (at)] = b;
                if (at + 1 < size)
                    samples[static_cast<size_t> (size - 1)] = bad[(at + 1) % 4]; // a second one, last

                auto expected = samples;
                int count = 0;
                for (auto& v : expected)
                    if (! std::isfinite (v))
                    {
                        v = 0.0f;
                        ++count;
                    }

                ASSERT_EQ (virelune::dsp::replaceNonFinite (samples.data(), size), count) << "size " << size << ", at " << at;
                ASSERT_EQ (firstDifference (samples, expected), -1) << "size " << size << ", at " << at;
            }
    }
}

TEST (StringPaths, LargestDifferenceFindsTheLargestWhereverItIs)
{
    // The meters' read-back: the largest |a - b| must be found in any lane of any vector, in
    // either running maximum and in the tail, whatever its sign, on every path alike. A NaN
    // difference is passed over.
    for (auto path : { virelune::dsp::VectorPath::scalar, virelune::dsp::VectorPath::sse2, virelune::dsp::VectorPath::avx2 })
    {
        if (! virelune::dsp::hasVectorPath (path))
            continue;

        SCOPED_TRACE (nameOf (path));
        EXPECT_EQ (virelune::dsp::largestDifferenceOn (path, nullptr, nullptr, 0), 0.0f);

        for (int size = 1; size <= 41; ++size)
        {
            std::vector<float> a (static_cast<size_t> (size)), b (a.size());
            for (size_t i = 0; i < a.size(); ++i)
            {
                a[i] = 0.25f * static_cast<float> (i % 7) - 0.5f;
                b[i] = a[i] + (i % 2 == 0 ? 0.125f : -0.125f);
            }

            ASSERT_EQ (virelune::dsp::largestDifferenceOn (path, a.data(), b.data(), size), 0.125f) << "size " << size;

            for (int at = 0; at < size; ++at)
                for (float difference : { 3.0f, -3.0f })
                {
                    auto c = b;
                    c[static_cast<size_t> (at)] = a[static_cast<size_t> (at)] - difference;
                    ASSERT_EQ (virelune::dsp::largestDifferenceOn (path, a.data(), c.data(), size), 3.0f) << "size " << size << ", at " << at;
                }

            auto withNaN = b;
            withNaN[static_cast<size_t> (size / 2)] = std::numeric_limits<float>::quiet_NaN();
            ASSERT_EQ (virelune::dsp::largestDifferenceOn (path, a.data(), withNaN.data(), size), size == 1 ? 0.0f : 0.125f) << "size " << size;
        }
    }
}

TEST (StringPaths, MixIsOneProductThenOneSumInEveryLane)
{
    // The block's mix, out = dry x out + wet: each sample of every lane and of the tail is the
    // product rounded, then the sum rounded (a fused multiply-add would round once and differ
    // in the last bit for these values), and nothing past the block's end is written.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> value (-2.0f, 2.0f);
    const float dry = 0.70794576f; // -3 dB

    for (auto path : { virelune::dsp::VectorPath::scalar, virelune::dsp::VectorPath::sse2, virelune::dsp::VectorPath::avx2 })
    {
        if (! virelune::dsp::hasVectorPath (path))
            continue;

        SCOPED_TRACE (nameOf (path));

        for (int size = 0; size <= 41; ++size)
        {
            std::vector<float> out (static_cast<size_t> (size) + 4), wet (out.size());
            for (size_t i = 0; i < out.size(); ++i)
            {
                out[i] = value (random);
                wet[i] = value (random);
            }

            std::vector<float> expected = out;
            for (size_t i = 0; i < static_cast<size_t> (size); ++i)
            {
                volatile float product = dry * out[i];
                expected[i] = product + wet[i];
            }

            virelune::dsp::mixDryAndWetOn (path, out.data(), wet.data(), dry, size);
            ASSERT_EQ (std::memcmp (out.data(), expected.data(), out.size() * sizeof (float)), 0) << "size " << size;
        }
    }
}
