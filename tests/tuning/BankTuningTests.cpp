// The string bank under each tuning: which pitch each Refined string is tuned to, what its stats
// report against the tuning's pitch, the keys a Scala mapping leaves silent, and Classic, which
// stays equal-tempered.
#include "dsp/StringBank.h"
#include "tuning/ScalaTuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace virelune;

namespace
{
struct Publisher final : dsp::DelayPublisher
{
    float publishDelay (int, int delay) override { return static_cast<float> (delay); }
};

struct Bank
{
    Bank() { bank.prepare (48000.0, 256); }

    /** Processes a few silent blocks and returns the stats of the last. */
    dsp::BankStats run (const dsp::BankSettings& settings, int blocks = 4)
    {
        dsp::BankStats stats;

        for (int b = 0; b < blocks; ++b)
        {
            std::vector<float> left (256), right (256);
            float* channels[] { left.data(), right.data() };
            stats = {};
            bank.process (settings, publisher, channels, 2, 256, &stats);
        }

        return stats;
    }

    dsp::StringBank bank;
    Publisher publisher;
};

dsp::BankSettings chord (tuning::TuningKind kind, dsp::Engine engine, int noteNumber, std::vector<int> pitches)
{
    dsp::BankSettings s;
    s.tuning = kind;
    s.engine = engine;
    s.noteNumber = noteNumber;

    for (size_t i = 0; i < pitches.size(); ++i)
    {
        s.strings[i].enabled = true;
        s.strings[i].pitch = pitches[i];
    }

    return s;
}

double cents (double a, double b) { return 1200.0 * std::log2 (a / b); }
} // namespace

TEST (BankTuning, RefinedStringsPlayTheTuningsPitchAndReportIt)
{
    for (const auto kind : { tuning::TuningKind::equal, tuning::TuningKind::just, tuning::TuningKind::pythagorean,
                             tuning::TuningKind::meantone })
    {
        SCOPED_TRACE (static_cast<int> (kind));
        Bank b;
        auto settings = chord (kind, dsp::Engine::refined, 50, { 0, 4, 7, 10, -5 });
        settings.strings[1].fine = 7;
        const auto stats = b.run (settings);

        for (int i = 0; i < 5; ++i)
        {
            const auto& st = stats[static_cast<size_t> (i)];
            const int key = 50 + settings.strings[static_cast<size_t> (i)].pitch;
            const auto expected = tuning::keyPitch (kind, 2, nullptr, key);
            ASSERT_TRUE (st.playing) << i;
            EXPECT_DOUBLE_EQ (st.target, expected.frequency) << i;
            EXPECT_NEAR (cents (st.frequency, st.target), settings.strings[static_cast<size_t> (i)].fine, 0.01) << i;
        }
    }
}

TEST (BankTuning, ClassicStaysEqualTemperedAndIsMeasuredAgainstTheTuning)
{
    Bank equal, just;
    const auto inEqual = equal.run (chord (tuning::TuningKind::equal, dsp::Engine::classic, 48, { 0, 4 }));
    const auto inJust = just.run (chord (tuning::TuningKind::just, dsp::Engine::classic, 48, { 0, 4 }));

    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ (inJust[i].frequency, inEqual[i].frequency);

    // Its third is reported against the pure 5:4: its equal-tempered third (plus the loop's own
    // sharpness) sits about 14 cents above it.
    EXPECT_DOUBLE_EQ (inJust[1].target, tuning::keyPitch (tuning::TuningKind::just, 0, nullptr, 52).frequency);
    EXPECT_GT (cents (inJust[1].frequency, inJust[1].target), 13.0);
}

TEST (BankTuning, ScalaKeysAndTheirGapsAndNoScaleAtAll)
{
    tuning::ScalaTuning white;
    ASSERT_FALSE (readScalaTuning ("white", "white\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n",
                                   "12\n0\n127\n60\n60\n260\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n", white)
                      .refused());

    // Without a scale, Scala plays equal temperament.
    Bank b;
    const auto settings = chord (tuning::TuningKind::scala, dsp::Engine::refined, 60, { 0, 1, 4, 12 });
    const auto before = b.run (settings);
    EXPECT_DOUBLE_EQ (before[1].target, tuning::equalFrequency (61));

    tuning::KeyTableExchange exchange;
    exchange.publish (white.keys);
    b.bank.takeScalaKeys (exchange);
    const auto after = b.run (settings, 40); // long enough for the unmapped key's string to fade out

    EXPECT_DOUBLE_EQ (after[0].target, 260.0);
    EXPECT_NEAR (cents (after[0].frequency, 260.0), 0.0, 0.01);
    EXPECT_FALSE (after[1].playing); // key 61 is unmapped
    EXPECT_NEAR (cents (after[2].frequency, 260.0 * 5 / 4), 0.0, 0.01);
    EXPECT_NEAR (cents (after[3].frequency, 520.0), 0.0, 0.01);

    // An empty table unloads the scale again.
    exchange.publish ({});
    b.bank.takeScalaKeys (exchange);
    EXPECT_DOUBLE_EQ (b.run (settings, 40)[1].target, tuning::equalFrequency (61));
}

TEST (BankTuning, MidiModeOnRefinedPlaysTheTuning)
{
    // The keyboard played as an instrument: each held note's string sits at the tuning's pitch of
    // its key (the tonic from NoteNumber), a Just third on C a pure 5:4 above the C; in equal
    // temperament the same third stays the tempered one.
    for (const auto kind : { tuning::TuningKind::equal, tuning::TuningKind::just })
    {
        SCOPED_TRACE (static_cast<int> (kind));
        Bank b;
        dsp::BankSettings settings;
        settings.tuning = kind;
        settings.engine = dsp::Engine::refined;
        settings.midiMode = true;
        settings.noteNumber = 48;

        const int notes[] { 60, 64, 67 };

        for (const int note : notes)
        {
            const std::uint8_t on[] { 0x90, static_cast<std::uint8_t> (note), 100 };
            b.bank.addMidiEvent (on, 3);
        }

        const auto stats = b.run (settings);

        for (int rank = 0; rank < 3; ++rank)
        {
            const auto& st = stats[static_cast<size_t> (rank)];
            ASSERT_TRUE (st.playing) << rank;
            EXPECT_DOUBLE_EQ (st.target, tuning::keyPitch (kind, 0, nullptr, notes[rank]).frequency) << rank;
            EXPECT_NEAR (cents (st.frequency, st.target), 0.0, 0.01) << rank;
        }

        const double third = cents (stats[1].frequency, stats[0].frequency);
        const double fifth = cents (stats[2].frequency, stats[0].frequency);

        if (kind == tuning::TuningKind::just)
        {
            EXPECT_NEAR (third, 1200.0 * std::log2 (5.0 / 4.0), 0.05);
            EXPECT_NEAR (fifth, 1200.0 * std::log2 (3.0 / 2.0), 0.05);
        }
        else
        {
            EXPECT_NEAR (third, 400.0, 0.05);
            EXPECT_NEAR (fifth, 700.0, 0.05);
        }
    }
}
