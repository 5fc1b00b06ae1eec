// Strings coupled at a shared bridge: the mix never gains, a string tuned to a partial of a
// ringing string rings in sympathy (and one tuned off the partials hardly does), uncoupled
// strings sound as they do alone, and with the input silent the strings' energy never grows at
// the worst settings.
#include "AllocationCounter.h"
#include "SignalMeasures.h"
#include "dsp/BridgeCoupling.h"
#include "dsp/RefinedString.h"
#include "dsp/StringMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using measure::burst;
using measure::rmsDb;
using virelune::dsp::BridgeCoupling;

int lineLength (double rate)
{
    return virelune::dsp::delayBufferLength (0.3f, rate);
}

/** A set of Refined strings on one bridge, run in blocks over a stereo input. */
struct Bank
{
    Bank (double sampleRate, int count) : rate (sampleRate),
                                          strings (static_cast<size_t> (count)),
                                          outputs (static_cast<size_t> (count))
    {
        for (auto& s : strings)
            s.prepare (lineLength (rate), rate);
        for (auto& o : outputs)
            o = virelune::dsp::stringOutput (1.0f, 0.0f, 1.0f);
    }

    void tune (int i, int note, float colour, float feedback, double decaySeconds = 0.0, bool square = false)
    {
        auto& s = strings[static_cast<size_t> (i)];
        s.setTarget (virelune::dsp::noteFrequency (note + (square ? 12 : 0), 0, 0), colour, virelune::dsp::feedbackCoefficient (feedback, square),
                     square, decaySeconds);
    }

    /** Runs the input (the same on both channels) through the coupled strings; returns the wet
        left channel. perBlock, when given, is called after each block. */
    template <typename PerBlock>
    std::vector<float> render (const std::vector<float>& input, float coupling, int blockSize, PerBlock&& perBlock)
    {
        std::vector<float> left (input.size(), 0.0f), right (input.size(), 0.0f);
        std::vector<virelune::dsp::RefinedString*> pointers;
        for (auto& s : strings)
            pointers.push_back (&s);

        bridge.set (static_cast<int> (strings.size()), coupling);

        for (size_t at = 0; at < input.size(); at += static_cast<size_t> (blockSize))
        {
            const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (blockSize), input.size() - at));
            const float* in[] = { input.data() + at, input.data() + at };
            float* wet[] = { left.data() + at, right.data() + at };
            virelune::dsp::RefinedString::runCoupled (pointers.data(), outputs.data(), static_cast<int> (strings.size()), bridge, 2, in,
                                                      wet, nullptr, n);
            perBlock();
        }

        return left;
    }

    std::vector<float> render (const std::vector<float>& input, float coupling, int blockSize = 64)
    {
        return render (input, coupling, blockSize, [] {});
    }

    double energy() const
    {
        double sum = 0.0;
        for (const auto& s : strings)
            sum += s.storedEnergy();
        return sum;
    }

    double rate;
    std::vector<virelune::dsp::RefinedString> strings;
    std::vector<virelune::dsp::StringOutput> outputs;
    BridgeCoupling bridge;
};

} // namespace

TEST (BridgeCoupling, TheMixNeverGains)
{
    // For every size and coupling (and values that are not), |S v| <= |v| for many vectors, S is
    // orthogonal up to its margin (so the strings trade energy without losing it either), and it
    // is the identity uncoupled or alone.
    std::mt19937 random (1);
    std::normal_distribution<float> normal;

    for (int n = 0; n <= BridgeCoupling::maxStrings + 2; ++n)
        for (const float k : { 0.0f, 1.0e-6f, 0.3f, 0.5f, 1.0f, 2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN() })
        {
            BridgeCoupling b;
            b.set (n, k);
            const int size = b.size();
            EXPECT_EQ (size, std::clamp (n, 0, BridgeCoupling::maxStrings));
            EXPECT_EQ (b.isIdentity(), size < 2 || ! (k > 0.0f)) << n << " " << k;

            for (int i = 0; i < size; ++i)
                for (int j = 0; j < size; ++j)
                {
                    double dot = 0.0;
                    for (int r = 0; r < size; ++r)
                        dot += static_cast<double> (b.at (r, i)) * b.at (r, j);
                    const double expected = i != j ? 0.0 : (b.isIdentity() ? 1.0 : BridgeCoupling::margin * BridgeCoupling::margin);
                    EXPECT_NEAR (dot, expected, 2.0e-7) << n << " " << k << " " << i << "," << j;
                }

            for (int trial = 0; trial < 200; ++trial)
            {
                float v[BridgeCoupling::maxStrings] {};
                double before = 0.0, after = 0.0;
                for (int i = 0; i < size; ++i)
                {
                    v[i] = normal (random);
                    before += static_cast<double> (v[i]) * v[i];
                }
                b.scatter (v);
                for (int i = 0; i < size; ++i)
                    after += static_cast<double> (v[i]) * v[i];
                ASSERT_LE (after, before) << n << " " << k;
            }
        }
}

TEST (BridgeCoupling, UncoupledStringsSoundAsTheyDoAlone)
{
    // Coupling 0 through the coupled run: each string as run alone gives it, to within the order
    // of the wet sums, through a start, a retune crossfade and a release.
    const double rate = 48000.0;
    Bank bank (rate, 3);
    std::vector<virelune::dsp::RefinedString> alone (3);
    for (auto& s : alone)
        s.prepare (lineLength (rate), rate);

    const int notes[] = { 40, 52, 59 };
    for (int i = 0; i < 3; ++i)
    {
        bank.tune (i, notes[i], 0.7f, 0.95f);
        alone[static_cast<size_t> (i)].setTarget (virelune::dsp::noteFrequency (notes[i], 0, 0), 0.7f, virelune::dsp::feedbackCoefficient (0.95f, false), false);
        bank.strings[static_cast<size_t> (i)].start();
        alone[static_cast<size_t> (i)].start();
    }

    const auto input = burst (rate, 0.5, 0.01, 3);
    std::vector<float> expected (input.size(), 0.0f), expectedRight (input.size(), 0.0f);
    const auto out = virelune::dsp::stringOutput (1.0f, 0.0f, 1.0f);
    size_t block = 0;
    const auto events = [&] (auto& strings, size_t at) {
        if (at == 9600)
            strings[1].setTarget (virelune::dsp::noteFrequency (55, 0, 0), 0.7f, virelune::dsp::feedbackCoefficient (0.95f, false), false);
        if (at == 14400)
            strings[2].stop();
    };

    for (size_t at = 0; at < input.size(); at += 64)
    {
        events (alone, at);
        const float* in[] = { input.data() + at, input.data() + at };
        float* wet[] = { expected.data() + at, expectedRight.data() + at };
        for (auto& s : alone)
            s.run (2, out, in, wet, 64);
    }

    const auto coupled = bank.render (input, 0.0f, 64, [&] {
        events (bank.strings, (++block) * 64);
    });

    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (coupled[i], expected[i], 1.0e-5f) << i;
}

TEST (BridgeCoupling, AStringTunedToAPartialRingsInSympathy)
{
    // String A (note 48) is plucked; the input then falls silent and string B starts on its
    // cleared lines. Uncoupled, B stays silent. Coupled, B rings when it is tuned to a partial of
    // A (a twelfth or two octaves up, A's third and fourth partials; a fifth up, whose second
    // partial is A's third) and far less when it is tuned between A's partials. Only B is heard.
    const double rate = 48000.0;
    struct Case
    {
        const char* name;
        int note;
        bool onAPartial;
    };
    const Case cases[] = { { "a twelfth up", 67, true }, { "two octaves up", 72, true }, { "a fifth up", 55, true }, { "a tritone and a quarter up", 54, false } };

    for (const float coupling : { 0.0f, 0.5f, 1.0f })
    {
        double weakestOnAPartial = 0.0;
        for (const auto& c : cases)
        {
            Bank bank (rate, 2);
            bank.tune (0, 48, 0.9f, 0.99f);
            bank.tune (1, c.note, 0.9f, 0.99f);
            if (! c.onAPartial)
                bank.strings[1].setTarget (virelune::dsp::noteFrequency (c.note, 0, 25), 0.9f, virelune::dsp::feedbackCoefficient (0.99f, false), false);
            bank.outputs[0].gain = 0.0f; // only B is heard
            bank.strings[0].start();

            bank.render (burst (rate, 0.2, 0.01, 5), coupling);
            bank.strings[1].start();
            const auto heard = bank.render (std::vector<float> (static_cast<size_t> (rate), 0.0f), coupling);
            const double level = rmsDb (heard, static_cast<size_t> (0.5 * rate), heard.size());

            std::printf ("coupling %.1f, B %-28s rings at %7.1f dB (RMS, 0.5 to 1 s after it starts)\n", coupling, c.name,
                         level);

            if (coupling == 0.0f)
                EXPECT_LT (level, -250.0) << c.name;
            else if (c.onAPartial)
                EXPECT_GT (level, -30.0) << c.name << " at " << coupling;
            else
                EXPECT_LT (level, weakestOnAPartial - 10.0) << c.name << " at " << coupling;

            if (c.onAPartial)
                weakestOnAPartial = std::min (weakestOnAPartial, level);
        }
    }
}

TEST (BridgeCoupling, EnergyNeverGrowsWithTheInputSilent)
{
    // The worst settings: full coupling, the largest loop gains (Feedback 1, or Seconds mode at
    // 60 s), the lightest colour, seven strings among them unisons and octaves, square mode too.
    // After a loud noise burst the input is silent: the strings' stored energy (the storage of
    // the README's account), read every block, never rises by more than float rounding.
    const double rate = 48000.0;
    struct Setting
    {
        const char* name;
        float feedback;
        double decaySeconds;
        bool square;
        float colour;
    };
    const Setting settings[] = { { "feedback 1", 1.0f, 0.0, false, 1.0f },
                                 { "decay 60 s", 0.0f, 60.0, false, 1.0f },
                                 { "decay 60 s, square", 0.0f, 60.0, true, 1.0f },
                                 { "feedback 1, colour 0.5", 1.0f, 0.0, false, 0.5f } };
    const int notes[] = { 36, 36, 48, 55, 60, 60, 72 };

    for (const auto& setting : settings)
    {
        for (const float coupling : { 0.5f, 1.0f })
        {
            Bank bank (rate, 7);
            for (int i = 0; i < 7; ++i)
            {
                bank.tune (i, notes[i], setting.colour, setting.feedback, setting.decaySeconds, setting.square);
                bank.strings[static_cast<size_t> (i)].start();
            }

            // The input's high-pass (outside the loops) lets its last few milliseconds out after
            // the input stops: the strings' own energy is read from when that has died away.
            bank.render (burst (rate, 0.05, 0.05, 9, 4.0f), coupling);
            bank.render (std::vector<float> (static_cast<size_t> (0.5 * rate), 0.0f), coupling);
            const double start = bank.energy();
            ASSERT_GT (start, 1.0);

            double highest = start, previous = start;
            int block = 0, rises = 0;
            bank.render (std::vector<float> (static_cast<size_t> (6.0 * rate), 0.0f), coupling, 64, [&] {
                const double e = bank.energy();
                highest = std::max (highest, e);
                if (e > previous * (1.0 + 1.0e-7)) // more than float rounding
                    ++rises;
                previous = e;
                ++block;
            });

            std::printf ("%-24s coupling %.1f: stored energy at most %+.5f dB over its start, %+.3f dB after 6 s\n",
                         setting.name, coupling, 10.0 * std::log10 (highest / start), 10.0 * std::log10 (bank.energy() / start));
            EXPECT_LE (highest, start * (1.0 + 1.0e-6)) << setting.name << " at " << coupling;
            EXPECT_EQ (rises, 0) << setting.name << " at " << coupling << ": blocks whose energy rose";
            EXPECT_GT (bank.energy(), 0.0);
        }
    }
}

TEST (BridgeCoupling, CoupledRunAllocatesNothing)
{
    Bank bank (48000.0, 7);
    for (int i = 0; i < 7; ++i)
    {
        bank.tune (i, 40 + 5 * i, 0.8f, 0.9f, 3.0);
        bank.strings[static_cast<size_t> (i)].start();
    }
    const auto input = burst (48000.0, 0.1, 0.01, 2);
    std::vector<float> left (input.size()), right (input.size());
    std::vector<virelune::dsp::RefinedString*> pointers;
    for (auto& s : bank.strings)
        pointers.push_back (&s);

    allocations::Scope scope;
    for (const float k : { 0.0f, 0.3f, 1.0f })
    {
        bank.bridge.set (7, k);
        const float* in[] = { input.data(), input.data() };
        float* wet[] = { left.data(), right.data() };
        float peaks[7];
        virelune::dsp::RefinedString::runCoupled (pointers.data(), bank.outputs.data(), 7, bank.bridge, 2, in, wet, peaks,
                                                  static_cast<int> (input.size()));
        bank.strings[3].stop();
        bank.strings[4].setTarget (300.0, 0.7f, 0.9f, false);
    }
    EXPECT_EQ (scope.count(), 0u);
}

TEST (BridgeCoupling, SideBySideMatchesOneSampleAtATime)
{
    // Steady stereo strings run coupled side by side (four channels to a vector); mono strings
    // take the one-sample-at-a-time path. With the same input on both channels, channel 0 comes
    // out the same on both, to within the order of the wet sums, for every count of strings.
    if (! virelune::dsp::RefinedString::canRunTogether)
        GTEST_SKIP() << "no vector unit on this build";

    const double rate = 48000.0;
    for (int count = 1; count <= 7; ++count)
    {
        for (const float coupling : { 0.3f, 1.0f })
        {
            Bank stereo (rate, count), mono (rate, count);
            for (int i = 0; i < count; ++i)
                for (auto* b : { &stereo, &mono })
                {
                    b->tune (i, 40 + 7 * i, 0.6f + 0.05f * static_cast<float> (i), 0.97f, i % 2 == 0 ? 0.0 : 4.0);
                    b->strings[static_cast<size_t> (i)].start();
                }

            stereo.bridge.set (count, coupling);
            mono.bridge.set (count, coupling);
            const auto input = burst (rate, 0.3, 0.01, 13);
            std::vector<float> sl (input.size(), 0.0f), sr (input.size(), 0.0f), ml (input.size(), 0.0f);
            std::vector<virelune::dsp::RefinedString*> sp, mp;
            for (int i = 0; i < count; ++i)
            {
                sp.push_back (&stereo.strings[static_cast<size_t> (i)]);
                mp.push_back (&mono.strings[static_cast<size_t> (i)]);
            }

            for (size_t at = 0; at + 128 <= input.size(); at += 128)
            {
                const float* in[] = { input.data() + at, input.data() + at };
                float* ws[] = { sl.data() + at, sr.data() + at };
                float* wm[] = { ml.data() + at };
                virelune::dsp::RefinedString::runCoupled (sp.data(), stereo.outputs.data(), count, stereo.bridge, 2, in, ws, nullptr, 128);
                virelune::dsp::RefinedString::runCoupled (mp.data(), mono.outputs.data(), count, mono.bridge, 1, in, wm, nullptr, 128);
            }

            for (size_t i = 0; i < input.size(); ++i)
            {
                ASSERT_NEAR (sl[i], ml[i], 1.0e-5f * (1.0f + std::fabs (ml[i]))) << count << " strings, sample " << i;
                ASSERT_EQ (sl[i], sr[i]) << count << " strings, sample " << i;
            }
        }
    }
}

TEST (BridgeCoupling, EightLanesMatchFourToTheBit)
{
    // Where the processor has AVX2, steady strings run eight channels to a vector, their loop
    // filters' outputs taken along each line before the recursions; the four-lane run is the
    // reference. For every count of strings, coupled and not, and high strings whose short taps
    // cut a block into many stretches: the same lines (their stored energy), the same peaks, and
    // the wet sums the same to within the order of their additions.
    if (! virelune::dsp::hasVectorPath (virelune::dsp::VectorPath::avx2))
        GTEST_SKIP() << "no AVX2 on this processor";

    const double rate = 48000.0;
    for (int count = 1; count <= 8; ++count)
        for (const float coupling : { 0.0f, 1.0f })
            for (const int lowest : { 40, 96 })
            {
                Bank wide (rate, count), narrow (rate, count);
                for (int i = 0; i < count; ++i)
                    for (auto* b : { &wide, &narrow })
                    {
                        b->tune (i, lowest + 5 * i % 24, 0.55f + 0.05f * static_cast<float> (i), 0.98f, i % 3 == 0 ? 2.0 : 0.0);
                        b->strings[static_cast<size_t> (i)].start();
                        b->outputs[static_cast<size_t> (i)] = virelune::dsp::stringOutput (0.8f, -0.7f + 0.2f * static_cast<float> (i), 0.9f);
                    }

                wide.bridge.set (count, coupling);
                narrow.bridge.set (count, coupling);
                const auto left = burst (rate, 0.25, 0.02, 7 + static_cast<unsigned> (count));
                const auto right = burst (rate, 0.25, 0.02, 70 + static_cast<unsigned> (count));
                std::vector<float> wl (left.size(), 0.0f), wr (left.size(), 0.0f), nl (left.size(), 0.0f), nr (left.size(), 0.0f);
                std::vector<virelune::dsp::RefinedString*> wp, np;
                for (int i = 0; i < count; ++i)
                {
                    wp.push_back (&wide.strings[static_cast<size_t> (i)]);
                    np.push_back (&narrow.strings[static_cast<size_t> (i)]);
                }

                for (size_t at = 0; at + 200 <= left.size(); at += 200) // blocks that do not divide the lines
                {
                    const float* in[] = { left.data() + at, right.data() + at };
                    float* ws[] = { wl.data() + at, wr.data() + at };
                    float* ns[] = { nl.data() + at, nr.data() + at };
                    float widePeaks[8] {}, narrowPeaks[8] {};
                    using virelune::dsp::VectorPath;
                    virelune::dsp::RefinedString::runCoupled (wp.data(), wide.outputs.data(), count, wide.bridge, 2, in, ws, widePeaks, 200,
                                                              VectorPath::avx2);
                    virelune::dsp::RefinedString::runCoupled (np.data(), narrow.outputs.data(), count, narrow.bridge, 2, in, ns,
                                                              narrowPeaks, 200, VectorPath::sse2);

                    for (int i = 0; i < count; ++i)
                    {
                        ASSERT_EQ (widePeaks[i], narrowPeaks[i]) << count << " strings, coupling " << coupling << ", block at " << at;
                        ASSERT_EQ (wide.strings[static_cast<size_t> (i)].storedEnergy(), narrow.strings[static_cast<size_t> (i)].storedEnergy())
                            << count << " strings, coupling " << coupling << ", string " << i << ", block at " << at;
                    }
                }

                float largest = 0.0f;
                for (size_t i = 0; i < wl.size(); ++i)
                {
                    largest = std::max (largest, std::fabs (nl[i]));
                    ASSERT_NEAR (wl[i], nl[i], 1.0e-6f * (1.0f + std::fabs (nl[i]))) << count << " strings, sample " << i;
                    ASSERT_NEAR (wr[i], nr[i], 1.0e-6f * (1.0f + std::fabs (nr[i]))) << count << " strings, sample " << i;
                }
                EXPECT_GT (largest, 0.01f) << count << " strings: the strings ring";
            }
}

TEST (BridgeCoupling, RampingStringsSideBySideMatchOneSampleAtATime)
{
    // Strings that release, fade in, start again after a release or fall silent within a block
    // run side by side on the bridge (four or eight lanes to a vector), the block split where a
    // ramp ends; mono strings take the one-sample-at-a-time path. Channel 0 comes out the same
    // on both to within the order of the wet sums, and the four- and eight-lane runs leave the
    // same lines and peaks, to the bit.
    if (! virelune::dsp::RefinedString::canRunTogether)
        GTEST_SKIP() << "no vector unit on this build";

    using virelune::dsp::VectorPath;
    const double rate = 48000.0;
    constexpr int count = 7, block = 200; // blocks that do not divide the ramps
    const bool haveAvx2 = virelune::dsp::hasVectorPath (VectorPath::avx2);

    // What happens at the start of a block: string, and whether it starts (fading in) or stops.
    struct Event
    {
        int block, string;
        bool start;
    };
    const Event events[] = { { 0, 0, true }, { 0, 1, true }, { 0, 2, true }, { 0, 3, true }, { 0, 4, true }, { 3, 1, false }, { 3, 4, false }, { 4, 1, true }, // a start while it releases
                             { 5, 6, true },
                             { 6, 5, true },
                             { 9, 0, false },
                             { 9, 2, false },
                             { 12, 2, true } };

    for (const float coupling : { 0.4f, 1.0f })
    {
        Bank wide (rate, count), narrow (rate, count), mono (rate, count);
        for (int i = 0; i < count; ++i)
            for (auto* b : { &wide, &narrow, &mono })
                b->tune (i, 40 + 7 * i, 0.6f + 0.05f * static_cast<float> (i), 0.97f, i % 2 == 0 ? 0.0 : 4.0);

        for (auto* b : { &wide, &narrow, &mono })
            b->bridge.set (count, coupling);

        const auto input = burst (rate, 0.4, 0.25, 21);
        std::vector<float> wl (input.size(), 0.0f), wr (input.size(), 0.0f), nl (input.size(), 0.0f), nr (input.size(), 0.0f),
            ml (input.size(), 0.0f);
        std::vector<virelune::dsp::RefinedString*> wp, np, mp;
        for (int i = 0; i < count; ++i)
        {
            wp.push_back (&wide.strings[static_cast<size_t> (i)]);
            np.push_back (&narrow.strings[static_cast<size_t> (i)]);
            mp.push_back (&mono.strings[static_cast<size_t> (i)]);
        }

        for (size_t at = 0, b = 0; at + block <= input.size(); at += block, ++b)
        {
            for (const auto& e : events)
                if (static_cast<size_t> (e.block) == b)
                    for (auto* bank : { &wide, &narrow, &mono })
                    {
                        auto& s = bank->strings[static_cast<size_t> (e.string)];
                        e.start ? s.start (true) : s.stop();
                    }

            const float* in[] = { input.data() + at, input.data() + at };
            float* ws[] = { wl.data() + at, wr.data() + at };
            float* ns[] = { nl.data() + at, nr.data() + at };
            float* wm[] = { ml.data() + at };
            float widePeaks[count] {}, narrowPeaks[count] {};
            virelune::dsp::RefinedString::runCoupled (wp.data(), wide.outputs.data(), count, wide.bridge, 2, in, ws, widePeaks, block,
                                                      VectorPath::avx2);
            virelune::dsp::RefinedString::runCoupled (np.data(), narrow.outputs.data(), count, narrow.bridge, 2, in, ns, narrowPeaks,
                                                      block, VectorPath::sse2);
            virelune::dsp::RefinedString::runCoupled (mp.data(), mono.outputs.data(), count, mono.bridge, 1, in, wm, nullptr, block);

            if (haveAvx2)
                for (int i = 0; i < count; ++i)
                {
                    ASSERT_EQ (widePeaks[i], narrowPeaks[i]) << "coupling " << coupling << ", string " << i << ", block " << b;
                    ASSERT_EQ (wide.strings[static_cast<size_t> (i)].storedEnergy(), narrow.strings[static_cast<size_t> (i)].storedEnergy())
                        << "coupling " << coupling << ", string " << i << ", block " << b;
                }
        }

        float largest = 0.0f;
        for (size_t i = 0; i < input.size(); ++i)
        {
            largest = std::max (largest, std::fabs (ml[i]));
            ASSERT_NEAR (nl[i], ml[i], 1.0e-5f * (1.0f + std::fabs (ml[i]))) << "coupling " << coupling << ", sample " << i;
            ASSERT_NEAR (wl[i], ml[i], 1.0e-5f * (1.0f + std::fabs (ml[i]))) << "coupling " << coupling << ", sample " << i;
            ASSERT_EQ (nl[i], nr[i]) << "coupling " << coupling << ", sample " << i;
        }
        EXPECT_GT (largest, 0.01f) << "the strings ring";
        EXPECT_FALSE (wide.strings[0].isSounding()) << "a release ran to its end";
    }
}
