// What the string bank reports of each string (for the editor's meters and pitch readouts), the
// keyboard's note set, and the chord taken from held notes. No processor here.
#include "midi/CapturedChord.h"
#include "midi/NoteSet.h"
#include "dsp/StringBank.h"
#include "StereoBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
/** Answers every delay with a fixed one when it is set, else as published. */
struct FixedDelay final : virelune::dsp::DelayPublisher
{
    // Zero or less counts as not set, so a default FixedDelay leaves the tuning to the bank, while
    // FixedDelay (40) holds each string at 40 samples.
    explicit FixedDelay (int d = 0) : delay (d) {}
    float publishDelay (int, int published) override { return static_cast<float> (delay > 0 ? delay : published); }
    int delay;
};

using Stereo = StereoBlock;

/** Frequency of the strongest partial between lo and hi Hz (steps of 0.01 Hz, Goertzel). */
double strongestFrequency (const std::vector<float>& x, double rate, double lo, double hi)
{
    // The power starts below zero so that the first step is always taken: for silence or an empty
    // signal, where every power is 0, the result is lo.
    double best = lo, bestPower = -1.0;

    for (double f = lo; f <= hi; f += 0.01)
    {
        // The one coefficient the recurrence needs per frequency. The two state values start from
        // zero for each f, so every candidate is measured over the whole signal by itself.
        const double k = 2.0 * std::cos (2.0 * 3.14159265358979323846 * f / rate);
        double s1 = 0.0, s2 = 0.0;

        for (const float v : x)
        {
            const double s = v + k * s1 - s2;
            s2 = s1;
            s1 = s;
        }

        // Squared magnitude from the last two states, not scaled by the length. That is enough
        // here, as only powers of the same signal are compared.
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;

        if (power > bestPower)
        {
            bestPower = power;
            best = f;
        }
    }

    return best;
}
} // namespace

TEST (StringStats, AskingForThemLeavesTheSoundBitForBit)
{
    virelune::dsp::StringBank plain, measured;
    FixedDelay publisher;
    virelune::dsp::BankSettings settings;
    settings.engine = virelune::dsp::Engine::classic; // what Classic does
    settings.colour = 0.8f;
    settings.squareMode = false;

    for (int i = 0; i < virelune::dsp::numBankStrings; ++i)
    {
        auto& s = settings.strings[static_cast<size_t> (i)];
        // Strings 2 and 5 stay off, so the comparison covers silent strings as well. Pitch, pan
        // and gain differ per string, so a mix-up between strings would change the sound.
        s.enabled = i % 3 != 2;
        s.pitch = i * 5 - 12;
        s.pan = static_cast<float> (i - 3) / 3.0f;
        s.individualGain = static_cast<float> (-i);
    }

    plain.prepare (48000.0, 256);
    measured.prepare (48000.0, 256);

    for (int block = 0; block < 12; ++block)
    {
        // Blocks of several lengths, one longer than the wet buffer (several runs).
        const int length = block == 5 ? 5000 : 100 + 37 * block;
        // The block number is the seed, so the blocks differ while both banks get the same input.
        // From block 6 on, at 322 samples, the blocks are also longer than the 256 given to
        // prepare.
        Stereo a (length, static_cast<unsigned> (block), 0.5f), b = a;
        // Square mode comes on while the strings are still sounding, so the switch itself is
        // compared too.
        settings.squareMode = block >= 8;

        virelune::dsp::BankStats stats;
        plain.process (settings, publisher, a.channels, 2, length);
        measured.process (settings, publisher, b.channels, 2, length, &stats);

        ASSERT_EQ (a.left, b.left) << "block " << block;
        ASSERT_EQ (a.right, b.right) << "block " << block;
    }

    // The stored samples must agree as well: a difference there might reach the output only in a
    // later block.
    for (int s = 0; s < virelune::dsp::numBankStrings; ++s)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::vector<float> (plain.line (s, ch), plain.line (s, ch) + plain.lineLength()),
                       std::vector<float> (measured.line (s, ch), measured.line (s, ch) + measured.lineLength()));
}

TEST (StringStats, ThePeakIsTheLargestSampleTheStringAddsToTheOutput)
{
    // With the dry path silent (-60 dB) and one string playing, the output is that string's share.
    struct Case
    {
        float pan;
        float gainDb;
        int channels;
    };

    for (const auto& c : { Case { 0.0f, 0.0f, 2 }, Case { -1.0f, -6.0f, 2 }, Case { 0.6f, 3.0f, 2 }, Case { 0.3f, 0.0f, 1 } })
    {
        virelune::dsp::StringBank bank;
        FixedDelay publisher;
        bank.prepare (48000.0, 512);

        virelune::dsp::BankSettings settings;
        settings.engine = virelune::dsp::Engine::classic; // what Classic does
        settings.dryGain = -60.0f;
        settings.wetGain = -6.0f;
        settings.strings[2].enabled = true;
        settings.strings[2].pan = c.pan;
        settings.strings[2].individualGain = c.gainDb;

        for (int block = 0; block < 6; ++block)
        {
            // Two blocks of noise, then silent input, so the peak is checked both while the string
            // is driven and while it rings on by itself.
            Stereo x (512, static_cast<unsigned> (block + 10), block < 2 ? 0.8f : 0.0f);
            virelune::dsp::BankStats stats;
            bank.process (settings, publisher, x.channels, c.channels, x.size(), &stats);

            float largest = 0.0f;
            for (int i = 0; i < x.size(); ++i)
            {
                largest = std::max (largest, std::abs (x.left[static_cast<size_t> (i)]));
                // With one channel the bank is not given the right side to write, so whatever the
                // block holds there must not count towards the peak.
                if (c.channels > 1)
                    largest = std::max (largest, std::abs (x.right[static_cast<size_t> (i)]));
            }

            // Without this, a string that made no sound would pass the comparison with a peak of
            // 0.
            ASSERT_GT (largest, 0.0f);
            EXPECT_NEAR (stats[2].peak, largest, 1.0e-5f * largest) << "pan " << c.pan << " block " << block;
            EXPECT_TRUE (stats[2].playing);

            for (int other : { 0, 1, 3, 4, 5, 6 })
            {
                EXPECT_FALSE (stats[static_cast<size_t> (other)].playing);
                EXPECT_EQ (stats[static_cast<size_t> (other)].peak, 0.0f);
                EXPECT_EQ (stats[static_cast<size_t> (other)].frequency, 0.0);
            }
        }
    }
}

// One trip takes the delay plus 1 - colour samples, and the frequency is the rate divided by that:
// 3000 at colour 0.75 gives 3000.25. Square mode inverts the loop, so the wave repeats only after
// two trips, 2 * 100.5 = 201 samples.
TEST (StringStats, TheFrequencyFollowsTheDelayTheColourAndSquareMode)
{
    struct Case
    {
        double rate;
        int delay;
        float colour;
        bool square;
        double expected;
    };

    // At colour 0.5 the loop filter delays by exactly half a sample; at 1 by nothing; square mode
    // sounds an octave below.
    for (const auto& c : { Case { 48000.0, 100, 0.5f, false, 48000.0 / 100.5 },
                           Case { 44100.0, 2, 0.5f, false, 44100.0 / 2.5 },
                           Case { 48000.0, 100, 1.0f, false, 480.0 },
                           Case { 48000.0, 100, 0.5f, true, 48000.0 / 201.0 },
                           Case { 96000.0, 3000, 0.75f, false, 96000.0 / 3000.25 } })
        EXPECT_NEAR (virelune::dsp::classicLoopFrequency (c.rate, c.delay, c.colour, c.square), c.expected, 1.0e-6 * c.expected)
            << c.delay << " colour " << c.colour;

    // Without a guard, a delay of 0 would give 48000 / 0.5 = 96000 Hz. The 0 expected here is also
    // what a string that is not playing reports.
    EXPECT_EQ (virelune::dsp::classicLoopFrequency (48000.0, 0, 0.5f, false), 0.0);
    EXPECT_EQ (virelune::dsp::classicLoopFrequency (0.0, 100, 0.5f, false), 0.0);
}

TEST (StringStats, TheReportedFrequencyIsWhereTheStringRings)
{
    // A short delay with an uneven loop filter, where half a sample would be 0.6 % (10 cents) off.
    struct Case
    {
        float colour;
        bool square;
    };

    for (const auto& c : { Case { 0.5f, false }, Case { 0.8f, false }, Case { 0.7f, true } })
    {
        constexpr double rate = 48000.0;
        virelune::dsp::StringBank bank;
        FixedDelay publisher (40);
        bank.prepare (rate, 4096);

        virelune::dsp::BankSettings settings;
        settings.engine = virelune::dsp::Engine::classic; // what Classic does
        settings.dryGain = -60.0f;
        settings.wetGain = 0.0f;
        // Full feedback keeps the string sounding into the later blocks, which are the ones
        // measured.
        settings.feedback = 1.0f;
        settings.colour = c.colour;
        settings.squareMode = c.square;
        settings.strings[0].enabled = true;

        std::vector<float> ring;
        double reported = 0.0;

        for (int block = 0; block < 8; ++block)
        {
            Stereo x (4096);
            if (block == 0)
                x.left[0] = x.right[0] = 1.0f;

            virelune::dsp::BankStats stats;
            bank.process (settings, publisher, x.channels, 2, x.size(), &stats);
            reported = stats[0].frequency;

            // The first 8192 samples are left out so that the start of the sound does not blur the
            // measurement. The remaining six blocks give 24576 samples.
            if (block >= 2)
                ring.insert (ring.end(), x.left.begin(), x.left.end());
        }

        // Only the centre of the search, taken with half a sample of filter delay. At colour 0.8
        // the loop is about 40.2 samples, or 1194.0 Hz against 1185.2 here: 0.75 % higher, and so
        // still inside the 1 % window. A shorter delay or a more extreme colour could need a wider
        // one.
        const double naive = rate / (40.5 * (c.square ? 2.0 : 1.0));
        const double measured = strongestFrequency (ring, rate, naive * 0.99, naive * 1.01);
        EXPECT_NEAR (reported, measured, 0.05) << "colour " << c.colour << (c.square ? " square" : "");
    }
}

//==============================================================================
TEST (KeyboardNotes, FollowsNotesOnEveryChannelAndAllNotesOff)
{
    struct Step
    {
        std::vector<std::uint8_t> bytes;
        std::vector<int> heldAfter;
    };

    // The steps build on each other, so their order matters. Unlike the held-note list, this set
    // takes notes from 0 to 127, and it lists them in ascending order, not in order of arrival.
    const std::vector<Step> steps {
        { { 0x90, 60, 100 }, { 60 } },
        { { 0x9f, 0, 1 }, { 0, 60 } },
        { { 0x93, 127, 50 }, { 0, 60, 127 } },
        { { 0x90, 64, 0 }, { 0, 60, 127 } },          // velocity 0 is a note-off of a note not held
        { { 0x85, 60, 64 }, { 0, 127 } },             // note-off on another channel
        { { 0x90, 0x80 | 70, 100 }, { 0, 70, 127 } }, // data bytes read as 7 bits
        { { 0xb0, 64, 127 }, { 0, 70, 127 } },        // a controller that is not about notes
        { { 0x90, 72 }, { 0, 70, 127 } },             // cut short
        { { 0xf0, 0x90, 10, 10, 0xf7 }, { 0, 70, 127 } },
        { { 0xb4, 123, 0 }, {} }, // all notes off
        { { 0x90, 40, 9 }, { 40 } },
        { { 0xb0, 120, 0 }, {} }, // all sound off
    };

    virelune::midi::NoteSet set;

    for (size_t i = 0; i < steps.size(); ++i)
    {
        virelune::midi::applyKeyboardEvent (set, steps[i].bytes.data(), static_cast<int> (steps[i].bytes.size()));
        // Room for every MIDI note, so the limit given to lowest cannot hide one.
        int notes[128];
        const int count = set.lowest (notes, 128);
        EXPECT_EQ (std::vector<int> (notes, notes + count), steps[i].heldAfter) << "step " << i;
        EXPECT_EQ (set.empty(), steps[i].heldAfter.empty());
    }
}

TEST (CapturedChord, LowestNoteOnStringOneNotesBroughtIntoReachByOctaves)
{
    struct Case
    {
        std::vector<int> held;
        int base;
        std::vector<int> offsets; // per captured string
    };

    // The base is the lowest note, moved by octaves until it lies in 24 to 72; the other offsets
    // are counted from that base and moved by octaves into -24 to 24. For 48 and 90 the distance
    // 42 goes to 30 and then to 18.
    const std::vector<Case> cases {
        { { 60, 64, 67 }, 60, { 0, 4, 7 } },
        { { 67, 60, 64 }, 60, { 0, 4, 7 } }, // order of arrival does not count
        { { 48, 55, 60, 64, 67, 70, 72 }, 48, { 0, 7, 12, 16, 19, 22, 24 } },
        { { 40, 41, 42, 43, 44, 45, 46, 47, 48 }, 40, { 0, 1, 2, 3, 4, 5, 6 } }, // the seven lowest
        { { 12, 16 }, 24, { -12, -8 } },                                         // base raised by octaves; notes keep their pitch
        { { 5, 100 }, 29, { -24, 23 } },                                         // 100 - 29 = 71 -> 23; 5 - 29 = -24
        { { 96, 99 }, 72, { 24, 15 } },                                          // base lowered; 99 - 72 = 27 -> 15
        { { 48, 90 }, 48, { 0, 18 } },                                           // 42 above is out of reach: 18
        { { 72 }, 72, { 0 } },
        { { 24 }, 24, { 0 } },
    };

    for (const auto& c : cases)
    {
        virelune::midi::NoteSet held;
        for (const auto n : c.held)
            held.set (n, true);

        // String i takes the i-th lowest note, so the held notes must be sorted before they are
        // compared by index.
        auto sorted = c.held;
        std::sort (sorted.begin(), sorted.end());

        const auto chord = virelune::midi::captureChord (held);
        ASSERT_EQ (chord.count, static_cast<int> (c.offsets.size()));
        EXPECT_EQ (chord.baseNote, c.base);

        for (int i = 0; i < virelune::midi::capturedStrings; ++i)
        {
            const auto s = static_cast<size_t> (i);
            const bool captured = s < c.offsets.size();
            EXPECT_EQ (chord.enabled[s], captured) << "string " << i + 1;

            if (captured)
            {
                EXPECT_EQ (chord.offsets[s], c.offsets[s]) << "string " << i + 1 << " of chord from " << c.held.front();
                EXPECT_EQ (chord.notes[s], c.base + c.offsets[s]);
                // A whole number of octaves leaves remainder 0 in either direction: 99 ends at 72
                // + 15 = 87, which is 12 lower.
                EXPECT_EQ ((chord.notes[s] - sorted[s]) % 12, 0) << "string " << i + 1 << " left its pitch class";
            }

            // Checked for strings without a note too, so their offsets must also stay within
            // reach.
            EXPECT_GE (chord.offsets[s], -virelune::midi::largestOffset);
            EXPECT_LE (chord.offsets[s], virelune::midi::largestOffset);
        }

        EXPECT_GE (chord.baseNote, virelune::midi::lowestBaseNote);
        EXPECT_LE (chord.baseNote, virelune::midi::highestBaseNote);
    }

    // With no notes there is no lowest one to build on, and a count of 0 tells the caller so.
    EXPECT_EQ (virelune::midi::captureChord ({}).count, 0);
}
