// The string maths on plain values: delay lengths, tuning, the loop gain, gains, pan and whole
// numbers read from parameters.
#include "dsp/StringMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Chains the two conversions, note to frequency and frequency to delay, so a wrong delay can come
// from either. The frequency is also checked by itself below.
int delayOf (double rate, int note, int semitones = 0, int cents = 0)
{
    return virelune::dsp::delayForFrequency (rate, virelune::dsp::noteFrequency (note, semitones, cents));
}
} // namespace

TEST (StringMath, DelayLineLengthAtCommonRates)
{
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, 44100.0), 13230);
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, 48000.0), 14400);
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, 96000.0), 28800);

    // The float 0.3 is a little above 0.3: at 10 Hz the product is 3.0000001 and truncates to 3.
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, 10.0), 3);

    // Rates that are no rate leave the strings unprepared.
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, 0.0), 0);
    // Negative, NaN and infinite rates each need handling before the conversion to a whole number,
    // which C++ leaves undefined for values an int cannot hold. Infinity would pass a plain test
    // for above zero.
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, -44100.0), 0);
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ (virelune::dsp::delayBufferLength (0.3f, std::numeric_limits<double>::infinity()), 0);
}

TEST (StringMath, DelayForNotes)
{
    struct Case
    {
        double rate;
        int note, semitones, cents, delay;
    };

    // The delay is not the plain period. At 44100 Hz, note 69 has a period of 100.23 samples but a
    // delay of 99, and note 60 has 168.56 but 168, so neither truncating nor rounding the period
    // would pass. Offsets add to the note: 48 + 24 semitones - 100 cents is note 71.
    const Case cases[] = {
        { 44100.0, 69, 0, 0, 99 },
        { 44100.0, 60, 0, 0, 168 },
        { 44100.0, 48, 0, 0, 336 },
        { 44100.0, 12, 0, 0, 2696 },
        { 44100.0, 95, 0, 0, 21 },
        { 48000.0, 69, 0, 0, 108 },
        // Offsets: a semitone offset is a note; 100 cents are a semitone.
        { 44100.0, 57, 12, 0, 99 },
        { 44100.0, 68, 0, 100, 99 },
        { 44100.0, 48, 24, -100, 88 },
        // Below one sample the delay is 0 before the parameter clamps it.
        { 4000.0, 109, 0, 0, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (delayOf (c.rate, c.note, c.semitones, c.cents), c.delay)
            << c.rate << " Hz, note " << c.note << " " << c.semitones << " st " << c.cents << " ct";

    // The tight tolerance needs double precision; a float result could miss it. Twelve semitones
    // down halve the frequency.
    EXPECT_NEAR (virelune::dsp::noteFrequency (69, 0, 0), 440.0, 1e-12);
    EXPECT_NEAR (virelune::dsp::noteFrequency (69, -12, 0), 220.0, 1e-12);
    EXPECT_NEAR (virelune::dsp::noteFrequency (60, 0, 0), 261.6255653, 1e-6);
}

TEST (StringMath, ReadBackDelayStaysInsideTheLine)
{
    struct Case
    {
        float readBack;
        int length, delay;
    };

    // Fractions are cut off, so 99.9 gives 99, and the result is held to 1..length. NaN takes the
    // lower end, while infinity takes the upper. A delay above the length could turn the loop's
    // read index, (length - delay + position) % length, negative.
    const Case cases[] = {
        { 99.0f, 13230, 99 },
        { 99.9f, 13230, 99 },
        { 1.0f, 13230, 1 },
        { 0.5f, 13230, 1 },
        { -3.0f, 13230, 1 },
        { 40000.0f, 13230, 13230 },
        { 13230.0f, 13230, 13230 },
        { 13231.0f, 13230, 13230 },
        { std::numeric_limits<float>::quiet_NaN(), 13230, 1 },
        { std::numeric_limits<float>::infinity(), 13230, 13230 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (virelune::dsp::boundDelay (c.readBack, c.length), c.delay) << c.readBack;
}

TEST (StringMath, FeedbackCoefficient)
{
    struct Case
    {
        float feedback;
        double coefficient;
    };

    // The curve is (1 - e^(-4.8 x feedback)) / 0.9917. For 0.5, e^-2.4 is 0.09072, and 0.90928 /
    // 0.9917 gives 0.91689. The table has five decimals, hence the tolerance of 5e-6.
    const Case cases[] = { { 0.0f, 0.0 }, { 0.1f, 0.38441 }, { 0.25f, 0.70465 }, { 0.5f, 0.91689 }, { 0.75f, 0.98082 }, { 0.9f, 0.99496 }, { 1.0f, 1.00007 } };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (virelune::dsp::feedbackCoefficient (c.feedback, false), c.coefficient, 5e-6) << c.feedback;
        // The second argument flips the sign and leaves the size alone.
        EXPECT_NEAR (virelune::dsp::feedbackCoefficient (c.feedback, true), -c.coefficient, 5e-6) << c.feedback;
    }

    // The divisor is 0.9917, not 1 - e^-4.8: full feedback is slightly above unity, unclamped.
    EXPECT_EQ (virelune::dsp::feedbackCoefficient (1.0f, false),
               static_cast<float> ((1.0 - std::exp (-4.8)) / static_cast<double> (0.9917f)));
    // Above unity the loop grows by itself, so it relies on the line's limit of 64 to stay
    // bounded.
    EXPECT_GT (virelune::dsp::feedbackCoefficient (1.0f, false), 1.00007f);
    EXPECT_EQ (virelune::dsp::feedbackCoefficient (0.0f, false), 0.0f);
}

TEST (StringMath, DecibelsWithMinusSixtyAsSilence)
{
    // Silence is exactly 0, and NaN counts as silence too. There is a small step here: -60 dB
    // would be 0.001 by the formula, and -59.9 dB still gives 0.0010116.
    EXPECT_EQ (virelune::dsp::decibelsToGain (-60.0f), 0.0f);
    EXPECT_EQ (virelune::dsp::decibelsToGain (-75.0f), 0.0f);
    EXPECT_EQ (virelune::dsp::decibelsToGain (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // Exact, so that a gain of 0 dB leaves samples unchanged.
    EXPECT_EQ (virelune::dsp::decibelsToGain (0.0f), 1.0f);
    EXPECT_NEAR (virelune::dsp::decibelsToGain (-59.9f), 0.0010116f, 1e-7);
    EXPECT_NEAR (virelune::dsp::decibelsToGain (-15.0f), 0.1778279f, 1e-7);
    EXPECT_NEAR (virelune::dsp::decibelsToGain (12.0f), 3.9810717f, 1e-6);
}

TEST (StringMath, PanFactorsKeepAnUnpannedCopy)
{
    struct Case
    {
        float pan, left, right;
    };

    // With p = (pan + 1) / 2, the left sum is 1 + sqrt(1 - p) and the right is 1 + sqrt(p). At
    // -0.5, p is 0.25, which gives 1.8660 and 1.5. Neither side falls below 1, even at full pan.
    const Case cases[] = { { -1.0f, 2.0f, 1.0f }, { -0.5f, 1.8660254f, 1.5f }, { 0.0f, 1.7071068f, 1.7071068f }, { 0.5f, 1.5f, 1.8660254f }, { 1.0f, 1.0f, 2.0f },
                           // beyond the edges: the edge; not a number: the centre
                           { 3.0f, 1.0f, 2.0f },
                           { -1.5f, 2.0f, 1.0f },
                           { std::numeric_limits<float>::infinity(), 1.0f, 2.0f },
                           { std::numeric_limits<float>::quiet_NaN(), 1.7071068f, 1.7071068f } };

    for (const auto& c : cases)
    {
        const auto l = virelune::dsp::panWeights (c.pan, 0);
        const auto r = virelune::dsp::panWeights (c.pan, 1);
        // The constant 1 is the unpanned copy. It sits in panB on the left and in panA on the
        // right, so swapping the two would keep the sums but fail here.
        EXPECT_EQ (l.panB, 1.0f);
        EXPECT_EQ (r.panA, 1.0f);
        EXPECT_NEAR (l.panA + l.panB, c.left, 1e-6) << c.pan;
        EXPECT_NEAR (r.panA + r.panB, c.right, 1e-6) << c.pan;
    }
}

TEST (StringMath, ParameterValuesAsWholeNumbers)
{
    EXPECT_EQ (virelune::dsp::wholeValue (48.0f, 24, 72, 48), 48);
    EXPECT_EQ (virelune::dsp::wholeValue (-7.0f, -24, 24, 0), -7);
    // Cuts towards zero: -0.5 becomes 0, neither -1 nor the fallback of 3.
    EXPECT_EQ (virelune::dsp::wholeValue (-0.5f, -24, 24, 3), 0);
    // Finite values outside the range go to the nearer end. The limit has to act before the
    // conversion, as an int cannot hold 1e30.
    EXPECT_EQ (virelune::dsp::wholeValue (1.0e30f, -24, 24, 0), 24);
    EXPECT_EQ (virelune::dsp::wholeValue (-1.0e30f, -24, 24, 0), -24);
    EXPECT_EQ (virelune::dsp::wholeValue (std::numeric_limits<float>::quiet_NaN(), 24, 72, 48), 48);
    // Infinity gives the fallback of 48, not the lower end of 24, unlike the pan, where infinity
    // goes to the edge.
    EXPECT_EQ (virelune::dsp::wholeValue (-std::numeric_limits<float>::infinity(), 24, 72, 48), 48);
}
