// Input that is not a number, parameter values that are not numbers, and a loop gain above 1:
// the output stays finite and the strings recover.
#include "AudioPathFixture.h"

#include <limits>

using namespace audiopathtest;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

bool linesFinite (const OrlindelAudioProcessor& p)
{
    for (int s = 0; s < virelune::params::id::numStrings; ++s)
        if (! allFinite (lineOf (p.stringBank(), s), 2))
            return false;
    return true;
}

void playChord (Rig& rig)
{
    rig.set ("Feedback", 0.98f);
    for (int n : { 1, 3, 5 })
    {
        rig.set (stringParam ("Enabled", n), 1);
        rig.set (stringParam ("Pitch", n), static_cast<float> (n * 2));
    }
}
} // namespace

TEST (AudioPathFaults, NonFiniteInputCountsAsSilenceAndTheStringsRecover)
{
    // One processor gets NaN and infinite samples, the other zeros in their place: from the
    // first bad sample on they must agree exactly, for the dry path and for the strings.
    ClassicRig poisoned;
    ClassicRig clean;
    playChord (poisoned);
    playChord (clean);

    auto bad = noise (2, 512, 21);
    auto good = bad;
    const std::pair<int, float> faults[] = { { 3, notANumber }, { 40, inf }, { 41, -inf }, { 200, -notANumber } };
    for (const auto& [at, value] : faults)
    {
        bad.setSample (at % 2, at, value);
        good.setSample (at % 2, at, 0.0f);
    }

    poisoned.process (bad);
    clean.process (good);
    EXPECT_TRUE (allFinite (bad, 2));
    EXPECT_TRUE (identical (bad, good, 2));
    EXPECT_TRUE (linesFinite (*poisoned.processor));

    for (int block = 0; block < 4; ++block)
    {
        auto a = noise (2, 512, static_cast<unsigned> (30 + block), 0.3f);
        auto b = a;
        poisoned.process (a);
        clean.process (b);
        EXPECT_TRUE (identical (a, b, 2)) << "block " << block;
        EXPECT_GT (peak (a, 2), 0.01f);
    }
}

TEST (AudioPathFaults, ParameterValuesThatAreNotNumbersGiveFiniteOutput)
{
    // The raw values the audio thread reads are written here directly, as a host or a bug
    // writing NaN into a parameter would leave them.
    const char* ids[] = { "Feedback", "Color", "DryGain", "WetGain", "NoteNumber", "Pitch1", "Fine1", "Pan1", "IndividualGain1" };

    for (auto* id : ids)
        for (float bad : { notANumber, inf, -inf })
        {
            ClassicRig rig;
            playChord (rig);
            rig.set ("Enabled1", 1);
            rig.processor->apvts.getRawParameterValue (id)->store (bad);

            for (int block = 0; block < 3; ++block)
            {
                auto b = noise (2, 256, static_cast<unsigned> (block + 1));
                rig.process (b);
                ASSERT_TRUE (allFinite (b, 2)) << id << " = " << bad << ", block " << block;
            }
            EXPECT_TRUE (linesFinite (*rig.processor)) << id << " = " << bad;
        }
}

TEST (AudioPathFaults, FullFeedbackOnFullScaleNoiseStaysBoundedForTenMinutes)
{
    // Feedback 1 is a loop gain of 1.0000708 and Color 1 removes all damping: on the highest
    // notes the loop would overflow to infinity within minutes. Ten minutes of full-scale noise
    // at 44.1 kHz in large blocks, every string at its loudest.
    constexpr int block = 4096;
    ClassicRig rig (44100.0, block);
    rig.set ("Feedback", 1.0f);
    rig.set ("Color", 1.0f);
    rig.set ("SquareMode", 1);
    rig.set ("NoteNumber", 72);
    rig.set ("WetGain", 12.0f);
    rig.set ("DryGain", 12.0f);
    for (int n = 1; n <= 7; ++n)
    {
        rig.set (stringParam ("Enabled", n), 1);
        rig.set (stringParam ("Pitch", n), static_cast<float> (25 - n * 3));
        rig.set (stringParam ("IndividualGain", n), 12.0f);
    }

    // Each string adds at most (64 + 1) x 2 x 4^2 to a channel; the dry path at most 4.
    const float limit = 7.0f * 65.0f * 2.0f * 3.99f * 3.99f + 3.99f;
    juce::AudioBuffer<float> b (2, block);
    std::uint32_t state = 12345;
    const long long total = 10LL * 60 * 44100;
    float loudest = 0.0f;

    for (long long done = 0; done < total; done += block)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* d = b.getWritePointer (ch);
            for (int i = 0; i < block; ++i)
            {
                state = state * 1664525u + 1013904223u;
                d[i] = static_cast<float> (static_cast<std::int32_t> (state)) * (1.0f / 2147483648.0f);
            }
        }

        rig.process (b);
        const float m = peak (b, 2);
        ASSERT_TRUE (std::isfinite (m)) << "after " << done << " samples";
        loudest = std::max (loudest, m);
    }

    EXPECT_LE (loudest, limit);
    EXPECT_TRUE (linesFinite (*rig.processor));

    // The bound was reached: without it the loops would have kept growing.
    float lineMax = 0.0f;
    for (int s = 0; s < virelune::params::id::numStrings; ++s)
        lineMax = std::max (lineMax, peak (lineOf (rig.processor->stringBank(), s), 2));
    EXPECT_EQ (lineMax, 64.0f);
}
