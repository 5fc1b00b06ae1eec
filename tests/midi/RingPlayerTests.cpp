// MIDI mode on the in-tune strings, block by block: events take effect at their own sample,
// whatever the block size, and the sound does not depend on how the blocks are cut.
#include "dsp/StringMath.h"
#include "midi/RingPlayer.h"
#include "tuning/NotePitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace virelune::midi;

namespace
{
constexpr double rate = 48000.0;

struct Note
{
    int sample;
    std::vector<std::uint8_t> bytes;
};

/** Plays the performance over numSamples of steady noise in host blocks of blockSize, each
    block in runs of at most 4096 (as the bank runs them), and returns channel 0 + channel 1. */
RingStringSettings ringing()
{
    RingStringSettings settings;
    settings.coefficient = 0.98f;
    return settings;
}

std::vector<float> play (const std::vector<Note>& performance, int numSamples, int blockSize, Controls controls = {},
                         const RingStringSettings& settings = ringing())
{
    RingPlayer player;
    player.prepare (rate, 14400, 4096);
    player.instrument().setControls (controls);

    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    std::vector<float> in (static_cast<size_t> (numSamples));
    for (auto& x : in)
        x = noise (random);

    std::vector<float> left (in.size()), right (in.size());
    size_t next = 0;

    for (int done = 0; done < numSamples; done += blockSize)
    {
        const int count = std::min (blockSize, numSamples - done);
        std::vector<TimedEvent> events;
        while (next < performance.size() && performance[next].sample < done + count)
        {
            const auto& n = performance[next++];
            events.push_back ({ n.bytes.data(), static_cast<int> (n.bytes.size()), n.sample - done });
        }

        EventArray source (events.data(), static_cast<int> (events.size()));
        player.beginBlock (source, count, settings, false, blockSize % 2 == 0);

        for (int start = 0; start < count; start += 4096)
        {
            const int length = std::min (4096, count - start);
            const float* input[2] { in.data() + done + start, in.data() + done + start };
            float* wet[2] { left.data() + done + start, right.data() + done + start };
            player.run (start, length, input, wet, 2);
        }

        player.finishBlock();
    }

    for (size_t i = 0; i < left.size(); ++i)
        left[i] += right[i];
    return left;
}

std::vector<std::uint8_t> on (int note, int channel = 0) { return { static_cast<std::uint8_t> (0x90 | channel), static_cast<std::uint8_t> (note), 100 }; }
std::vector<std::uint8_t> off (int note) { return { 0x80, static_cast<std::uint8_t> (note), 0 }; }
std::vector<std::uint8_t> wheel (int value, int channel = 0)
{
    return { static_cast<std::uint8_t> (0xe0 | channel), static_cast<std::uint8_t> (value & 0x7f), static_cast<std::uint8_t> (value >> 7) };
}

TEST (RingPlayer, ANoteSoundsFromItsOwnSampleAtEveryBlockSize)
{
    const auto firstSound = [] (const std::vector<float>& out) {
        return static_cast<int> (std::find_if (out.begin(), out.end(), [] (float x) { return x != 0.0f; }) - out.begin());
    };

    // What the string adds comes back from its loop one period after it starts: a note struck
    // at sample 0 first sounds here.
    const int lag = firstSound (play ({ { 0, on (60) } }, 12000, 4096));
    EXPECT_GT (lag, 150);
    EXPECT_LT (lag, 200);

    for (const int blockSize : { 1, 16, 100, 256, 1024, 4096, 8192 })
        for (const int sample : { 0, 1, 15, 16, 17, 255, 1001, 4095, 4096, 4097, 9999 })
            EXPECT_EQ (firstSound (play ({ { sample, on (60) } }, 12000, blockSize)) - lag, sample)
                << "block " << blockSize << ", note at " << sample;
}

TEST (RingPlayer, TheSoundDoesNotDependOnTheBlocks)
{
    // Chords, a legato line, a wheel sweep with glide on, an MPE bend: the same at every block
    // size, to rounding.
    std::vector<Note> performance { { 100, on (48) }, { 100, on (55) }, { 3000, on (60) }, { 3001, off (48) }, { 7000, on (64) }, { 7000, off (60) }, { 9000, on (52, 3) } };
    for (int i = 0; i < 60; ++i)
        performance.push_back ({ 10000 + i * 97, wheel (8192 + i * 130) });
    performance.push_back ({ 16000, wheel (16000, 3) });
    std::stable_sort (performance.begin(), performance.end(), [] (const Note& a, const Note& b) { return a.sample < b.sample; });

    const Controls controls { 0.0f, 2.0f, 0.05f };

    // On their own, and coupled at the bridge in Seconds mode. Coupled strings run side by side
    // while all are steady and a sample at a time while one of them changes, which sum the
    // bridge's mix in another order; where a run changes paths depends on the blocks, and that
    // rounding then rings on in the loops: the same to within -90 dB of the peak.
    auto coupled = ringing();
    coupled.decaySeconds = 2.0;
    coupled.coupling = 0.7f;

    for (const auto& settings : { ringing(), coupled })
    {
        const auto reference = play (performance, 20000, 4096, controls, settings);
        float peak = 0.0f;
        for (const float x : reference)
            peak = std::max (peak, std::abs (x));
        const float tolerance = settings.coupling > 0.0f ? 3.0e-5f * peak : 1.0e-6f;

        for (const int blockSize : { 1, 16, 256, 333, 1024 })
        {
            const auto out = play (performance, 20000, blockSize, controls, settings);
            float largest = 0.0f;
            size_t firstDifference = out.size();
            for (size_t i = 0; i < out.size(); ++i)
            {
                largest = std::max (largest, std::abs (out[i] - reference[i]));
                if (firstDifference == out.size() && std::abs (out[i] - reference[i]) > tolerance)
                    firstDifference = i;
            }
            SCOPED_TRACE ("first difference at " + std::to_string (firstDifference));
            EXPECT_LT (largest, tolerance) << "block " << blockSize << (settings.coupling > 0.0f ? ", coupled" : "") << ", peak " << peak;
        }
    }
}

/** A player and the settings of its blocks, run a stretch at a time over an input. */
struct Session
{
    RingPlayer player;
    RingStringSettings settings = ringing();

    explicit Session (Controls controls = {})
    {
        player.prepare (rate, 14400, 4096);
        player.instrument().setControls (controls);
    }

    /** Runs numSamples of `level` noise (0: silence), the events at the first sample, in blocks
        of 64; `perBlock` is called after each block. */
    template <typename PerBlock>
    void run (std::vector<std::vector<std::uint8_t>> events, int numSamples, float level, PerBlock&& perBlock)
    {
        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::vector<float> in (64), left (64), right (64);

        for (int done = 0; done < numSamples; done += 64)
        {
            const int count = std::min (64, numSamples - done);
            for (auto& x : in)
                x = level * noise (random);

            std::vector<TimedEvent> timed;
            for (const auto& e : events)
                timed.push_back ({ e.data(), static_cast<int> (e.size()), 0 });
            EventArray source (timed.data(), static_cast<int> (timed.size()));

            player.beginBlock (source, count, settings, false, true);
            const float* input[2] { in.data(), in.data() };
            float* wet[2] { left.data(), right.data() };
            player.run (0, count, input, wet, 2);
            player.finishBlock();
            events.clear();
            perBlock();
        }
    }

    void run (std::vector<std::vector<std::uint8_t>> events, int numSamples, float level = 0.0f)
    {
        run (std::move (events), numSamples, level, [] {});
    }

    double energy() const
    {
        double sum = 0.0;
        for (const auto& s : player.strings().strings())
            sum += s.storedEnergy();
        return sum;
    }
};

TEST (RingPlayer, AGlideStartsAtThePitchThatSoundedAndEndsOnTheTunedKey)
{
    // From one key to another whose tunings' offsets from equal temperament differ, or whose
    // notes take strings of different Fine (the new note ranks elsewhere among the held ones than
    // the old did): the new note's string starts on the pitch the old note sounded, Fine
    // included, moves in a straight line in cents, and arrives on the new key's tuned pitch with
    // its own string's Fine. The strings' Fine differ throughout; the legato cases (the old note
    // released on the new one's sample) keep the rank, the others change it.
    using virelune::tuning::TuningKind;
    struct Case
    {
        TuningKind tuning;
        int tonic, bass, from, to;
        bool legato;
        int fromRank, toRank;
    };
    const Case cases[] = {
        { TuningKind::just, 0, -1, 60, 64, true, 0, 0 },
        { TuningKind::just, 0, -1, 64, 69, true, 0, 0 },
        { TuningKind::just, 0, -1, 70, 62, true, 0, 0 },
        { TuningKind::just, 7, -1, 66, 71, true, 0, 0 },
        { TuningKind::meantone, 0, -1, 60, 66, true, 0, 0 },
        { TuningKind::meantone, 0, -1, 66, 61, true, 0, 0 },
        { TuningKind::meantone, 2, -1, 63, 80, true, 0, 0 },
        { TuningKind::pythagorean, 0, -1, 61, 66, true, 0, 0 },
        { TuningKind::equal, 0, -1, 60, 67, true, 0, 0 },
        { TuningKind::equal, 0, -1, 60, 64, false, 0, 1 },
        { TuningKind::just, 0, -1, 60, 64, false, 0, 1 },
        { TuningKind::equal, 0, -1, 64, 60, false, 0, 0 },
        { TuningKind::equal, 0, 48, 60, 72, false, 1, 2 },
        { TuningKind::meantone, 0, 48, 60, 67, false, 1, 2 },
        { TuningKind::equal, 0, 48, 60, 40, true, 1, 0 },
        { TuningKind::just, 0, 48, 64, 43, true, 1, 0 },
    };
    const float fines[] = { -30.0f, 45.0f, 10.0f };
    const auto keyHz = [] (const Case& c, int key) { return virelune::tuning::keyPitch (c.tuning, c.tonic, nullptr, key).frequency; };
    const auto cents = [] (double f, double reference) { return 1200.0 * std::log2 (f / reference); };
    constexpr int glideSamples = 12000; // 0.25 s

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("keys " + std::to_string (c.from) + " to " + std::to_string (c.to) + (c.bass >= 0 ? " over " + std::to_string (c.bass) : "")
                      + (c.legato ? ", legato" : ", overlapping") + ", tuning " + std::to_string (static_cast<int> (c.tuning)));
        Session session ({ 0.0f, 2.0f, 0.25f });
        session.settings.tuning = c.tuning;
        session.settings.tonicPitchClass = c.tonic;
        for (std::size_t i = 0; i < std::size (fines); ++i)
            session.settings.strings[i].fine = fines[i];

        if (c.bass >= 0)
            session.run ({ on (c.bass) }, 64, 0.05f);
        session.run ({ on (c.from) }, 14400, 0.05f);
        const double before = session.player.rankStats (c.fromRank).frequency;
        EXPECT_NEAR (cents (before, keyHz (c, c.from)), fines[c.fromRank], 0.01);

        // The glide's first step, and the pitch the tunings' offsets and the Fine would have
        // jumped by.
        std::vector<std::vector<std::uint8_t>> events { on (c.to) };
        if (c.legato)
            events.push_back (off (c.from));
        session.run (events, 16, 0.05f);
        const auto now = [&] { return session.player.rankStats (c.toRank).frequency; };
        const double after = keyHz (c, c.to) * std::exp2 (fines[c.toRank] / 1200.0);
        std::printf ("keys %d to %d: glide starts %+.4f c from the old pitch (the offsets and Fine differ by %+.2f c)\n", c.from, c.to,
                     cents (now(), before),
                     cents (after, virelune::tuning::equalFrequency (c.to)) - cents (before, virelune::tuning::equalFrequency (c.from)));
        EXPECT_NEAR (cents (now(), before), 0.0, 0.5);

        // Halfway, on the straight line in cents (to the 32-sample step of the updates).
        session.run ({}, glideSamples / 2 - 16, 0.05f);
        EXPECT_NEAR (cents (now(), before), 0.5 * cents (after, before), std::abs (cents (after, before)) * 32.0 / glideSamples + 0.01);

        session.run ({}, 14400, 0.05f);
        EXPECT_FALSE (session.player.instrument().isMoving());
        EXPECT_FALSE (session.player.strings().isMoving());
        EXPECT_NEAR (cents (now(), keyHz (c, c.to)), fines[c.toRank], 0.01);
    }
}

TEST (RingPlayer, CoupledStringsNeverGainEnergyWithTheInputSilent)
{
    // The worst settings on the instrument's strings: full coupling, the largest loop gains, the
    // lightest colour, octaves and fifths held, square mode too. After a loud burst the input is
    // silent; two notes are then released and two others struck, so that more strings sound
    // (the releases among them) than the bridge takes. The stored energy, read every block,
    // never rises by more than float rounding.
    struct Setting
    {
        const char* name;
        float feedback;
        double decaySeconds;
        bool square;
    };
    const Setting settings[] = { { "feedback 1", 1.0f, 0.0, false }, { "decay 60 s", 0.0f, 60.0, false }, { "decay 60 s, square", 0.0f, 60.0, true } };

    for (const auto& setting : settings)
        for (const float coupling : { 0.5f, 1.0f })
        {
            Session session;
            session.settings.colour = 1.0f;
            session.settings.coefficient = virelune::dsp::feedbackCoefficient (setting.feedback, setting.square);
            session.settings.decaySeconds = setting.decaySeconds;
            session.settings.squareMode = setting.square;
            session.settings.coupling = coupling;

            session.run ({ on (36), on (43), on (48), on (55), on (60), on (67), on (72) }, 2400, 1.0f);
            session.run ({}, 24000); // the input's high-pass lets its last milliseconds out
            const double start = session.energy();
            ASSERT_GT (start, 1.0);

            int sounding = 0;
            double highest = start, previous = start;
            int rises = 0;
            session.run ({ off (36), off (43), on (40), on (47) }, 4 * 48000, 0.0f, [&] {
                int now = 0;
                for (const auto& s : session.player.strings().strings())
                    now += s.isSounding() ? 1 : 0;
                sounding = std::max (sounding, now);

                const double e = session.energy();
                highest = std::max (highest, e);
                rises += e > previous * (1.0 + 1.0e-7) ? 1 : 0;
                previous = e;
            });

            std::printf ("%-20s coupling %.1f: %d strings sounding at most, energy at most %+.5f dB over its start, %+.3f dB after 4 s\n",
                         setting.name, coupling, sounding, 10.0 * std::log10 (highest / start), 10.0 * std::log10 (session.energy() / start));
            EXPECT_GT (sounding, virelune::dsp::BridgeCoupling::maxStrings);
            EXPECT_LE (highest, start * (1.0 + 1.0e-6)) << setting.name << " at " << coupling;
            EXPECT_EQ (rises, 0) << setting.name << " at " << coupling;
            EXPECT_GT (session.energy(), 0.0);
        }
}
} // namespace
