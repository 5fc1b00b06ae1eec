// The string bank's maths on plain values: tuning, coefficients, gains, pan, the loop itself and
// the held-note list.
#include "midi/HeldNotes.h"
#include "dsp/StringLoop.h"
#include "dsp/Tuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Checks the string bank's arithmetic one function at a time against numbers worked out
// beforehand, so that a changed constant, rounding or clamp shows up here. Most tests run a table
// of cases through a single function; delayOf chains the two tuning steps, note to frequency and
// frequency to delay. The loop tests drive SmallLine, whose samples and write position carry over
// from one run to the next, so a signal cut into pieces can be compared with the same signal run
// whole. The last tests feed raw MIDI bytes to the held-note list and pick its lowest notes.
int delayOf (double rate, int note, int semitones = 0, int cents = 0)
{
    return virelune::dsp::delayForFrequency (rate, virelune::dsp::noteFrequency (note, semitones, cents));
}
} // namespace

TEST (EngineMath, DelayLineLengthAtCommonRates)
{
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, 44100.0), 13230);
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, 48000.0), 14400);
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, 96000.0), 28800);

    // The float 0.3 is a little above 0.3: at 10 Hz the product is 3.0000001 and truncates to 3.
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, 10.0), 3);

    // Rates that are no rate leave the strings unprepared.
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, 0.0), 0);
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, -44100.0), 0);
    // NaN fails every ordered comparison and infinity passes a plain sign test, so a check for
    // rates of zero or below is not enough. Converting either product to int would be undefined.
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, std::numeric_limits<double>::infinity()), 0);
}

TEST (EngineMath, DelayForNotes)
{
    struct Case
    {
        double rate;
        int note, semitones, cents, delay;
    };

    // The expected delays fit taking half a sample off the period before truncating. Note 69 at
    // 44100 Hz has a period of 100.23 samples, which becomes 99.73 and then 99; note 60 has
    // 168.56, which becomes 168.06 and then 168. Plain truncation would give 100 for the first.
    const Case cases[] = {
        { 44100.0, 69, 0, 0, 99 },   { 44100.0, 60, 0, 0, 168 }, { 44100.0, 48, 0, 0, 336 },
        { 44100.0, 12, 0, 0, 2696 }, { 44100.0, 95, 0, 0, 21 },  { 48000.0, 69, 0, 0, 108 },
        // Offsets: a semitone offset is a note; 100 cents are a semitone.
        { 44100.0, 57, 12, 0, 99 },  { 44100.0, 68, 0, 100, 99 }, { 44100.0, 48, 24, -100, 88 },
        // Below one sample the delay is 0 before the parameter clamps it.
        { 4000.0, 109, 0, 0, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (delayOf (c.rate, c.note, c.semitones, c.cents), c.delay)
            << c.rate << " Hz, note " << c.note << " " << c.semitones << " st " << c.cents << " ct";

    EXPECT_NEAR (virelune::dsp::noteFrequency (69, 0, 0), 440.0, 1e-12);
    EXPECT_NEAR (virelune::dsp::noteFrequency (69, -12, 0), 220.0, 1e-12);
    EXPECT_NEAR (virelune::dsp::noteFrequency (60, 0, 0), 261.6255653, 1e-6);
}

TEST (EngineMath, ReadBackDelayStaysInsideTheLine)
{
    struct Case
    {
        float readBack;
        int length, delay;
    };

    // The fraction is dropped, so 99.9 gives 99, and the result is held between 1 and the line
    // length. NaN must end on a usable delay too: the shortest.
    const Case cases[] = {
        { 99.0f, 13230, 99 },     { 99.9f, 13230, 99 },   { 1.0f, 13230, 1 },
        { 0.5f, 13230, 1 },       { -3.0f, 13230, 1 },    { 40000.0f, 13230, 13230 },
        { 13230.0f, 13230, 13230 }, { 13231.0f, 13230, 13230 },
        { std::numeric_limits<float>::quiet_NaN(), 13230, 1 },
        { std::numeric_limits<float>::infinity(), 13230, 13230 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (virelune::dsp::boundDelay (c.readBack, c.length), c.delay) << c.readBack;
}

TEST (EngineMath, FeedbackCoefficient)
{
    struct Case
    {
        float feedback;
        double coefficient;
    };

    // Each value is (1 - e^(-4.8 * feedback)) / 0.9917. At 0.5, e^-2.4 is 0.09072, and 0.90928 /
    // 0.9917 gives 0.91689. The flag for inverting changes only the sign.
    const Case cases[] = { { 0.0f, 0.0 },      { 0.1f, 0.38441 }, { 0.25f, 0.70465 }, { 0.5f, 0.91689 },
                           { 0.75f, 0.98082 }, { 0.9f, 0.99496 }, { 1.0f, 1.00007 } };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (virelune::dsp::feedbackCoefficient (c.feedback, false), c.coefficient, 5e-6) << c.feedback;
        EXPECT_NEAR (virelune::dsp::feedbackCoefficient (c.feedback, true), -c.coefficient, 5e-6) << c.feedback;
    }

    // The divisor is 0.9917, not 1 - e^-4.8: full feedback is slightly above unity, unclamped.
    EXPECT_EQ (virelune::dsp::feedbackCoefficient (1.0f, false),
               static_cast<float> ((1.0 - std::exp (-4.8)) / static_cast<double> (0.9917f)));
    EXPECT_GT (virelune::dsp::feedbackCoefficient (1.0f, false), 1.00007f);
    EXPECT_EQ (virelune::dsp::feedbackCoefficient (0.0f, false), 0.0f);
}

TEST (EngineMath, DecibelsWithMinusSixtyAsSilence)
{
    // The floor includes -60 itself: 10^(dB / 20) would give 0.001 there, but an exact zero is
    // expected. At -59.9 the formula applies again, so the gain steps from 0 to about 0.00101.
    EXPECT_EQ (virelune::dsp::decibelsToGain (-60.0f), 0.0f);
    EXPECT_EQ (virelune::dsp::decibelsToGain (-75.0f), 0.0f);
    EXPECT_EQ (virelune::dsp::decibelsToGain (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ (virelune::dsp::decibelsToGain (0.0f), 1.0f);
    EXPECT_NEAR (virelune::dsp::decibelsToGain (-59.9f), 0.0010116f, 1e-7);
    EXPECT_NEAR (virelune::dsp::decibelsToGain (-15.0f), 0.1778279f, 1e-7);
    EXPECT_NEAR (virelune::dsp::decibelsToGain (12.0f), 3.9810717f, 1e-6);
}

TEST (EngineMath, PanFactorsKeepAnUnpannedCopy)
{
    struct Case
    {
        float pan, left, right;
    };

    // The left and right columns hold the sum of a channel's two weights: a fixed 1 plus a
    // square-root pan gain. For pan -0.5 the left gets 1 + sqrt(0.75) = 1.8660254 and the right 1
    // + sqrt(0.25) = 1.5, so neither side drops below 1 at the ends.
    const Case cases[] = { { -1.0f, 2.0f, 1.0f },        { -0.5f, 1.8660254f, 1.5f }, { 0.0f, 1.7071068f, 1.7071068f },
                           { 0.5f, 1.5f, 1.8660254f },   { 1.0f, 1.0f, 2.0f } };

    for (const auto& c : cases)
    {
        const auto l = virelune::dsp::panWeights (c.pan, 0);
        const auto r = virelune::dsp::panWeights (c.pan, 1);
        EXPECT_EQ (l.panB, 1.0f);
        EXPECT_EQ (r.panA, 1.0f);
        EXPECT_NEAR (l.panA + l.panB, c.left, 1e-6) << c.pan;
        EXPECT_NEAR (r.panA + r.panB, c.right, 1e-6) << c.pan;
    }
}

TEST (EngineMath, ParameterValuesAsWholeNumbers)
{
    EXPECT_EQ (virelune::dsp::wholeValue (48.0f, 24, 72, 48), 48);
    EXPECT_EQ (virelune::dsp::wholeValue (-7.0f, -24, 24, 0), -7);
    EXPECT_EQ (virelune::dsp::wholeValue (-0.5f, -24, 24, 3), 0);
    // The bounds have to act before the conversion to int, because converting a float outside the
    // range of int is undefined.
    EXPECT_EQ (virelune::dsp::wholeValue (1.0e30f, -24, 24, 0), 24);
    EXPECT_EQ (virelune::dsp::wholeValue (-1.0e30f, -24, 24, 0), -24);
    EXPECT_EQ (virelune::dsp::wholeValue (std::numeric_limits<float>::quiet_NaN(), 24, 72, 48), 48);
    // Infinity takes the fallback 48, not the lower bound 24, unlike the huge but finite values
    // above.
    EXPECT_EQ (virelune::dsp::wholeValue (-std::numeric_limits<float>::infinity(), 24, 72, 48), 48);
}

//==============================================================================
namespace
{
/** A short line driven by an impulse, with unit gains and the pan at -1, so the wet output of
    channel 0 is exactly twice what the string adds. */
struct SmallLine
{
    int length;
    std::vector<float> line;
    // Kept between runs: runString returns where the next run has to go on. Starting again at 0
    // would put new samples in the wrong cells and break the delay.
    int writePosition = 0;

    explicit SmallLine (int n) : length (n), line (static_cast<size_t> (n), 0.0f) {}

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
    // Written without a check, so the length must be at least 1.
    v[0] = 1.0f;
    return v;
}
} // namespace

TEST (EngineLoop, ImpulseCirculatesWithTheDelayAcrossTheWrap)
{
    // D = 3 in an 8-sample line, no damping, unit gain: the impulse comes back every 3 samples,
    // also where the read and write indices wrap around the end of the line.
    SmallLine s (8);
    const auto wet = s.run (impulseOf (20), { 3, 1.0f, 1.0f });

    for (int j = 0; j < 20; ++j)
        EXPECT_EQ (wet[static_cast<size_t> (j)], (j > 0 && j % 3 == 0) ? 2.0f : 0.0f) << j;

    EXPECT_EQ (s.writePosition, 20 % 8);
}

TEST (EngineLoop, TwoTapAverageSpreadsThePulse)
{
    // c = 0.5: each trip adds half a sample of delay and spreads the pulse binomially.
    SmallLine s (16);
    // The first trip splits the impulse into 0.5 and 0.5 at samples 4 and 5, the second into 0.25,
    // 0.5 and 0.25 at 8 to 10. The pan doubles these to the values below.
    const auto wet = s.run (impulseOf (12), { 4, 0.5f, 1.0f });
    const std::vector<float> expected = { 0, 0, 0, 0, 1.0f, 1.0f, 0, 0, 0.5f, 1.0f, 0.5f, 0 };

    for (size_t j = 0; j < expected.size(); ++j)
        EXPECT_EQ (wet[j], expected[j]) << j;
}

TEST (EngineLoop, OneRunEqualsManyShortRuns)
{
    // The split of a block into runs at the wrap points must not show in the result, whatever
    // the block boundaries and however short the delay.
    for (int delay : { 1, 2, 5, 13 })
    {
        // A delay of 13 is as long as the line itself, so the sample to read lies in the very cell
        // that is written next.
        const virelune::dsp::LoopSettings loop { delay, 0.7f, -0.95f };
        std::vector<float> in (200);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = std::sin (0.3f * static_cast<float> (i)) * (i < 30 ? 1.0f : 0.01f);

        SmallLine whole (13);
        const auto expected = whole.run (in, loop);

        SmallLine pieces (13);
        std::vector<float> got;
        size_t at = 0;
        // The lengths add up to the 200 input samples. 13 goes round the line exactly once, 26
        // twice, and 0 checks that an empty block changes nothing.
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
        // Equal output could hide a different state that would be heard only later, so the
        // position and the line must match too.
        EXPECT_EQ (pieces.writePosition, whole.writePosition);
        EXPECT_EQ (pieces.line, whole.line);
    }
}

TEST (EngineLoop, LineIsHeldToPlusMinusSixtyFour)
{
    // Unity-plus loop gain with a constant push: the line would grow without end; it stops at
    // +64 and the string's output stays at what that allows.
    SmallLine s (4);
    // The stored sample grows by slightly more than 1 per step, so the limit is reached after
    // about 64 of the 400 steps.
    const auto wet = s.run (std::vector<float> (400, 1.0f), { 1, 1.0f, virelune::dsp::feedbackCoefficient (1.0f, false) });

    for (float v : s.line)
        EXPECT_EQ (v, virelune::dsp::lineLimit);
    // The string's share is the stored sample less the input, 64 - 1 = 63, which the pan doubles
    // to 126.
    EXPECT_EQ (wet.back(), 2.0f * (virelune::dsp::lineLimit - 1.0f));

    // Even an input that is no number cannot put one into the line.
    SmallLine t (4);
    // Once stored, a NaN would come back on each trip, since no gain turns it into a number.
    t.run ({ std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f }, { 1, 0.5f, 0.5f });
    for (float v : t.line)
        EXPECT_TRUE (std::isfinite (v));
}

TEST (EngineLoop, NonFiniteSamplesBecomeSilence)
{
    std::vector<float> v { 0.5f, std::numeric_limits<float>::quiet_NaN(), -1.0f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 1.0e30f };
    EXPECT_EQ (virelune::dsp::replaceNonFinite (v.data(), static_cast<int> (v.size())), 3);
    // 1e30 stays because it is finite, however large. The vectors can be compared only because the
    // NaN is gone: NaN is unequal to itself.
    EXPECT_EQ (v, (std::vector<float> { 0.5f, 0.0f, -1.0f, 0.0f, 0.0f, 1.0e30f }));
}

//==============================================================================
TEST (EngineHeldNotes, RawEventsUpdateTheList)
{
    struct Case
    {
        const char* what;
        std::vector<int> before;
        std::vector<std::uint8_t> event;
        std::vector<int> after;
    };

    // The list keeps the order of arrival, and removing a note leaves the order of the others
    // alone. The low four bits of the status byte, the channel, play no part: 0x8f releases a note
    // whichever channel started it.
    const std::vector<Case> cases = {
        { "note-on appends", { 67 }, { 0x90, 60, 100 }, { 67, 60 } },
        { "a held note is held once", { 67, 60 }, { 0x93, 60, 20 }, { 67, 60 } },
        { "note-off removes", { 67, 60, 64 }, { 0x80, 60, 0 }, { 67, 64 } },
        { "note-off on another channel removes", { 67, 60 }, { 0x8f, 67, 64 }, { 60 } },
        { "velocity 0 releases", { 67, 60 }, { 0x95, 67, 0 }, { 60 } },
        { "note-off of a note not held", { 67 }, { 0x80, 50, 0 }, { 67 } },
        { "note 11 ignored", {}, { 0x90, 11, 100 }, {} },
        { "note 96 ignored", {}, { 0x90, 96, 100 }, {} },
        { "notes 12 and 95 taken", { 12 }, { 0x90, 95, 1 }, { 12, 95 } },
        { "controller ignored", { 60 }, { 0xb0, 60, 0 }, { 60 } },
        { "aftertouch ignored", { 60 }, { 0xa0, 60, 0 }, { 60 } },
        { "truncated note-on ignored", { 60 }, { 0x90, 64 }, { 60 } },
        { "status byte alone ignored", { 60 }, { 0x80 }, { 60 } },
        { "sysex that looks like notes ignored", { 60 }, { 0xf0, 0x90, 64, 100, 0x80, 60, 0, 0xf7 }, { 60 } },
    };

    for (const auto& c : cases)
    {
        auto held = c.before;
        virelune::midi::applyMidiEvent (held, c.event.data(), static_cast<int> (c.event.size()));
        EXPECT_EQ (held, c.after) << c.what;
    }
}

TEST (EngineHeldNotes, LowestNotesAscending)
{
    int lowest[7] {};
    const std::vector<int> nine { 80, 40, 72, 50, 41, 90, 60, 45, 70 };

    ASSERT_EQ (virelune::midi::lowestNotes (nine, lowest, 7), 7);
    EXPECT_EQ (std::vector<int> (lowest, lowest + 7), (std::vector<int> { 40, 41, 45, 50, 60, 70, 72 }));

    // The array still holds the seven notes from before, so only the first three entries, as
    // counted by the return value, mean anything.
    ASSERT_EQ (virelune::midi::lowestNotes ({ 67, 60, 64 }, lowest, 7), 3);
    EXPECT_EQ (std::vector<int> (lowest, lowest + 3), (std::vector<int> { 60, 64, 67 }));

    EXPECT_EQ (virelune::midi::lowestNotes ({}, lowest, 7), 0);
}
