// The output limiter on plain arrays: untouched below its knee, never above its ceiling, a gain
// that stands still on steady material, one gain for both channels, and smooth switching.
#include "AllocationCounter.h"
#include "dsp/OutputLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace
{
using virelune::dsp::OutputLimiter;

constexpr double pi = 3.14159265358979323846;

struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (size_t n) : left (n, 0.0f),
                                 right (n, 0.0f) {}
    size_t size() const { return left.size(); }
};

/** Runs the limiter over a copy of the signal in blocks of blockSize. */
Stereo limit (OutputLimiter& limiter, const Stereo& in, int blockSize, float* largestReductionDb = nullptr)
{
    Stereo out = in;
    float largest = 0.0f;

    for (size_t at = 0; at < out.size(); at += static_cast<size_t> (blockSize))
    {
        const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (blockSize), out.size() - at));
        float* channels[] = { out.left.data() + at, out.right.data() + at };
        limiter.process (channels, 2, n);
        largest = std::max (largest, limiter.gainReductionDb());
    }

    if (largestReductionDb != nullptr)
        *largestReductionDb = largest;

    return out;
}

Stereo noise (size_t n, float peak, unsigned seed)
{
    Stereo s (n);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-peak, peak);
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = dist (random);
        s.right[i] = dist (random);
    }
    return s;
}

Stereo sine (size_t n, double frequency, double rate, float amplitude)
{
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = amplitude * static_cast<float> (std::sin (2.0 * pi * frequency * static_cast<double> (i) / rate));
    return s;
}

float largestMagnitude (const Stereo& s, size_t from = 0)
{
    float m = 0.0f;
    for (size_t i = from; i < s.size(); ++i)
        m = std::max ({ m, std::fabs (s.left[i]), std::fabs (s.right[i]) });
    return m;
}
} // namespace

TEST (OutputLimiter, CeilingAndKneeAreWhereTheySay)
{
    EXPECT_NEAR (20.0 * std::log10 (OutputLimiter::ceiling), -0.3, 1.0e-6);
    EXPECT_NEAR (20.0 * std::log10 (OutputLimiter::knee), -3.3, 1.0e-6);

    // The curve: 1 up to the knee, falling without a step after it, and out = env g at the
    // ceiling at most (it nears it within rounding far above; the block holds the product to it)
    // however far above it the envelope goes.
    EXPECT_EQ (OutputLimiter::gainFor (0.0f), 1.0f);
    EXPECT_EQ (OutputLimiter::gainFor (OutputLimiter::knee), 1.0f);
    EXPECT_NEAR (OutputLimiter::gainFor (std::nextafter (OutputLimiter::knee, 1.0f)), 1.0f, 1.0e-6f);

    float previousOut = 0.0f;
    for (float env = 0.6f; env < 1.0e6f; env *= 1.01f)
    {
        const float out = env * OutputLimiter::gainFor (env);
        EXPECT_LE (out, OutputLimiter::ceiling * (1.0f + 1.0e-6f)) << env;
        EXPECT_GE (out, previousOut * (1.0f - 1.0e-6f)) << env; // louder in, never quieter out
        previousOut = out;
    }
}

TEST (OutputLimiter, BelowTheKneeEverySamplePassesUntouched)
{
    // Material that stays 3 dB under the ceiling comes out to the bit as it went in: noise
    // reaching the knee exactly, a sine just under it, at several block sizes, also after a
    // loud passage has had time to recover.
    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const int block : { 1, 64, 256, 1024 })
        {
            OutputLimiter limiter;
            limiter.prepare (rate);

            auto in = noise (static_cast<size_t> (rate), OutputLimiter::knee, 3);
            in.left[1000] = OutputLimiter::knee;
            in.right[2000] = -OutputLimiter::knee;
            const auto s = sine (static_cast<size_t> (0.5 * rate), 441.0, rate, 0.68f);
            in.left.insert (in.left.end(), s.left.begin(), s.left.end());
            in.right.insert (in.right.end(), s.right.begin(), s.right.end());

            float reduction = -1.0f;
            const auto out = limit (limiter, in, block, &reduction);
            ASSERT_EQ (out.left, in.left) << rate << " block " << block;
            ASSERT_EQ (out.right, in.right) << rate << " block " << block;
            EXPECT_EQ (reduction, 0.0f);

            // A loud second, then the same quiet material: untouched again once the gain has
            // recovered (the hold, then the release from +20 dB to the knee).
            limit (limiter, noise (static_cast<size_t> (rate), 10.0f, 5), block);
            const auto recovered = limit (limiter, in, block);
            const auto settled = static_cast<size_t> ((2.0 * OutputLimiter::holdSeconds + 8.0 * OutputLimiter::releaseSeconds) * rate);
            for (size_t i = settled; i < in.size(); ++i)
                ASSERT_EQ (recovered.left[i], in.left[i]) << i;
        }
    }
}

TEST (OutputLimiter, NothingLeavesAboveTheCeiling)
{
    // Loud and nasty material, at the first sample and everywhere after: the output never passes
    // the ceiling, and what is not a number comes out as silence.
    const double rate = 48000.0;
    const auto n = static_cast<size_t> (rate);
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        Stereo signal;
    };

    Case cases[] = {
        { "noise at +20 dBFS", noise (n, 10.0f, 7) },
        { "full-scale square", Stereo (n) },
        { "impulses growing on silence", Stereo (n) },
        { "one channel loud, the other at the knee", noise (n, OutputLimiter::knee, 9) },
        { "huge and non-finite samples", noise (n, 1.0f, 11) },
        { "sine at +12 dBFS", sine (n, 55.0, rate, 4.0f) },
    };

    for (size_t i = 0; i < n; ++i)
    {
        cases[1].signal.left[i] = cases[1].signal.right[i] = (i / 24) % 2 == 0 ? 1.0f : -1.0f;
        if (i % 4801 == 0)
            cases[2].signal.left[i] = static_cast<float> (i) / 4801.0f;
        cases[3].signal.left[i] *= 30.0f;
    }
    cases[4].signal.left[10] = 3.0e38f;
    cases[4].signal.right[20] = std::numeric_limits<float>::quiet_NaN();
    cases[4].signal.left[30] = inf;
    cases[4].signal.right[40] = -inf;
    cases[4].signal.left[0] = -1.0e30f;

    for (auto& c : cases)
    {
        for (const int block : { 1, 256 })
        {
            OutputLimiter limiter;
            limiter.prepare (rate);
            Stereo out (0);
            {
                allocations::Scope scope;
                out = c.signal; // copied before the scope's count is read
                const auto before = scope.count();
                for (size_t at = 0; at < out.size(); at += static_cast<size_t> (block))
                {
                    float* channels[] = { out.left.data() + at, out.right.data() + at };
                    limiter.process (channels, 2, static_cast<int> (std::min<size_t> (static_cast<size_t> (block), out.size() - at)));
                }
                EXPECT_EQ (scope.count(), before) << c.name;
            }

            for (size_t i = 0; i < out.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << c.name << " " << i;
                ASSERT_LE (std::fabs (out.left[i]), OutputLimiter::ceiling) << c.name << " " << i;
                ASSERT_LE (std::fabs (out.right[i]), OutputLimiter::ceiling) << c.name << " " << i;
            }
        }
    }

    // Both channels carry one gain: the quiet channel is turned down with the loud one, so the
    // image does not move.
    OutputLimiter limiter;
    limiter.prepare (rate);
    const auto& linked = cases[3].signal;
    const auto out = limit (limiter, linked, 128);
    for (size_t i = 0; i < n; ++i)
    {
        if (std::fabs (linked.left[i]) > 0.1f && std::fabs (linked.right[i]) > 0.1f)
        {
            ASSERT_NEAR (out.left[i] / linked.left[i], out.right[i] / linked.right[i], 1.0e-5f) << i;
        }
    }
}

TEST (OutputLimiter, SteadyMaterialDoesNotPump)
{
    // A steady tone above the ceiling: after its first peak the gain stands still (output over
    // input, read wherever the tone is not near a zero crossing, moves by under 0.01 dB), from a
    // deep bass tone whose period is not a whole number of samples up. The reduction is what the curve gives for the peak.
    const double rate = 44100.0;

    for (const double frequency : { 20.0, 41.0, 110.0, 997.0, 5000.0 })
    {
        for (const float amplitude : { 1.2f, 4.0f })
        {
            OutputLimiter limiter;
            limiter.prepare (rate);
            const auto in = sine (static_cast<size_t> (3.0 * rate), frequency, rate, amplitude);
            float reduction = 0.0f;
            const auto out = limit (limiter, in, 256, &reduction);

            double lowest = 1.0e9, highest = -1.0e9;
            for (size_t i = static_cast<size_t> (0.1 * rate); i < out.size(); ++i)
            {
                if (std::fabs (in.left[i]) < 0.3f * amplitude)
                    continue;
                const double db = 20.0 * std::log10 (static_cast<double> (out.left[i]) / static_cast<double> (in.left[i]));
                lowest = std::min (lowest, db);
                highest = std::max (highest, db);
            }

            std::printf ("%7.0f Hz at %+5.1f dBFS: gain moves %.4f dB, reduction %.2f dB\n", frequency,
                         20.0 * std::log10 (amplitude), highest - lowest, reduction);
            EXPECT_LT (highest - lowest, 0.01) << frequency << " Hz, " << amplitude;
            EXPECT_LE (largestMagnitude (out), OutputLimiter::ceiling);
            EXPECT_NEAR (reduction, -20.0f * std::log10 (OutputLimiter::gainFor (largestMagnitude (in))), 0.02f);
        }
    }
}

TEST (OutputLimiter, SwitchingCrossfadesAndOffIsUntouched)
{
    // Switched off, the signal passes to the bit; switched on or off while limiting, the output
    // moves from one to the other over the switch time without a step larger than the signal's
    // own.
    const double rate = 48000.0;
    const auto in = sine (static_cast<size_t> (rate), 200.0, rate, 2.0f);
    const auto fade = static_cast<size_t> (OutputLimiter::switchSeconds * rate);
    const float ownStep = static_cast<float> (2.0 * 2.0 * pi * 200.0 / rate);

    OutputLimiter limiter;
    limiter.prepare (rate);
    limiter.setEnabled (false);
    limiter.reset();
    EXPECT_EQ (limit (limiter, in, 64).left, in.left);

    for (const bool on : { true, false })
    {
        OutputLimiter l;
        l.prepare (rate);
        l.setEnabled (! on);
        l.reset();
        auto out = in;
        const size_t switchAt = 24000;
        for (size_t at = 0; at < out.size(); at += 64)
        {
            if (at == switchAt)
                l.setEnabled (on);
            float* channels[] = { out.left.data() + at, out.right.data() + at };
            l.process (channels, 2, 64);
        }

        for (size_t i = 1; i < out.size(); ++i)
            ASSERT_LE (std::fabs (out.left[i] - out.left[i - 1]), ownStep) << (on ? "on " : "off ") << i;

        // Past the crossfade: limited under the ceiling, or the signal itself.
        for (size_t i = switchAt + fade + 1; i < out.size(); ++i)
        {
            if (on)
            {
                ASSERT_LE (std::fabs (out.left[i]), OutputLimiter::ceiling) << i;
            }
            else
            {
                ASSERT_EQ (out.left[i], in.left[i]) << i;
            }
        }
    }
}

TEST (OutputLimiter, SwitchedOnInMidSongItLimitsAsIfItHadRunAllAlong)
{
    // Loud hits (twice the ceiling) every 80 ms over a ring at the knee. A limiter switched on
    // between two hits (as an engine switch does) gives, from the end of its crossfade, what one
    // that ran all along gives, within 0.5 dB: its envelope followed the hits while it was off,
    // so the next hit brings no sudden reduction of its own. Switched off, it changed nothing.
    const double rate = 48000.0;
    const size_t n = static_cast<size_t> (rate), period = static_cast<size_t> (0.08 * rate);
    auto in = sine (n, 110.0, rate, OutputLimiter::knee);
    const auto hits = noise (n, 2.0f, 5);
    for (size_t i = 0; i < n; ++i)
        if (i % period < static_cast<size_t> (0.003 * rate))
        {
            in.left[i] += hits.left[i];
            in.right[i] += hits.right[i];
        }

    for (const int blockSize : { 64, 256, 1000 })
    {
        OutputLimiter always, switched;
        always.prepare (rate);
        switched.prepare (rate);
        switched.setEnabled (false);
        switched.reset();

        auto a = in, b = in;
        const size_t switchAt = 5 * period + period / 2;

        for (size_t at = 0; at < n; at += static_cast<size_t> (blockSize))
        {
            const int count = static_cast<int> (std::min<size_t> (static_cast<size_t> (blockSize), n - at));
            if (at >= switchAt)
                switched.setEnabled (true);
            float* ca[] = { a.left.data() + at, a.right.data() + at };
            float* cb[] = { b.left.data() + at, b.right.data() + at };
            always.process (ca, 2, count);
            switched.process (cb, 2, count);
        }

        for (size_t i = 0; i < switchAt; ++i)
            ASSERT_EQ (b.left[i], in.left[i]) << "block " << blockSize << ", sample " << i;

        double worst = 0.0;
        const auto from = switchAt + static_cast<size_t> (blockSize) + static_cast<size_t> (OutputLimiter::switchSeconds * rate) + 1;
        for (size_t i = from; i < n; ++i)
            if (std::fabs (a.left[i]) > 1.0e-3f)
                worst = std::max (worst, std::fabs (20.0 * std::log10 (std::fabs (b.left[i]) / std::fabs (a.left[i]))));

        EXPECT_LT (worst, 0.5) << "block " << blockSize;
    }
}

TEST (OutputLimiter, BlocksGiveWhatTheFrameByFrameDefinitionGives)
{
    // The block run (chunks, a largest peak taken at once while the envelope sits on the level
    // under the knee) against the header's definition worked out frame by frame: the same
    // samples to the bit, on material that rises over the knee, falls back under it, holds and
    // releases across the stretches, at block sizes that do and do not divide the chunks.
    const double rate = 48000.0;
    const float release = static_cast<float> (std::exp (-1.0 / (OutputLimiter::releaseSeconds * rate)));
    const int hold = static_cast<int> (std::lround (OutputLimiter::holdSeconds * rate));

    // Quiet noise, a loud burst, a level that steps down stretch by stretch, quiet again.
    Stereo in (0);
    std::mt19937 random (11);
    for (const float level : { 0.3f, 0.6f, 1.5f, 0.66f, 0.5f, 0.2f, 0.68f, 3.0f, 0.1f, 0.4f })
    {
        std::uniform_real_distribution<float> dist (-level, level);
        for (int i = 0; i < hold * 3 / 2; ++i)
        {
            in.left.push_back (dist (random));
            in.right.push_back (dist (random));
        }
    }

    Stereo expected = in;
    float env = 0.0f, current = 0.0f, previous = 0.0f;
    int left = hold;
    for (size_t i = 0; i < in.size(); ++i)
    {
        current = std::max (current, std::max (std::fabs (in.left[i]), std::fabs (in.right[i])));
        if (--left <= 0)
        {
            previous = current;
            current = 0.0f;
            left = hold;
        }
        env = std::max (env * release, std::max (current, previous));
        const float g = OutputLimiter::gainFor (env);
        expected.left[i] = std::clamp (in.left[i] * g, -OutputLimiter::ceiling, OutputLimiter::ceiling);
        expected.right[i] = std::clamp (in.right[i] * g, -OutputLimiter::ceiling, OutputLimiter::ceiling);
    }

    for (const int block : { 1, 37, 64, 256, 1000 })
    {
        OutputLimiter limiter;
        limiter.prepare (rate);
        const auto out = limit (limiter, in, block);
        for (size_t i = 0; i < in.size(); ++i)
        {
            ASSERT_EQ (out.left[i], expected.left[i]) << "block " << block << ", frame " << i;
            ASSERT_EQ (out.right[i], expected.right[i]) << "block " << block << ", frame " << i;
        }
    }
}
