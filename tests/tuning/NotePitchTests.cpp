// The pitch each key plays under each tuning, against the intervals and the files' own pitches.
#include "ScalaTestFiles.h"
#include "tuning/NotePitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace virelune::tuning;
using scalatest::nineteenToneEqual;
using scalatest::sevenLimit;
using scalatest::tableOf;

namespace
{
// Positive when the second frequency is the higher one: 200 to 300 Hz gives 701.955, and the
// reverse gives the same with a minus sign. Both must be above 0, so callers check that a key
// sounds where it might not.
double centsBetween (double lower, double upper) { return 1200.0 * std::log2 (upper / lower); }
double ratioCents (double n, double d) { return 1200.0 * std::log2 (n / d); }

// Indexed by scale degree, with 1/1 first and the period 2/1 left out. The values must match the
// pitches of the sevenLimit file, against which they are tested.
constexpr double sevenLimitRatios[12] = { 1.0, 15.0 / 14, 8.0 / 7, 6.0 / 5, 5.0 / 4, 4.0 / 3,
                                          7.0 / 5, 3.0 / 2, 8.0 / 5, 5.0 / 3, 7.0 / 4, 15.0 / 8 };
} // namespace

TEST (NotePitch, JustMajorAndMinorTriadsArePureOnAnyRoot)
{
    // Root, third, fifth: 4:5:6 in major and 10:12:15 in minor, on the tonic and, for the
    // major chords, also on the fourth and fifth of the key.
    struct Case
    {
        // A pitch class, 0 for C up to 11 for B, whereas root is a key number and third a distance
        // in keys.
        int tonic;
        int root;
        int third;
        double thirdRatio;
    };
    // The chords on 53 and 55 are not on the tonic, so their ratios come from two degrees: F to A
    // is (5/3) / (4/3) = 5/4, and G to D crosses into the next octave, (9/4) / (3/2) = 3/2.
    const Case cases[] = {
        { 0, 48, 4, 5.0 / 4 },
        { 2, 62, 4, 5.0 / 4 },
        { 9, 45, 4, 5.0 / 4 },
        { 7, 31, 4, 5.0 / 4 },
        { 0, 53, 4, 5.0 / 4 },
        { 0, 55, 4, 5.0 / 4 },
        { 4, 64, 3, 6.0 / 5 },
        { 11, 71, 3, 6.0 / 5 },
        { 9, 69, 3, 6.0 / 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("tonic " + std::to_string (c.tonic) + ", root " + std::to_string (c.root));
        const auto root = keyPitch (TuningKind::just, c.tonic, nullptr, c.root);
        const auto third = keyPitch (TuningKind::just, c.tonic, nullptr, c.root + c.third);
        const auto fifth = keyPitch (TuningKind::just, c.tonic, nullptr, c.root + 7);
        EXPECT_NEAR (centsBetween (root.frequency, third.frequency), ratioCents (c.thirdRatio, 1), 0.05);
        EXPECT_NEAR (centsBetween (root.frequency, fifth.frequency), ratioCents (3, 2), 0.05);
    }

    // The tonic's own keys keep their equal-tempered pitch in every octave.
    for (const int key : { 2, 38, 62, 110 })
    {
        const auto pitch = keyPitch (TuningKind::just, 2, nullptr, key);
        EXPECT_DOUBLE_EQ (pitch.frequency, equalFrequency (key));
        EXPECT_DOUBLE_EQ (pitch.centsFromEqual, 0.0);
    }

    // The major third is 13.7 cents flat of equal temperament, the fifth 2 cents.
    EXPECT_NEAR (keyPitch (TuningKind::just, 0, nullptr, 64).centsFromEqual, -13.686, 0.001);
    // The sign gives the direction: the third is 386.314 - 400 = -13.686 cents, and the fifth
    // 701.955 - 700 = +1.955, slightly above the tempered one.
    EXPECT_NEAR (keyPitch (TuningKind::just, 0, nullptr, 67).centsFromEqual, 1.955, 0.001);
}

TEST (NotePitch, EqualIsTheEqualTemperedScaleWhateverTheTonic)
{
    for (int key = 0; key < keyCount; ++key)
    {
        // key % 5 passes a changing tonic, 0 to 4, which must have no effect on the result.
        const auto pitch = keyPitch (TuningKind::equal, key % 5, nullptr, key);
        EXPECT_DOUBLE_EQ (pitch.frequency, 440.0 * std::pow (2.0, (key - 69) / 12.0));
        EXPECT_EQ (pitch.centsFromEqual, 0.0);
    }

    const double c4 = keyPitch (TuningKind::equal, 0, nullptr, 60).frequency;
    EXPECT_NEAR (centsBetween (c4, keyPitch (TuningKind::equal, 0, nullptr, 64).frequency), 400.0, 1e-9);
    EXPECT_NEAR (centsBetween (c4, keyPitch (TuningKind::equal, 0, nullptr, 67).frequency), 700.0, 1e-9);
}

TEST (NotePitch, BuiltInTwelveNoteTunings)
{
    // The degrees are cents above the tonic, one for each of the twelve keys, so a ratio has to go
    // through ratioCents before it can be compared.
    const auto& just = twelveNoteDegrees (TuningKind::just);
    const double justRatios[12] = { 1, 16.0 / 15, 9.0 / 8, 6.0 / 5, 5.0 / 4, 4.0 / 3,
                                    45.0 / 32, 3.0 / 2, 8.0 / 5, 5.0 / 3, 9.0 / 5, 15.0 / 8 };

    for (std::size_t step = 0; step < 12; ++step)
        EXPECT_NEAR (just[step], ratioCents (justRatios[step], 1), 1e-9) << step;

    const auto& pythagorean = twelveNoteDegrees (TuningKind::pythagorean);
    // Each ratio is a chain of pure fifths folded into one octave: six fifths up give 729/512,
    // five down give 256/243.
    const double pythagoreanRatios[12] = { 1, 256.0 / 243, 9.0 / 8, 32.0 / 27, 81.0 / 64, 4.0 / 3,
                                           729.0 / 512, 3.0 / 2, 128.0 / 81, 27.0 / 16, 16.0 / 9, 243.0 / 128 };

    for (std::size_t step = 0; step < 12; ++step)
        EXPECT_NEAR (pythagorean[step], ratioCents (pythagoreanRatios[step], 1), 1e-9) << step;

    // Quarter-comma meantone: pure major thirds (C-E, F-A, G-B) and fifths a quarter of the
    // syntonic comma (5.377 cents) narrow.
    const auto& meantone = twelveNoteDegrees (TuningKind::meantone);
    EXPECT_NEAR (meantone[4], ratioCents (5, 4), 1e-9);
    EXPECT_NEAR (meantone[9] - meantone[5], ratioCents (5, 4), 1e-9);
    EXPECT_NEAR (meantone[11] - meantone[7], ratioCents (5, 4), 1e-9);
    EXPECT_NEAR (meantone[7], ratioCents (3, 2) - ratioCents (81, 80) / 4, 1e-9);
    // Two meantone fifths less an octave: 2 * 696.578 - 1200 = 193.157 cents.
    EXPECT_NEAR (meantone[2], 193.157, 0.001);

    for (const auto kind : { TuningKind::just, TuningKind::pythagorean, TuningKind::meantone })
    {
        const auto& degrees = twelveNoteDegrees (kind);
        EXPECT_EQ (degrees[0], 0.0);

        for (std::size_t step = 1; step < 12; ++step)
        {
            EXPECT_GT (degrees[step], degrees[step - 1]);
            // Every degree stays within 30 cents of its tempered key, so a value placed at the
            // wrong step, about 100 cents off, would be caught.
            EXPECT_LT (std::abs (degrees[step] - 100.0 * static_cast<double> (step)), 30.0);
        }
    }
}

TEST (NotePitch, NineteenToneEqualFromAFileWithoutMapping)
{
    // Without a mapping, key 60 plays degree 0 at middle C and each key the next degree.
    const auto table = tableOf (nineteenToneEqual());
    const double middleC = 440.0 * std::pow (2.0, -9.0 / 12.0);

    for (int key = 0; key < keyCount; ++key)
    {
        const auto pitch = keyPitch (TuningKind::scala, 0, &table, key);
        ASSERT_TRUE (pitch.sounds()) << key;
        EXPECT_NEAR (centsBetween (middleC, pitch.frequency), (key - 60) * 1200.0 / 19.0, 0.1) << key;
        // centsFromEqual compares with the key's usual pitch, so the difference grows by 63.158 -
        // 100 = -36.842 cents per key. Key 79, nineteen keys up, sounds an octave above middle C
        // and is therefore 700 cents below its tempered pitch.
        EXPECT_NEAR (pitch.centsFromEqual, (key - 60) * 1200.0 / 19.0 - (key - 60) * 100.0, 0.1) << key;
    }

    EXPECT_NEAR (keyPitch (TuningKind::scala, 0, &table, 79).frequency, 2.0 * middleC, 1e-9);
}

TEST (NotePitch, SevenLimitScaleWithAMappingThatPutsA4At432)
{
    const auto table = tableOf (sevenLimit, scalatest::a432);
    const double tonic = 432.0 / (5.0 / 3.0); // A is degree 9, 5/3 above C

    EXPECT_DOUBLE_EQ (keyPitch (TuningKind::scala, 0, &table, 69).frequency, 432.0);

    for (int key = 0; key < keyCount; ++key)
    {
        // Plain integer division would round towards zero and put key 59 in octave 0. With floor
        // it falls in octave -1, and the next line gives degree -1 + 12 = 11.
        const int octave = static_cast<int> (std::floor ((key - 60) / 12.0));
        const int degree = key - 60 - 12 * octave;
        const double expected = tonic * sevenLimitRatios[degree] * std::pow (2.0, octave);
        const auto pitch = keyPitch (TuningKind::scala, 0, &table, key);
        EXPECT_NEAR (centsBetween (expected, pitch.frequency), 0.0, 0.1) << key;
    }
}

TEST (NotePitch, MappingsWithGapsRangesAndAnotherFormalOctave)
{
    // Seven white keys per octave playing a seven-note scale: the black keys are unmapped, the
    // formal octave is degree 7 (the period), and keys outside 36..96 are not retuned at all.
    const auto table = tableOf ("white\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n",
                                "12\n36\n96\n60\n60\n260.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n");

    EXPECT_DOUBLE_EQ (keyPitch (TuningKind::scala, 0, &table, 60).frequency, 260.0);
    EXPECT_NEAR (keyPitch (TuningKind::scala, 0, &table, 64).frequency, 260.0 * 5 / 4, 1e-9);
    EXPECT_NEAR (keyPitch (TuningKind::scala, 0, &table, 71).frequency, 260.0 * 15 / 8, 1e-9);
    EXPECT_NEAR (keyPitch (TuningKind::scala, 0, &table, 72).frequency, 520.0, 1e-9);
    // Key 59 is the last entry of the pattern below, degree 6 at 15/8, counted from 130 Hz: 243.75
    // Hz.
    EXPECT_NEAR (keyPitch (TuningKind::scala, 0, &table, 59).frequency, 130.0 * 15 / 8, 1e-9);
    EXPECT_NEAR (keyPitch (TuningKind::scala, 0, &table, 36).frequency, 65.0, 1e-9);

    // 61, 63, 66, 70 and 49 fall on x entries, while 35, 97, 127 and 0 lie outside 36 to 96. Of
    // those, 35, 127 and 0 would land on mapped entries, so the range alone silences them.
    for (const int silent : { 61, 63, 66, 70, 49, 35, 97, 127, 0 })
        EXPECT_FALSE (keyPitch (TuningKind::scala, 0, &table, silent).sounds()) << silent;

    // A pattern of four keys on a twelve-note scale that climbs a fifth (degree 7) per pattern.
    const std::string twelve = "12\n12\n100.\n200.\n300.\n400.\n500.\n600.\n700.\n800.\n900.\n1000.\n1100.\n1200.\n";
    // Entries 0, 2, 4, 5 repeat every four keys, raised by 7 degrees of 100 cents each time. Key
    // 69 is nine keys up, two whole patterns and entry 1: 2 * 7 + 2 = 16 degrees, 1600 cents. Key
    // 59 is entry 3 of the pattern below: 5 - 7 = -2, or -200 cents.
    const auto fifths = tableOf (twelve, "4\n0\n127\n60\n60\n100.0\n7\n0\n2\n4\n5\n");
    EXPECT_NEAR (centsBetween (100.0, keyPitch (TuningKind::scala, 0, &fifths, 63).frequency), 500.0, 1e-9);
    EXPECT_NEAR (centsBetween (100.0, keyPitch (TuningKind::scala, 0, &fifths, 64).frequency), 700.0, 1e-9);
    EXPECT_NEAR (centsBetween (100.0, keyPitch (TuningKind::scala, 0, &fifths, 69).frequency), 1600.0, 1e-9);
    EXPECT_NEAR (centsBetween (100.0, keyPitch (TuningKind::scala, 0, &fifths, 59).frequency), -200.0, 1e-9);
}

TEST (NotePitch, NonOctaveScaleRepeatsAtItsPeriod)
{
    // Thirteen equal steps of the tritave 3:1, anchored by a mapping at A4 = 440.
    std::string scl = "Bohlen-Pierce equal\n13\n";

    // to_string writes six decimals. The decimal point makes the reader take each value as cents,
    // and the rounding is why the frequencies below are compared to 1e-3.
    for (int step = 1; step <= 13; ++step)
        scl += std::to_string (ratioCents (3, 1) * step / 13.0) + "\n";

    // A map of size 0 is linear: each key plays the next degree. Thirteen keys above 69 is thus
    // one period, 440 * 3 = 1320 Hz, and thirteen below is 440 / 3.
    const auto table = tableOf (scl, "0\n0\n127\n69\n69\n440\n0\n");
    EXPECT_DOUBLE_EQ (keyPitch (TuningKind::scala, 0, &table, 69).frequency, 440.0);
    EXPECT_NEAR (keyPitch (TuningKind::scala, 0, &table, 82).frequency, 1320.0, 1e-3);
    EXPECT_NEAR (keyPitch (TuningKind::scala, 0, &table, 56).frequency, 440.0 / 3, 1e-3);
}

TEST (NotePitch, KeysAndValuesOutsideWhatATableHolds)
{
    const auto table = tableOf (nineteenToneEqual());

    for (const int key : { -1, 128, -100000, 100000 })
        EXPECT_FALSE (keyPitch (TuningKind::scala, 0, &table, key).sounds());

    // keyPitch itself has no fallback for a missing table. The equal temperament that the string
    // bank plays without a scale has to be chosen before this call.
    EXPECT_FALSE (keyPitch (TuningKind::scala, 0, nullptr, 60).sounds());

    // A tonic given as any integer names its pitch class.
    EXPECT_DOUBLE_EQ (keyPitch (TuningKind::just, -10, nullptr, 64).frequency,
                      keyPitch (TuningKind::just, 2, nullptr, 64).frequency);
    EXPECT_DOUBLE_EQ (keyPitch (TuningKind::just, 26, nullptr, 64).frequency,
                      keyPitch (TuningKind::just, 2, nullptr, 64).frequency);

    // Index 4 is the last kind; an index outside the range becomes equal.
    EXPECT_EQ (tuningKindFromIndex (4), TuningKind::scala);
    EXPECT_EQ (tuningKindFromIndex (5), TuningKind::equal);
    EXPECT_EQ (tuningKindFromIndex (-1), TuningKind::equal);

    // Keys so far out that they are no frequency stay silent rather than infinite.
    const auto wide = tableOf ("wide\n1\n12000.0\n", "0\n0\n127\n0\n0\n1.0\n0\n");
    // The single step spans 12000 cents, ten octaves, so each key multiplies the frequency by
    // 1024. Key 2 gives 1024 * 1024 = 1048576 Hz and still sounds, key 3 would be 2^30 Hz, and key
    // 127 would be 2^1270, more than a double can hold.
    EXPECT_DOUBLE_EQ (keyPitch (TuningKind::scala, 0, &wide, 0).frequency, 1.0);
    EXPECT_NEAR (keyPitch (TuningKind::scala, 0, &wide, 2).frequency, 1048576.0, 1e-3);
    EXPECT_FALSE (keyPitch (TuningKind::scala, 0, &wide, 3).sounds());
    EXPECT_FALSE (keyPitch (TuningKind::scala, 0, &wide, 127).sounds());
}

TEST (NotePitch, AStringAddsFineAndSquareModesOctave)
{
    const auto plain = stringPitch (TuningKind::just, 0, nullptr, 64, 0, false);
    EXPECT_DOUBLE_EQ (plain.target, keyPitch (TuningKind::just, 0, nullptr, 64).frequency);
    EXPECT_DOUBLE_EQ (plain.loopFrequency, plain.target);

    // Fine tuning and the octave act on loopFrequency alone. The target stays the key's own pitch,
    // so a string's deviation can be measured against it.
    const auto detuned = stringPitch (TuningKind::just, 0, nullptr, 64, -100, true);
    EXPECT_DOUBLE_EQ (detuned.target, plain.target);
    EXPECT_NEAR (centsBetween (plain.target, detuned.loopFrequency), 1200.0 - 100.0, 1e-9);

    const auto table = tableOf ("white\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n",
                                "12\n0\n127\n60\n60\n260.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n");
    // An unmapped key gives exactly 0 for both values, even with fine tuning and the octave
    // applied.
    const auto silent = stringPitch (TuningKind::scala, 0, &table, 61, 50, true);
    EXPECT_EQ (silent.loopFrequency, 0.0);
    EXPECT_EQ (silent.target, 0.0);
}
