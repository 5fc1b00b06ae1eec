// One string's loop on a short line: the delay across the wrap, the two-tap average, runs of any
// length, the line's bounds and samples that are not finite.
#include "dsp/StringLoop.h"
#include "dsp/StringMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
/** A short line driven by an impulse, with unit gains and the pan at -1, so the wet output of
    channel 0 is exactly twice what the string adds. */
struct SmallLine
{
    int length;
    std::vector<float> line;
    int writePosition = 0;

    explicit SmallLine (int n) : length (n),
                                 line (static_cast<size_t> (n), 0.0f) {}

    std::vector<float> run (const std::vector<float>& in, const virelune::dsp::LoopSettings& loop)
    {
        std::vector<float> wet (in.size(), 0.0f);
        const auto output = virelune::dsp::stringOutput (1.0f, -1.0f, 1.0f);
        float* lines[] = { line.data() };
        const float* inputs[] = { in.data() };
        float* wets[] = { wet.data() };
        writePosition = virelune::dsp::runString (lines, 1, length, writePosition, loop, output, inputs, wets, static_cast<int> (in.size()));
        return wet;
    }
};

std::vector<float> impulseOf (int length)
{
    std::vector<float> v (static_cast<size_t> (length), 0.0f);
    v[0] = 1.0f;
    return v;
}
} // namespace

TEST (StringLoop, ImpulseCirculatesWithTheDelayAcrossTheWrap)
{
    // D = 3 in an 8-sample line, no damping, unit gain: the impulse comes back every 3 samples,
    // also where the read and write indices wrap around the end of the line.
    SmallLine s (8);
    const auto wet = s.run (impulseOf (20), { 3, 1.0f, 1.0f });

    for (int j = 0; j < 20; ++j)
        EXPECT_EQ (wet[static_cast<size_t> (j)], (j > 0 && j % 3 == 0) ? 2.0f : 0.0f) << j;

    EXPECT_EQ (s.writePosition, 20 % 8);
}

TEST (StringLoop, TwoTapAverageSpreadsThePulse)
{
    // c = 0.5: each trip adds half a sample of delay and spreads the pulse binomially.
    SmallLine s (16);
    const auto wet = s.run (impulseOf (12), { 4, 0.5f, 1.0f });
    const std::vector<float> expected = { 0, 0, 0, 0, 1.0f, 1.0f, 0, 0, 0.5f, 1.0f, 0.5f, 0 };

    for (size_t j = 0; j < expected.size(); ++j)
        EXPECT_EQ (wet[j], expected[j]) << j;
}

TEST (StringLoop, OneRunEqualsManyShortRuns)
{
    // The split of a block into runs at the wrap points must not show in the result, whatever
    // the block boundaries and however short the delay.
    for (int delay : { 1, 2, 5, 13 })
    {
        const virelune::dsp::LoopSettings loop { delay, 0.7f, -0.95f };
        std::vector<float> in (200);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = std::sin (0.3f * static_cast<float> (i)) * (i < 30 ? 1.0f : 0.01f);

        SmallLine whole (13);
        const auto expected = whole.run (in, loop);

        SmallLine pieces (13);
        std::vector<float> got;
        size_t at = 0;
        for (size_t len : { 1u, 7u, 13u, 0u, 2u, 26u, 151u })
        {
            const std::vector<float> part (in.begin() + static_cast<long> (at), in.begin() + static_cast<long> (at + len));
            const auto out = pieces.run (part, loop);
            got.insert (got.end(), out.begin(), out.end());
            at += len;
        }

        ASSERT_EQ (got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ (got[i], expected[i]) << "delay " << delay << ", sample " << i;
        EXPECT_EQ (pieces.writePosition, whole.writePosition);
        EXPECT_EQ (pieces.line, whole.line);
    }
}

TEST (StringLoop, LineIsHeldToPlusMinusSixtyFour)
{
    // Unity-plus loop gain with a constant push: the line would grow without end; it stops at
    // +64 and the string's output stays at what that allows.
    SmallLine s (4);
    const auto wet = s.run (std::vector<float> (400, 1.0f), { 1, 1.0f, virelune::dsp::feedbackCoefficient (1.0f, false) });

    for (float v : s.line)
        EXPECT_EQ (v, virelune::dsp::lineLimit);
    EXPECT_EQ (wet.back(), 2.0f * (virelune::dsp::lineLimit - 1.0f));

    // Even an input that is no number cannot put one into the line.
    SmallLine t (4);
    t.run ({ std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f }, { 1, 0.5f, 0.5f });
    for (float v : t.line)
        EXPECT_TRUE (std::isfinite (v));
}

TEST (StringLoop, NonFiniteSamplesBecomeSilence)
{
    std::vector<float> v { 0.5f, std::numeric_limits<float>::quiet_NaN(), -1.0f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 1.0e30f };
    EXPECT_EQ (virelune::dsp::replaceNonFinite (v.data(), static_cast<int> (v.size())), 3);
    EXPECT_EQ (v, (std::vector<float> { 0.5f, 0.0f, -1.0f, 0.0f, 0.0f, 1.0e30f }));
}
