// The in-tune string on plain arrays: pitch across the reachable range, releases, starts and
// retunes without clicks, no DC build-up, a loop gain that never exceeds 1, and a line that stays
// finite. Pitch is measured on rendered plucks; the Classic loop's figures are printed beside.
#include "SignalMeasures.h"

#include "AllocationCounter.h"
#include "dsp/RefinedString.h"
#include "dsp/StringLoop.h"
#include "dsp/StringMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using measure::cents;
using measure::pi;

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

int lineLength (double rate)
{
    return virelune::dsp::delayBufferLength (0.3f, rate);
}

/** A string prepared on the line length the processor uses. */
struct Rig
{
    explicit Rig (double sampleRate) : rate (sampleRate) { string.prepare (lineLength (rate), rate); }

    /** Runs the string over the mono input in blocks of blockSize, calling beforeBlock with the
        block's first sample; returns the wet output (string gain, wet gain and pan weights 1, so
        the wet is twice the string's output on channel 0). */
    std::vector<float> render (const std::vector<float>& input, int blockSize = 64,
                               const std::function<void (size_t)>& beforeBlock = {})
    {
        std::vector<float> wet (input.size(), 0.0f);
        const virelune::dsp::StringOutput out = virelune::dsp::stringOutput (1.0f, -1.0f, 1.0f);

        for (size_t at = 0; at < input.size(); at += static_cast<size_t> (blockSize))
        {
            if (beforeBlock)
                beforeBlock (at);

            const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (blockSize), input.size() - at));
            const float* in[] = { input.data() + at };
            float* w[] = { wet.data() + at };
            string.run (1, out, in, w, n);
        }

        return wet;
    }

    double rate;
    virelune::dsp::RefinedString string;
};

/** A noise burst at sample from, count samples long, decaying to a tenth. */
void addBurst (std::vector<float>& x, size_t from, size_t count, float level, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (size_t i = 0; i < count && from + i < x.size(); ++i)
        x[from + i] += level * dist (random) * std::pow (0.1f, static_cast<float> (i) / static_cast<float> (count));
}

/** Loop frequency for a sounding note with a cents offset: square mode's loop is an octave up. */
double loopFrequency (int note, int fine, bool square)
{
    return virelune::dsp::noteFrequency (note + (square ? 12 : 0), 0, fine);
}

/** Pitch in Hz of a Refined string plucked once, from its fundamental partial. */
double refinedPitch (double rate, int note, int fine, float colour, bool square, float dcOffset = 0.0f)
{
    Rig rig (rate);
    const double nominal = virelune::dsp::noteFrequency (note, 0, fine);
    rig.string.setTarget (loopFrequency (note, fine, square), colour,
                          virelune::dsp::feedbackCoefficient (0.95f, square), square);
    rig.string.start();

    const double period = rate / nominal;
    const auto from = static_cast<size_t> (0.02 * rate + 2.0 * period);
    const auto count = static_cast<size_t> (std::max (4096.0, 40.0 * period));

    std::vector<float> input (from + count, dcOffset);
    addBurst (input, static_cast<size_t> (0.008 * rate), 64, 0.5f, 7);
    const auto wet = rig.render (input, 512);
    return measure::partialFrequency (wet, from, count, rate, nominal);
}

/** The pitch of the Classic loop, from its whole-sample delay D and the phase delay of its
    two-tap filter: the fundamental solves omega (D + filter delay (omega)) = 2 pi (pi when the
    gain is negative). */
double classicPitch (double rate, int note, int fine, float colour, bool square)
{
    const int d = std::max (1, virelune::dsp::delayForFrequency (rate, loopFrequency (note, fine, square)));
    const double turns = square ? 0.5 : 1.0;
    double omega = 2.0 * pi * turns / (d + 0.5);

    for (int i = 0; i < 60; ++i)
        omega = 2.0 * pi * turns / (d + virelune::dsp::loopFilterPhaseDelay (colour, omega));

    return omega * rate / (2.0 * pi);
}

/** The Classic loop over a mono input, with an optional change of delay or a stop at one sample. */
std::vector<float> renderClassic (double rate, const std::vector<float>& input, int delay, float colour, float g,
                                  size_t changeAt = 0, int changedDelay = 0, bool stopAtChange = false)
{
    const int length = lineLength (rate);
    std::vector<float> line (static_cast<size_t> (length), 0.0f);
    float* lines[] = { line.data() };
    std::vector<float> wet (input.size(), 0.0f);
    const virelune::dsp::StringOutput out = virelune::dsp::stringOutput (1.0f, -1.0f, 1.0f);
    int position = 0;

    for (size_t at = 0; at < input.size(); at += 64)
    {
        const bool changed = changeAt > 0 && at >= changeAt;
        if (changed && stopAtChange)
            break;

        const virelune::dsp::LoopSettings loop { changed ? changedDelay : delay, colour, g };
        const int n = static_cast<int> (std::min<size_t> (64, input.size() - at));
        const float* in[] = { input.data() + at };
        float* w[] = { wet.data() + at };
        position = virelune::dsp::runString (lines, 1, length, position, loop, out, in, w, n);
    }

    return wet;
}
} // namespace

TEST (RefinedMeasures, PartialFrequencyIsExactOnSyntheticPlucks)
{
    // Decaying harmonic tones with a strong second partial, at the edges of the range.
    struct Case
    {
        double rate, frequency;
    };

    const Case cases[] = { { 44100.0, 7.7 }, { 48000.0, 55.0 }, { 44100.0, 440.0 }, { 96000.0, 1975.53 }, { 48000.0, 2217.46 }, { 96000.0, 8.1 } };

    for (const auto& c : cases)
    {
        const double period = c.rate / c.frequency;
        const auto count = static_cast<size_t> (std::max (4096.0, 40.0 * period));
        std::vector<float> x (count);

        for (size_t i = 0; i < count; ++i)
        {
            const double t = static_cast<double> (i) / c.rate;
            double v = 0.0;
            for (int h = 1; h <= 6; ++h)
                v += (h == 2 ? 0.9 : 0.5 / h) * std::sin (2.0 * pi * h * c.frequency * t + h);
            x[i] = static_cast<float> (v * std::exp (-3.0 * t * c.frequency / 40.0));
        }

        const double found = measure::partialFrequency (x, 0, count, c.rate, c.frequency * 1.003);
        EXPECT_NEAR (cents (found, c.frequency), 0.0, 0.02) << c.frequency << " Hz at " << c.rate;
    }
}

TEST (RefinedString, EveryReachableNoteIsInTune)
{
    // Sounding notes from the lowest (base 24, Pitch -24, Fine -100) to the highest (72 + 24 + 100
    // cents); the MIDI notes 12..95 lie inside.
    struct Note
    {
        int note, fine;
    };

    const Note notes[] = { { 0, -100 }, { 0, 0 }, { 12, 0 }, { 24, 0 }, { 36, 37 }, { 48, 0 }, { 57, -13 }, { 69, 0 }, { 81, 50 }, { 88, 0 }, { 93, 0 }, { 95, 0 }, { 96, 0 }, { 96, 100 } };
    const float colours[] = { 0.5f, 0.75f, 1.0f };

    double worst = 0.0;
    std::printf ("note fine  rate   colour square | refined c | classic c\n");

    for (const bool square : { false, true })
        for (const double rate : rates)
            for (const float colour : colours)
                for (const auto& n : notes)
                {
                    const double nominal = virelune::dsp::noteFrequency (n.note, 0, n.fine);
                    const double refined = cents (refinedPitch (rate, n.note, n.fine, colour, square), nominal);
                    const double classic = cents (classicPitch (rate, n.note, n.fine, colour, square), nominal);
                    worst = std::max (worst, std::fabs (refined));
                    std::printf ("%4d %4d %6.0f %5.2f %5s | %+8.3f | %+8.2f\n", n.note, n.fine, rate, colour,
                                 square ? "on" : "off", refined, classic);

                    EXPECT_NEAR (refined, 0.0, 1.0) << "note " << n.note << " fine " << n.fine << " at " << rate
                                                    << " colour " << colour << (square ? " square" : "");
                }

    std::printf ("largest Refined error: %.3f cents\n", worst);
}

TEST (RefinedString, LowNotesKeepTheirPartialsInTune)
{
    // The first six partials of the lowest notes sit on exact multiples of the fundamental (within
    // 2 cents; in square mode the first six odd ones), with the fundamental within 0.01 cent of
    // its note. Nothing in the loop has a phase of its own that falls with frequency.
    double worstPartial = 0.0, worstFundamental = 0.0;

    for (const double rate : { 44100.0, 96000.0 })
        for (const bool square : { false, true })
            for (const float colour : { 0.5f, 1.0f })
                for (const int note : { 12, 20, 28, 36 })
                {
                    if (rate > 50000.0 && (colour < 1.0f || note == 20 || note == 28))
                        continue; // the higher rate at the ends of the range only: long windows are slow to measure
                    Rig rig (rate);
                    const double nominal = virelune::dsp::noteFrequency (note, 0, 0);
                    rig.string.setTarget (loopFrequency (note, 0, square), colour, virelune::dsp::feedbackCoefficient (0.995f, square),
                                          square);
                    rig.string.start();

                    const double period = rate / nominal;
                    const auto from = static_cast<size_t> (0.02 * rate + 2.0 * period);
                    const auto count = static_cast<size_t> (32.0 * period);
                    std::vector<float> input (from + count, 0.0f);
                    addBurst (input, 0, static_cast<size_t> (0.3 * period), 0.5f, 21);
                    const auto wet = rig.render (input, 512);

                    const double fundamental = measure::partialFrequency (wet, from, count, rate, nominal);
                    worstFundamental = std::max (worstFundamental, std::fabs (cents (fundamental, nominal)));
                    EXPECT_NEAR (cents (fundamental, nominal), 0.0, 0.01) << note << " at " << rate << (square ? " square" : "");

                    for (int k = 2; k <= 6; ++k)
                    {
                        const double multiple = square ? 2 * k - 1 : k;
                        const double expected = multiple * fundamental;
                        const double error = cents (measure::partialFrequency (wet, from, count, rate, expected, 20.0), expected);
                        worstPartial = std::max (worstPartial, std::fabs (error));
                        EXPECT_NEAR (error, 0.0, 2.0) << "partial " << multiple << " of note " << note << " at " << rate
                                                      << ", colour " << colour << (square ? " square" : "");
                    }
                }

    std::printf ("notes 12 to 36: partials 2 to 6 within %.3f c of their harmonics, fundamentals within %.4f c\n",
                 worstPartial, worstFundamental);
}

TEST (RefinedString, AddsNothingBelowTwentyHertz)
{
    // Noise with as much below 20 Hz as above, and a -60 dBFS offset, into strings up to C7 at
    // high feedback: what the dry and the wet together hold below 20 Hz stays within 3 dB of what
    // the input holds there (no slow mode of the loop rings on its own).
    double worst = -100.0;

    for (const double rate : { 44100.0, 48000.0 })
        for (const float feedback : { 0.95f, 1.0f })
            for (const int note : { 36, 60, 84, 96 })
            {
                Rig rig (rate);
                rig.string.setTarget (loopFrequency (note, 0, false), 0.8f, virelune::dsp::feedbackCoefficient (feedback, false), false);
                rig.string.start();

                std::mt19937 random (31);
                std::normal_distribution<float> normal (0.0f, 0.05f);
                measure::Butterworth8 sub (20.0, rate, false);
                std::vector<float> input (static_cast<size_t> (8.0 * rate));
                for (auto& v : input)
                    v = 0.001f + normal (random) + 4.0f * static_cast<float> (sub.process (normal (random)));

                const auto wet = rig.render (input, 256);
                std::vector<float> heard (input.size());
                for (size_t i = 0; i < input.size(); ++i)
                    heard[i] = input[i] + 0.5f * wet[i]; // the string's output is half the wet here

                measure::Butterworth8 inLow (20.0, rate, false), outLow (20.0, rate, false);
                const auto a = inLow.process (input), b = outLow.process (heard);
                const auto settled = static_cast<size_t> (2.0 * rate);
                const double rise = 10.0 * std::log10 (measure::meanPower (b, settled, b.size()) / measure::meanPower (a, settled, a.size()));
                worst = std::max (worst, rise);
                std::printf ("note %d, feedback %.2f, %.0f Hz: %+.2f dB below 20 Hz\n", note, static_cast<double> (feedback), rate, rise);
                EXPECT_NEAR (rise, 0.0, 3.0) << "note " << note << " feedback " << feedback << " at " << rate;
            }

    std::printf ("below 20 Hz the output is at most %+.2f dB against the input\n", worst);
}

TEST (RefinedString, MeasuredClassicPitchMatchesItsWholeSampleDelay)
{
    // The estimator on a real string: the Classic loop rendered, against the pitch its integer
    // delay and filter give. This is the figure the Refined tuning is compared with.
    for (const double rate : rates)
        for (const float colour : { 0.5f, 1.0f })
            for (const int note : { 24, 69, 93 })
                for (const bool square : { false, true })
                {
                    const double expected = classicPitch (rate, note, 0, colour, square);
                    const int d = virelune::dsp::delayForFrequency (rate, loopFrequency (note, 0, square));
                    const double period = rate / expected;
                    const auto from = static_cast<size_t> (0.02 * rate + 2.0 * period);
                    const auto count = static_cast<size_t> (std::max (4096.0, 40.0 * period));
                    std::vector<float> input (from + count, 0.0f);
                    addBurst (input, 64, 64, 0.5f, 3);

                    const auto wet = renderClassic (rate, input, d, colour, virelune::dsp::feedbackCoefficient (0.95f, square));
                    const double found = measure::partialFrequency (wet, from, count, rate, expected);
                    EXPECT_NEAR (cents (found, expected), 0.0, 0.1)
                        << "note " << note << " at " << rate << " colour " << colour << (square ? " square" : "");
                }
}

TEST (RefinedString, FineMovesHighNotesByEachCent)
{
    for (const double rate : rates)
        for (const int note : { 93, 94, 95 })
        {
            double previous = 0.0;

            for (int fine = -4; fine <= 4; ++fine)
            {
                const double nominal = virelune::dsp::noteFrequency (note, 0, 0);
                const double found = cents (refinedPitch (rate, note, fine, 1.0f, false), nominal);
                std::printf ("note %d fine %+d at %.0f, colour 1: Refined %+7.3f c, Classic %+7.2f c\n", note, fine, rate,
                             found, cents (classicPitch (rate, note, fine, 1.0f, false), nominal));
                EXPECT_NEAR (found, fine, 1.0) << "note " << note << " fine " << fine << " at " << rate;

                if (fine > -4)
                {
                    EXPECT_NEAR (found - previous, 1.0, 0.3) << "note " << note << " fine " << fine << " at " << rate;
                }

                previous = found;
            }
        }
}

TEST (RefinedString, TuningHoldsWithDcAtTheInput)
{
    for (const double rate : rates)
        for (const int note : { 12, 45, 90 })
        {
            const double nominal = virelune::dsp::noteFrequency (note, 0, 0);
            EXPECT_NEAR (cents (refinedPitch (rate, note, 0, 0.75f, false, 0.001f), nominal), 0.0, 1.0)
                << "note " << note << " at " << rate;
        }
}

namespace
{
/** Plucks low-passed below 2 kHz, one every 25 ms, each decaying over about 20 ms; the event
    falls 12.5 ms after an onset, away from the onsets' own rise. */
std::vector<float> pluckTrain (double rate, size_t length, size_t event)
{
    std::vector<float> x (length, 0.0f);
    const auto spacing = static_cast<size_t> (0.025 * rate);
    const auto offset = static_cast<size_t> (0.0125 * rate);
    unsigned seed = 1;

    for (long onset = static_cast<long> (event + offset) - static_cast<long> (spacing); onset > 0;
         onset -= static_cast<long> (spacing))
        addBurst (x, static_cast<size_t> (onset), static_cast<size_t> (0.02 * rate), 0.2f, seed++);

    for (size_t onset = event + offset; onset < length; onset += spacing)
        addBurst (x, onset, static_cast<size_t> (0.02 * rate), 0.2f, seed++);

    measure::Butterworth8 lowPass (1800.0, rate, false);
    for (auto& v : x)
        v = static_cast<float> (lowPass.process (v));

    return x;
}

std::vector<float> mix (const std::vector<float>& dry, const std::vector<float>& wet)
{
    std::vector<float> out (dry.size());
    for (size_t i = 0; i < dry.size(); ++i)
        out[i] = dry[i] + wet[i];
    return out;
}

/** The band above 6 kHz of a signal (a fresh eighth-order high-pass for each). */
struct Butterworth8Band
{
    explicit Butterworth8Band (double sampleRate) : rate (sampleRate) {}
    std::vector<double> operator() (const std::vector<float>& x) const { return measure::Butterworth8 (6000.0, rate, true).process (x); }
    double rate;
};
} // namespace

TEST (RefinedString, ReleasesStartsAndRetunesDoNotClick)
{
    // Each event at a block boundary of a ringing (or, for the starts, a silent) string excited
    // by the plucks; the measure is taken on dry + wet as a listener hears it.
    struct Event
    {
        const char* name;
        std::function<void (virelune::dsp::RefinedString&, size_t at, size_t event, double rate)> act;
    };

    const auto tune = [] (virelune::dsp::RefinedString& s, int note, int fine, float colour, bool square) {
        s.setTarget (loopFrequency (note, fine, square), colour, virelune::dsp::feedbackCoefficient (0.97f, square), square);
    };

    const Event events[] = {
        { "stop", [&] (auto& s, size_t at, size_t event, double) {
             if (at == 0)
             {
                 tune (s, 57, 0, 0.8f, false);
                 s.start();
             }
             if (at == event) s.stop();
         } },
        { "start after a release", [&] (auto& s, size_t at, size_t event, double rate) {
             if (at == 0)
             {
                 tune (s, 57, 0, 0.8f, false);
                 s.start();
             }
             if (at == static_cast<size_t> (0.2 * rate) / 64 * 64) s.stop();
             if (at == event)
             {
                 tune (s, 64, 0, 0.8f, false);
                 s.start();
             }
         } },
        { "start while releasing", [&] (auto& s, size_t at, size_t event, double rate) {
             if (at == 0)
             {
                 tune (s, 57, 0, 0.8f, false);
                 s.start();
             }
             if (at == event - static_cast<size_t> (0.01 * rate) / 64 * 64) s.stop();
             if (at == event) s.start();
         } },
        { "retune a fifth up", [&] (auto& s, size_t at, size_t event, double) {
             if (at == 0)
             {
                 tune (s, 57, 0, 0.8f, false);
                 s.start();
             }
             if (at == event) tune (s, 64, 0, 0.8f, false);
         } },
        { "retune an octave down", [&] (auto& s, size_t at, size_t event, double) {
             if (at == 0)
             {
                 tune (s, 69, 0, 1.0f, false);
                 s.start();
             }
             if (at == event) tune (s, 57, 0, 1.0f, false);
         } },
        { "retune by colour and square mode", [&] (auto& s, size_t at, size_t event, double) {
             if (at == 0)
             {
                 tune (s, 60, 0, 0.6f, false);
                 s.start();
             }
             if (at == event) tune (s, 60, 0, 1.0f, true);
         } },
        { "two retunes in a row", [&] (auto& s, size_t at, size_t event, double) {
             if (at == 0)
             {
                 tune (s, 57, 0, 0.8f, false);
                 s.start();
             }
             if (at == event) tune (s, 62, 0, 0.8f, false);
             if (at == event + 64) tune (s, 45, 0, 0.8f, false);
         } },
    };

    for (const double rate : { 44100.0, 96000.0 })
    {
        const auto event = static_cast<size_t> (0.5 * rate) / 64 * 64;
        const auto length = event + static_cast<size_t> (0.2 * rate);
        const auto dry = pluckTrain (rate, length, event);
        const double reference = measure::highBandRise (dry, rate, event);

        for (const auto& e : events)
        {
            Rig rig (rate);
            const auto wet = rig.render (dry, 64, [&] (size_t at) { e.act (rig.string, at, event, rate); });
            const auto heard = mix (dry, wet);
            const double rise = measure::highBandRise (heard, rate, event);
            std::printf ("%-34s %6.0f Hz: %+6.2f dB above 6 kHz (the plucks alone %+6.2f dB)\n", e.name, rate, rise,
                         reference);
            EXPECT_LE (rise, 3.0) << e.name << " at " << rate;

            // A string started from silence first speaks one loop later, with what came in from
            // its start on: a start takes its input whole (so that a hit with its note is not
            // swallowed), so here, started in the middle of a pluck, its first return begins with
            // that pluck cut. Printed for the figures; the start itself is measured above.
            if (std::string (e.name) == "start after a release")
            {
                const auto speaks = event + static_cast<size_t> (rig.string.wholeDelay());
                const double first = measure::highBandRise (heard, rate, speaks);
                std::printf ("%-34s %6.0f Hz: %+6.2f dB when it first speaks (the plucks alone %+6.2f dB)\n", e.name,
                             rate, first, measure::highBandRise (dry, rate, speaks));
            }
        }

        // The measure sees the Classic loop's freeze and its tap jump on the same plucks.
        const int d57 = virelune::dsp::delayForFrequency (rate, virelune::dsp::noteFrequency (57, 0, 0));
        const int d64 = virelune::dsp::delayForFrequency (rate, virelune::dsp::noteFrequency (64, 0, 0));
        const float g = virelune::dsp::feedbackCoefficient (0.97f, false);
        const double frozen = measure::highBandRise (mix (dry, renderClassic (rate, dry, d57, 0.8f, g, event, d57, true)), rate, event);
        const double jumped = measure::highBandRise (mix (dry, renderClassic (rate, dry, d57, 0.8f, g, event, d64)), rate, event);
        std::printf ("Classic stop (freeze) %6.0f Hz: %+6.2f dB; Classic retune a fifth up: %+6.2f dB\n", rate, frozen, jumped);
        EXPECT_GT (frozen, 3.0);
    }
}

TEST (RefinedString, OutputChangesRampWithoutAClick)
{
    // A dark ringing string whose gain, wet gain or pan moves at a block boundary: the output ramps,
    // so the click measure on the channel that gets quieter stays within 3 dB of the same ring
    // with no change (a step there is 20 dB and more). The ramp lands on the new output exactly.
    struct Change
    {
        const char* name;
        virelune::dsp::StringOutput after;
    };
    const auto before = virelune::dsp::stringOutput (1.0f, 0.0f, 1.0f);
    const Change changes[] = { { "gain -20 dB", virelune::dsp::stringOutput (0.1f, 0.0f, 1.0f) },
                               { "wet gain -30 dB", virelune::dsp::stringOutput (1.0f, 0.0f, 0.0316f) },
                               { "pan centre to right", virelune::dsp::stringOutput (1.0f, 1.0f, 1.0f) },
                               { "no change", before } };

    for (const double rate : { 44100.0, 96000.0 })
    {
        const auto event = static_cast<size_t> (0.4 * rate) / 64 * 64;
        double reference = 0.0;

        for (const auto& c : changes)
        {
            for (const bool together : { false, true })
            {
                if (together && ! virelune::dsp::RefinedString::canRunTogether)
                    continue;

                virelune::dsp::RefinedString strings[2];
                for (auto& s : strings)
                {
                    s.prepare (lineLength (rate), rate);
                    s.setTarget (loopFrequency (57, 0, false), 0.5f, virelune::dsp::feedbackCoefficient (0.99f, false), false);
                    s.start();
                }

                std::vector<float> input (event + static_cast<size_t> (0.2 * rate) / 64 * 64, 0.0f);
                addBurst (input, 0, 256, 0.5f, 41);
                std::vector<float> left (input.size(), 0.0f), right (input.size(), 0.0f);

                for (size_t at = 0; at < input.size(); at += 64)
                {
                    const auto out = at >= event ? c.after : before;
                    const float* in[] = { input.data() + at, input.data() + at };
                    float* wet[] = { left.data() + at, right.data() + at };
                    if (together)
                    {
                        virelune::dsp::RefinedString* both[] = { &strings[0], &strings[1] };
                        const virelune::dsp::StringOutput outs[] = { out, out };
                        virelune::dsp::RefinedString::runTogether (both, outs, 2, in, wet, nullptr, 64);
                    }
                    else
                    {
                        for (auto& s : strings)
                            s.run (2, out, in, wet, 64);
                    }
                }

                const double rise = measure::highBandRise (left, rate, event);
                if (std::string (c.name) == "no change" && ! together)
                    reference = rise;
                std::printf ("%-20s %6.0f Hz%s: %+6.2f dB above 6 kHz\n", c.name, rate, together ? " (together)" : "", rise);
                EXPECT_LE (rise, reference + 3.0) << c.name << " at " << rate << (together ? " together" : "");
                EXPECT_TRUE (strings[0].isSteady()); // the ramp has ended

                // After the ramp, the share is the new output's exactly: the same as a string that
                // played with it throughout would add.
                const float* in[] = { input.data(), input.data() };
                std::vector<float> a (64, 0.0f), b (64, 0.0f), a2 (64, 0.0f), b2 (64, 0.0f);
                float* wa[] = { a.data(), a2.data() };
                float* wb[] = { b.data(), b2.data() };
                virelune::dsp::RefinedString copy = strings[0];
                strings[0].run (2, c.after, in, wa, 64);
                copy.run (2, c.after, in, wb, 64);
                EXPECT_EQ (a, b);
            }
        }
    }
}

TEST (RefinedString, StopsToSilenceAndStartsFromSilence)
{
    const double rate = 48000.0;
    Rig rig (rate);
    auto& s = rig.string;
    const auto zeros = [&] (double seconds) { return std::vector<float> (static_cast<size_t> (seconds * rate), 0.0f); };

    // Before its first start a string adds nothing, whatever comes in.
    std::vector<float> loud (4800, 0.5f);
    s.setTarget (virelune::dsp::noteFrequency (57, 0, 0), 1.0f, virelune::dsp::feedbackCoefficient (1.0f, false), false);
    for (float v : rig.render (loud))
        ASSERT_EQ (v, 0.0f);
    EXPECT_FALSE (s.isSounding());

    // Plucked at full feedback, it rings; stopped, it is silent within the release.
    s.start();
    auto pluck = zeros (0.1);
    addBurst (pluck, 480, 64, 0.5f, 11);
    rig.render (pluck);
    s.stop();
    EXPECT_TRUE (s.isSounding());
    EXPECT_FALSE (s.isPlaying());

    const auto release = rig.render (zeros (0.2));
    const auto releaseEnd = static_cast<size_t> (virelune::dsp::refinedReleaseSeconds * rate) + 64;
    EXPECT_GT (std::fabs (release[10]), 0.0f);
    for (size_t i = releaseEnd; i < release.size(); ++i)
        ASSERT_EQ (release[i], 0.0f) << i;
    EXPECT_FALSE (s.isSounding());

    // Started again with no input, it holds nothing of the old ring, also at a longer delay.
    s.setTarget (virelune::dsp::noteFrequency (33, 0, 0), 1.0f, virelune::dsp::feedbackCoefficient (1.0f, false), false);
    s.start();
    for (float v : rig.render (zeros (0.5)))
        ASSERT_EQ (v, 0.0f);

    // Started while still releasing: the old ring finishes its release, and what follows is
    // silence.
    rig.render (pluck);
    s.stop();
    rig.render (zeros (0.005));
    s.start();
    EXPECT_TRUE (s.isPlaying());
    const auto restart = rig.render (zeros (0.5));
    for (size_t i = releaseEnd; i < restart.size(); ++i)
        ASSERT_EQ (restart[i], 0.0f) << i;
    EXPECT_TRUE (s.isSounding());

    // And it plays again from there.
    const auto again = rig.render (pluck);
    EXPECT_GT (*std::max_element (again.begin(), again.end()), 0.01f);
}

TEST (RefinedString, ARestartHoldsNothingOfARingOfAnyLength)
{
    // The lines are cleared at the end of a release only where the rings wrote: rings shorter
    // than the lines, one after another so that the second wraps round their end, and rings that
    // go round them once or several times. Started again at the longest delay with no input,
    // whatever is left anywhere in the lines would come round within a pass over them.
    const double rate = 48000.0;
    const int line = lineLength (rate);
    const std::vector<int> rings[] = { { 256 }, { line * 9 / 10 }, { line * 7 / 10, line * 7 / 10 }, { 300, line / 2, line * 6 / 10, 5000 }, { line / 2, line * 12 / 10 }, { line * 33 / 10 + 17 } };

    for (const auto& ringLengths : rings)
    {
        Rig rig (rate);
        auto& s = rig.string;

        for (const int ringLength : ringLengths)
        {
            s.setTarget (virelune::dsp::noteFrequency (81, 0, 0), 1.0f, virelune::dsp::feedbackCoefficient (1.0f, false), false);
            s.start();
            std::vector<float> noise (static_cast<size_t> (ringLength), 0.0f);
            addBurst (noise, 0, noise.size(), 0.5f, 5);
            rig.render (noise);
            s.stop();
            rig.render (std::vector<float> (static_cast<size_t> (rate * 0.1), 0.0f));
            ASSERT_FALSE (s.isSounding());
        }

        SCOPED_TRACE ("rings of " + std::to_string (ringLengths.front()) + " samples and on, " + std::to_string (ringLengths.size()) + " in all");
        s.setTarget (virelune::dsp::noteFrequency (21, 0, 0), 1.0f, virelune::dsp::feedbackCoefficient (1.0f, false), false);
        s.start();
        const auto after = rig.render (std::vector<float> (static_cast<size_t> (2 * line + 4800), 0.0f));
        EXPECT_EQ (std::count_if (after.begin(), after.end(), [] (float v) { return v != 0.0f; }), 0);
    }
}

TEST (RefinedString, AHitWithItsNoteComesThroughWhole)
{
    // A string started on the sample of a hit (a drum with its note) against the same string
    // hit 50 ms after its start: the same ring, within 1 dB over its first 100 ms. Also right
    // after a release has ended, where the string starts on the lines that release cleared.
    for (const double rate : rates)
    {
        for (const int note : { 36, 60, 84 })
        {
            const auto hitLater = static_cast<size_t> (0.05 * rate);
            const auto window = static_cast<size_t> (0.1 * rate);

            const auto ring = [&] (size_t hitAt, bool afterRelease) {
                Rig rig (rate);
                rig.string.setTarget (loopFrequency (note, 0, false), 0.7f, virelune::dsp::feedbackCoefficient (0.95f, false), false);
                std::vector<float> silence (static_cast<size_t> (0.1 * rate), 0.0f);
                if (afterRelease)
                {
                    rig.string.start();
                    addBurst (silence, 100, 64, 0.5f, 3);
                    rig.render (silence, 64);
                    rig.string.stop();
                    rig.render (std::vector<float> (silence.size(), 0.0f), 64);
                    EXPECT_FALSE (rig.string.isSounding());
                }
                rig.string.start();
                std::vector<float> input (hitAt + window, 0.0f);
                input[hitAt] = 0.5f;
                const auto wet = rig.render (input, 64);
                double sum = 0.0;
                for (size_t i = hitAt; i < hitAt + window; ++i)
                    sum += static_cast<double> (wet[i]) * wet[i];
                return 10.0 * std::log10 (sum);
            };

            for (const bool afterRelease : { false, true })
            {
                const double atOnce = ring (0, afterRelease), later = ring (hitLater, afterRelease);
                EXPECT_NEAR (atOnce, later, 1.0) << "note " << note << " at " << rate << (afterRelease ? " after a release" : "");
                if (note == 60 && rate == 48000.0)
                    std::printf ("hit on the note-on sample%s: %+.3f dB against 50 ms later\n",
                                 afterRelease ? " (after a release)" : "", atOnce - later);
            }
        }
    }
}

TEST (RefinedString, AStartInASoundingInputFadesItIn)
{
    // A string switched on while a steady sound comes in (noise below 1.8 kHz, so that above
    // 6 kHz only a step shows) takes that sound in cut off at once, and gives the cut back one
    // loop later; fading in it does not. The click: the largest ratio over 5 ms windows, every
    // millisecond for 50 ms from the start, of the high band of dry + wet to the larger of the
    // input's and that of a string that rang throughout. Also for a start during a release, which
    // fades in once the release is over.
    struct Start
    {
        const char* name;
        bool fadeIn;
        bool duringRelease;
    };
    const Start starts[] = { { "at once", false, false }, { "fading in", true, false }, { "fading in after a release", true, true } };

    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const int note : { 40, 72 })
        {
            const auto event = static_cast<size_t> (0.3 * rate) / 64 * 64;
            const auto ms = static_cast<size_t> (rate / 1000.0);
            std::vector<float> dry (event + 100 * ms);
            std::mt19937 random (5);
            std::normal_distribution<float> noise (0.0f, 0.1f);
            measure::Butterworth8 lowPass (1800.0, rate, false);
            for (auto& v : dry)
                v = static_cast<float> (lowPass.process (noise (random)));

            const auto render = [&] (const std::function<void (virelune::dsp::RefinedString&, size_t)>& act) {
                Rig rig (rate);
                rig.string.setTarget (loopFrequency (note, 0, false), 0.6f, virelune::dsp::feedbackCoefficient (0.95f, false), false);
                Butterworth8Band band (rate);
                return band (mix (dry, rig.render (dry, 64, [&] (size_t at) { act (rig.string, at); })));
            };

            const auto input = Butterworth8Band (rate) (dry);
            const auto steady = render ([] (auto& s, size_t at) { if (at == 0) s.start(); });

            for (const auto& st : starts)
            {
                const auto heard = render ([&] (auto& s, size_t at) {
                    if (st.duringRelease && at == 0)
                        s.start();
                    if (st.duringRelease && at == event - 10 * ms / 64 * 64)
                        s.stop();
                    if (at == event)
                        s.start (st.fadeIn);
                });

                double click = -1.0e9;
                for (size_t centre = event; centre <= event + 50 * ms; centre += ms)
                {
                    const auto power = [&] (const std::vector<double>& x) { return measure::meanPower (x, centre - 2 * ms, centre + 3 * ms); };
                    click = std::max (click, 10.0 * std::log10 (power (heard) / std::max (power (input), power (steady))));
                }

                std::printf ("start %-26s note %d %6.0f Hz: %+7.2f dB above 6 kHz\n", st.name, note, rate, click);
                if (st.fadeIn)
                    EXPECT_LE (click, 3.0) << st.name << ", note " << note << " at " << rate;
                else
                    EXPECT_GT (click, 10.0) << "the measure sees the cut, note " << note << " at " << rate;
            }
        }
    }
}

namespace
{
/** T60 of a Refined string's fundamental in seconds, measured on a rendered pluck: the
    fundamental's amplitude in two equal windows a stretch apart (a decaying partial's windowed
    transform scales by exactly its decay between them). */
double measuredDecay (double rate, int note, float colour, bool square, double decaySeconds, float feedback = 0.5f)
{
    Rig rig (rate);
    rig.string.setTarget (loopFrequency (note, 0, square), colour, virelune::dsp::feedbackCoefficient (feedback, square), square,
                          decaySeconds);
    rig.string.start();
    const double f0 = rig.string.tuning().fundamental; // the sounding one, also in square mode

    const double window = std::max (0.1, 10.0 / f0);
    const double expected = decaySeconds > 0.0 ? decaySeconds : 1.0;
    const double apart = std::clamp (0.4 * expected, 0.05, 8.0);
    const double first = 0.02 + 2.0 / f0;
    std::vector<float> input (static_cast<size_t> ((first + apart + window) * rate) + 1, 0.0f);
    addBurst (input, 0, static_cast<size_t> (0.004 * rate), 0.5f, 17);
    const auto wet = rig.render (input, 256);

    const auto n = static_cast<size_t> (window * rate);
    const auto bh = measure::blackmanHarris (n);
    const auto amplitudeAt = [&] (double from) { return measure::windowedAmplitude (wet, static_cast<size_t> (from * rate), bh, f0, rate); };

    const double drop = 20.0 * std::log10 (amplitudeAt (first) / amplitudeAt (first + static_cast<double> (static_cast<size_t> (apart * rate)) / rate));
    return 60.0 * apart / drop;
}
} // namespace

TEST (RefinedString, SecondsModeRingsTheFundamentalForTheDecayAtAnyPitchAndRate)
{
    // In Seconds mode the loop gain follows from the decay: every note from 24 to 96, at every
    // rate, in both colours' extremes and square mode, rings its fundamental for the decay asked
    // (within 5 %), high notes held long at a dark colour included (their filter is lightened).
    double worst = 0.0;

    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const double decay : { 0.5, 3.0, 20.0 })
            for (const float colour : { 0.5f, 1.0f })
                for (const bool square : { false, true })
                    for (int note = 24; note <= 96; note += 6)
                    {
                        if (square && note > 84)
                            continue; // square mode's loop is an octave up
                        const double t60 = measuredDecay (rate, note, colour, square, decay);
                        const double error = t60 / decay - 1.0;
                        worst = std::max (worst, std::fabs (error));
                        EXPECT_NEAR (error, 0.0, 0.05) << "note " << note << " at " << rate << ", decay " << decay
                                                       << ", colour " << colour << (square ? " square" : "")
                                                       << ": " << t60 << " s";
                    }

    std::printf ("Seconds mode: largest T60 error %.2f %%\n", 100.0 * worst);

    // Feedback mode is as it was: the decay still falls with pitch (the figures that Seconds
    // mode exists for).
    std::printf ("Feedback 0.9, colour 0.5, 48 kHz: note 24 %.2f s, note 96 %.2f s\n",
                 measuredDecay (48000.0, 24, 0.5f, false, 0.0, 0.9f), measuredDecay (48000.0, 96, 0.5f, false, 0.0, 0.9f));

    // The loop gain of Seconds mode never exceeds the largest one, for any decay at all.
    for (const double decay : { -1.0, 0.0, 1.0e-9, 0.05, 60.0, 1.0e9, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity() })
        for (const int note : { 0, 60, 127 })
        {
            const auto t = virelune::dsp::refinedTuning (48000.0, lineLength (48000.0), virelune::dsp::noteFrequency (note, 0, 0), 0.5f, 0.5f,
                                                         false, decay);
            EXPECT_LE (std::fabs (t.gain), virelune::dsp::refinedMaxLoopGain) << decay;
            EXPECT_TRUE (t.colour >= 0.5f && t.colour <= 1.0f) << decay;
        }
}

TEST (RefinedString, ColourDampsAlikeAtEveryRate)
{
    // Color's damping per partial frequency, as T60 measured on rendered plucks of note 36 for
    // partials from 130 Hz to 6 kHz: at 48, 96 and 192 kHz within 5 % of what it is at 44.1 kHz.
    const int note = 36;
    const double f0 = virelune::dsp::noteFrequency (note, 0, 0);
    const int partials[] = { 2, 15, 46, 92 };

    const auto decays = [&] (double rate, float colour) {
        Rig rig (rate);
        rig.string.setTarget (loopFrequency (note, 0, false), colour, virelune::dsp::feedbackCoefficient (0.99f, false), false);
        rig.string.start();
        const double fundamental = rig.string.tuning().fundamental;
        std::vector<float> input (static_cast<size_t> (1.0 * rate), 0.0f);
        addBurst (input, 0, static_cast<size_t> (0.002 * rate), 0.5f, 23);
        const auto wet = rig.render (input, 256);

        const auto n = static_cast<size_t> (0.2 * rate);
        const auto bh = measure::blackmanHarris (n);
        const auto amplitude = [&] (double from, double frequency) {
            return measure::windowedAmplitude (wet, static_cast<size_t> (from * rate), bh, frequency, rate);
        };

        std::vector<double> t60;
        for (const int k : partials)
        {
            const double f = k * fundamental;
            const double apart = 0.4;
            const double drop = 20.0 * std::log10 (amplitude (0.05, f) / amplitude (0.05 + apart, f));
            t60.push_back (60.0 * apart / drop);
        }
        return t60;
    };

    double worst = 0.0;
    for (const float colour : { 0.5f, 0.7f, 0.9f })
    {
        const auto reference = decays (44100.0, colour);
        for (const double rate : { 48000.0, 96000.0, 192000.0 })
        {
            const auto t60 = decays (rate, colour);
            for (size_t i = 0; i < t60.size(); ++i)
            {
                const double error = t60[i] / reference[i] - 1.0;
                worst = std::max (worst, std::fabs (error));
                EXPECT_NEAR (error, 0.0, 0.05) << "colour " << colour << ", partial at " << partials[i] * f0 << " Hz, "
                                               << rate << ": " << t60[i] << " s against " << reference[i] << " s";
            }
        }
        std::printf ("colour %.1f at 44.1 kHz: T60 %.2f s at %.0f Hz ... %.3f s at %.0f Hz\n", static_cast<double> (colour),
                     reference.front(), partials[0] * f0, reference.back(), partials[3] * f0);
    }

    std::printf ("Color's damping at 48, 96 and 192 kHz: within %.1f %% of 44.1 kHz's, partials up to 6 kHz\n", 100.0 * worst);
}

TEST (RefinedString, NoDcBuildsUp)
{
    // -60 dBFS of DC in; the wet path's DC after the string has settled, over one second.
    double worst = -400.0;

    for (const double rate : rates)
        for (const float feedback : { 0.9f, 1.0f })
            for (const bool square : { false, true })
                for (const int note : { 12, 57, 93 })
                    for (const float colour : { 0.5f, 1.0f })
                    {
                        Rig rig (rate);
                        rig.string.setTarget (loopFrequency (note, 0, square), colour,
                                              virelune::dsp::feedbackCoefficient (feedback, square), square);
                        rig.string.start();
                        std::vector<float> dc (static_cast<size_t> (6.0 * rate), 0.001f);
                        addBurst (dc, 1000, 64, 0.3f, 5);
                        const auto wet = rig.render (dc, 512);

                        double sum = 0.0;
                        for (size_t i = static_cast<size_t> (5.0 * rate); i < wet.size(); ++i)
                            sum += wet[i];
                        const double level = std::fabs (sum / rate) / 2.0; // the string's output; the wet is twice it

                        worst = std::max (worst, 20.0 * std::log10 (level + 1e-30));
                        EXPECT_LT (20.0 * std::log10 (level + 1e-30), -80.0)
                            << "note " << note << " feedback " << feedback << " colour " << colour << " at " << rate
                            << (square ? " square" : "");
                    }

    std::printf ("Refined DC out, highest: %.1f dBFS\n", worst);

    // The Classic loop on the same input, for the figures: its DC gain is g / (1 - g).
    std::vector<float> dc (static_cast<size_t> (6.0 * 48000.0), 0.001f);
    for (const float feedback : { 0.9f, 0.99f })
    {
        const auto wet = renderClassic (48000.0, dc, virelune::dsp::delayForFrequency (48000.0, 220.0), 1.0f,
                                        virelune::dsp::feedbackCoefficient (feedback, false));
        std::printf ("Classic DC out at feedback %.2f: %.1f dBFS\n", feedback, 20.0 * std::log10 (wet.back() / 2.0));
    }
}

TEST (RefinedString, RingDoesNotGrowAtFullFeedback)
{
    for (const bool square : { false, true })
        for (const int note : { 24, 69, 93 })
        {
            const double rate = 48000.0;
            Rig rig (rate);
            rig.string.setTarget (loopFrequency (note, 0, square), 1.0f, virelune::dsp::feedbackCoefficient (1.0f, square), square);
            EXPECT_LE (std::fabs (rig.string.tuning().gain), virelune::dsp::refinedMaxLoopGain);
            EXPECT_LT (std::fabs (rig.string.tuning().gain), 1.0f);
            rig.string.start();

            std::vector<float> input (static_cast<size_t> (20.0 * rate), 0.0f);
            addBurst (input, 1000, 256, 0.5f, 9);
            const auto wet = rig.render (input, 512);

            const auto power = [&] (double from, double to) {
                double sum = 0.0;
                for (auto i = static_cast<size_t> (from * rate); i < static_cast<size_t> (to * rate); ++i)
                    sum += static_cast<double> (wet[i]) * wet[i];
                return sum;
            };

            const double early = power (1.0, 2.0), late = power (19.0, 20.0);
            std::printf ("note %d%s: %+.3f dB from second 1 to second 19\n", note, square ? " square" : "",
                         10.0 * std::log10 (late / early));
            EXPECT_GT (early, 0.0);
            EXPECT_LE (late, early) << "note " << note << (square ? " square" : "");
        }
}

namespace
{
using Complex = std::complex<double>;

Complex loopFilterAt (const virelune::dsp::RefinedTuning& t, double w)
{
    const double c = t.colour, mu = t.olderFraction;
    return c + (1.0 - c) * ((1.0 - mu) * std::polar (1.0, -w * t.spacing) + mu * std::polar (1.0, -w * (t.spacing + 1)));
}

Complex allpassAt (double eta, double w)
{
    const Complex z1 = std::polar (1.0, -w);
    return (eta + z1) / (1.0 + eta * z1);
}

/** The loop of one tuning: g (filter) (allpass) z^-T. */
Complex pathAt (const virelune::dsp::RefinedTuning& t, double w)
{
    return static_cast<double> (t.gain) * loopFilterAt (t, w) * allpassAt (t.allpass, w)
        * std::polar (1.0, -w * t.tap);
}
} // namespace

TEST (RefinedString, LoopGainNeverExceedsOne)
{
    // Every element of the loop, and the whole loop (also mid-crossfade between two tunings), on a
    // dense grid up to the top of the band, with the coefficients as the string uses them.
    const int grid = 8192;
    const float colours[] = { 0.5f, 0.625f, 0.75f, 0.875f, 1.0f };

    for (const double rate : rates)
    {
        const int length = lineLength (rate);

        for (const bool square : { false, true })
            for (const float colour : colours)
                for (const int note : { 0, 30, 57, 84, 97 })
                {
                    const float g = virelune::dsp::feedbackCoefficient (1.0f, square);
                    const auto t = virelune::dsp::refinedTuning (rate, length, loopFrequency (note, 0, square), colour, g, square);
                    const auto u = virelune::dsp::refinedTuning (rate, length, loopFrequency (note + 5, 0, ! square), 1.5f - colour,
                                                                 virelune::dsp::feedbackCoefficient (1.0f, ! square), ! square);
                    ASSERT_LT (std::fabs (t.allpass), 0.5f);

                    for (int i = 1; i <= grid; ++i)
                    {
                        const double w = pi * i / grid;
                        ASSERT_LE (std::abs (loopFilterAt (t, w)), 1.0 + 1e-12) << w;
                        ASSERT_LE (std::abs (allpassAt (t.allpass, w)), 1.0 + 1e-12) << w;
                        ASSERT_LE (std::abs (pathAt (t, w)), 1.0) << w;

                        for (const double a : { 0.25, 0.5, 0.75 })
                            ASSERT_LE (std::abs ((1.0 - a) * pathAt (t, w) + a * pathAt (u, w)), 1.0) << w;
                    }
                }
    }
}

TEST (RefinedString, TuningSolvesTheWholeLoopDelay)
{
    // The delays of the loop add up to rate / f at the sounding fundamental, the fraction stays where the
    // allpass is well behaved, and the whole-sample read-out is the integer part.
    for (const double rate : rates)
        for (const bool square : { false, true })
            for (int note = 0; note <= 97; note += 7)
                for (const float colour : { 0.5f, 0.8f, 1.0f })
                {
                    const double f = loopFrequency (note, 0, square);
                    const auto t = virelune::dsp::refinedTuning (rate, lineLength (rate), f, colour, 0.9f, square);
                    const double omega = 2.0 * pi * (square ? 0.5 : 1.0) * f / rate;
                    const double sum = t.tap + virelune::dsp::allpassPhaseDelay (t.allpass, omega)
                        + virelune::dsp::loopFilterPhaseDelay (t.colour, t.spacing, t.olderFraction, omega);
                    EXPECT_NEAR (sum, rate / f, 1e-5 * rate / f) << note << " " << rate;
                    EXPECT_NEAR (t.fundamental, square ? f / 2 : f, 1e-6 * f);
                    EXPECT_GE (t.tap, 1);
                    EXPECT_EQ (square, t.gain < 0.0f);
                }

    virelune::dsp::RefinedString s;
    s.prepare (lineLength (44100.0), 44100.0);
    s.setTarget (440.0, 0.5f, 0.9f, false);
    EXPECT_EQ (s.wholeDelay(), 100); // 44100 / 440 = 100.23
    s.setTarget (virelune::dsp::noteFrequency (24, 0, 0), 0.5f, 0.9f, false);
    EXPECT_EQ (s.wholeDelay(), 1348);
}

TEST (RefinedString, HugeInputLeavesTheLineFiniteAndBounded)
{
    for (const bool square : { false, true })
    {
        Rig rig (44100.0);
        rig.string.setTarget (loopFrequency (40, 0, square), 1.0f, virelune::dsp::feedbackCoefficient (1.0f, square), square);
        rig.string.start();

        // The largest floats, and a few that are not finite (which the processor would have
        // replaced): the line takes only finite values, and the string plays on afterwards.
        std::vector<float> input (44100, 0.0f);
        for (size_t i = 300; i < 800; ++i)
            input[i] = (i % 3 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max() * (i % 2 == 0 ? 1.0f : 0.5f);
        input[500] = std::numeric_limits<float>::quiet_NaN();
        input[600] = std::numeric_limits<float>::infinity();
        input[700] = -std::numeric_limits<float>::infinity();

        const auto wet = rig.render (input, 128);
        for (size_t i = 800; i < wet.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (wet[i])) << i;
            ASSERT_LE (std::fabs (wet[i]), 2.0f * virelune::dsp::lineLimit * 2.5f) << i;
        }

        // Unprepared or with a tiny line, the string adds nothing and writes nowhere.
        virelune::dsp::RefinedString unprepared;
        unprepared.setTarget (440.0, 1.0f, 0.9f, false);
        unprepared.start();
        float out[16] {}, in[16] { 1.0f };
        const float* ins[] = { in };
        float* outs[] = { out };
        unprepared.run (1, virelune::dsp::stringOutput (1.0f, 0.0f, 1.0f), ins, outs, 16);
        unprepared.prepare (8, 44100.0);
        unprepared.start();
        unprepared.run (1, virelune::dsp::stringOutput (1.0f, 0.0f, 1.0f), ins, outs, 16);
        for (float v : out)
            EXPECT_EQ (v, 0.0f);
    }
}

TEST (RefinedString, StereoRunsBothChannelsWithThePanContract)
{
    // The same tuning on two channels fed the same input gives channel 0 (1 + sqrt (1 - p)) and
    // channel 1 (1 + sqrt p) times the string's output; a mono run leaves channel 1 alone.
    const double rate = 48000.0;
    virelune::dsp::RefinedString stereo, mono;
    for (auto* s : { &stereo, &mono })
    {
        s->prepare (lineLength (rate), rate);
        s->setTarget (330.0, 0.7f, 0.95f, false);
        s->start();
    }

    std::vector<float> x (4800, 0.0f);
    addBurst (x, 400, 64, 0.5f, 2);
    std::vector<float> l (x.size(), 0.0f), r (x.size(), 0.0f), m (x.size(), 0.0f);
    const float* ins[] = { x.data(), x.data() };
    float* outs[] = { l.data(), r.data() };
    float* monoOut[] = { m.data() };
    const auto panned = virelune::dsp::stringOutput (0.5f, 0.5f, 0.8f);
    stereo.run (2, panned, ins, outs, static_cast<int> (x.size()));
    mono.run (1, panned, ins, monoOut, static_cast<int> (x.size()));

    const float p = 0.75f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const float s = l[i] / (1.0f + std::sqrt (1.0f - p));
        EXPECT_NEAR (r[i], s * (1.0f + std::sqrt (p)), 1e-6f) << i;
        EXPECT_EQ (m[i], l[i]) << i;
    }
    EXPECT_GT (*std::max_element (l.begin(), l.end()), 0.01f);
}

TEST (RefinedString, PlayingAllocatesNothing)
{
    // Everything the audio thread calls: targets (new and repeated), starts, stops, releases,
    // crossfades and the runs themselves, on two channels.
    const double rate = 48000.0;
    virelune::dsp::RefinedString s;
    s.prepare (lineLength (rate), rate);

    std::vector<float> x (512, 0.1f), l (512, 0.0f), r (512, 0.0f);
    const float* ins[] = { x.data(), x.data() };
    float* outs[] = { l.data(), r.data() };
    const auto out = virelune::dsp::stringOutput (1.0f, 0.0f, 1.0f);

    allocations::Scope scope;

    for (int block = 0; block < 400; ++block)
    {
        const int note = 40 + (block / 10) % 24;
        s.setTarget (loopFrequency (note, 0, block % 50 > 40), 0.5f + 0.01f * static_cast<float> (block % 50),
                     virelune::dsp::feedbackCoefficient (1.0f, block % 50 > 40), block % 50 > 40);

        if (block % 37 == 0)
            s.stop();
        if (block % 37 == 3 || block % 37 == 1)
            s.start();

        s.run (2, out, ins, outs, 512);
    }

    EXPECT_EQ (scope.count(), 0u);
    EXPECT_TRUE (std::isfinite (l[100]) && std::isfinite (r[100]));
}

namespace
{
/** The wet output of strings run in a group against the same strings run one by one: the same
    to the rounding of a sum of `strings` shares (the largest share sets the scale, and it must
    be a real signal). */
void expectSameShares (const std::vector<float> (&actual)[2], const std::vector<float> (&expected)[2], int strings, float largestShare)
{
    EXPECT_GT (largestShare, 0.01f);
    const float tolerance = 1e-6f * static_cast<float> (strings) * largestShare + 1e-9f;
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t j = 0; j < expected[ch].size(); ++j)
            ASSERT_NEAR (actual[ch][j], expected[ch][j], tolerance) << "channel " << ch << " sample " << j;
}
} // namespace

TEST (RefinedString, RunningTogetherMatchesRunningAlone)
{
    // Strings run side by side must ring exactly as they do one by one: the same shares (only
    // the rounding of their sum differs), the right peak for each, and state handed back so
    // that each string runs on alone from where the group left it. Odd counts leave a lane
    // empty; long blocks cross the lines' wrap and the loop's internal stretches.
    if (! virelune::dsp::RefinedString::canRunTogether)
        GTEST_SKIP() << "no vector unit on this build";

    struct Case
    {
        int strings;
        int block;
        double rate;
    };

    const Case cases[] = { { 1, 64, 48000.0 }, { 2, 1000, 44100.0 }, { 3, 256, 48000.0 }, { 5, 97, 96000.0 }, { 7, 512, 48000.0 }, { 8, 2048, 44100.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("strings " + std::to_string (c.strings) + ", block " + std::to_string (c.block));
        const auto n = static_cast<size_t> (c.strings);
        std::vector<virelune::dsp::RefinedString> alone (n), together (n);
        std::vector<virelune::dsp::StringOutput> outputs;

        for (size_t i = 0; i < n; ++i)
        {
            const bool square = i % 3 == 2;
            const int note = 28 + 9 * static_cast<int> (i);
            outputs.push_back (virelune::dsp::stringOutput (0.4f + 0.1f * static_cast<float> (i), -1.0f + 0.25f * static_cast<float> (i), 0.9f));

            for (auto* s : { &alone[i], &together[i] })
            {
                s->prepare (lineLength (c.rate), c.rate);
                s->setTarget (loopFrequency (note, 7 * static_cast<int> (i) - 20, square), 0.5f + 0.07f * static_cast<float> (i),
                              virelune::dsp::feedbackCoefficient (0.97f, square), square);
                s->start();
            }
        }

        const size_t total = static_cast<size_t> (8 * c.block) + 3000;
        std::vector<float> x0 (total, 0.0f), x1 (total, 0.0f);
        addBurst (x0, 10, 400, 0.6f, 5);
        addBurst (x1, 200, 300, 0.4f, 6);
        addBurst (x0, 2500, 200, 0.3f, 7);

        std::vector<float> expected[2] { std::vector<float> (total, 0.0f), std::vector<float> (total, 0.0f) };
        std::vector<float> actual[2] { std::vector<float> (total, 0.0f), std::vector<float> (total, 0.0f) };
        std::vector<float> share[2] { std::vector<float> (total, 0.0f), std::vector<float> (total, 0.0f) };

        // Past the start's fade both sets play steadily; up to there both run alone.
        const size_t steadyFrom = 2000;
        auto runAlone = [&] (std::vector<virelune::dsp::RefinedString>& set, std::vector<float>* out, size_t from, size_t count) {
            for (size_t i = 0; i < n; ++i)
            {
                const float* ins[] = { x0.data() + from, x1.data() + from };
                float* outs[] = { out[0].data() + from, out[1].data() + from };
                set[i].run (2, outputs[i], ins, outs, static_cast<int> (count));
            }
        };

        runAlone (alone, expected, 0, steadyFrom);
        runAlone (together, actual, 0, steadyFrom);

        float largestShare = 0.0f;
        for (size_t at = steadyFrom; at < total - 1000; at += static_cast<size_t> (c.block))
        {
            const auto count = std::min (static_cast<size_t> (c.block), total - 1000 - at);
            std::vector<float> peaksAlone (n, 0.0f);

            for (size_t i = 0; i < n; ++i)
            {
                for (auto& s : share)
                    std::fill (s.begin() + static_cast<long> (at), s.begin() + static_cast<long> (at + count), 0.0f);

                const float* ins[] = { x0.data() + at, x1.data() + at };
                float* outs[] = { share[0].data() + at, share[1].data() + at };
                alone[i].run (2, outputs[i], ins, outs, static_cast<int> (count));

                for (size_t ch = 0; ch < 2; ++ch)
                    for (size_t j = at; j < at + count; ++j)
                    {
                        expected[ch][j] += share[ch][j];
                        peaksAlone[i] = std::max (peaksAlone[i], std::fabs (share[ch][j]));
                    }
            }

            std::vector<virelune::dsp::RefinedString*> group;
            for (auto& s : together)
            {
                ASSERT_TRUE (s.isSteady());
                group.push_back (&s);
            }

            std::vector<float> peaks (n, -1.0f);
            const float* ins[] = { x0.data() + at, x1.data() + at };
            float* outs[] = { actual[0].data() + at, actual[1].data() + at };
            virelune::dsp::RefinedString::runTogether (group.data(), outputs.data(), c.strings, ins, outs, peaks.data(),
                                                       static_cast<int> (count));

            for (size_t i = 0; i < n; ++i)
            {
                EXPECT_EQ (peaks[i], peaksAlone[i]) << "string " << i << " at " << at;
                largestShare = std::max (largestShare, peaksAlone[i]);
            }
        }

        // The last stretch alone again: the group left every string's state where it belongs.
        runAlone (alone, expected, total - 1000, 1000);
        runAlone (together, actual, total - 1000, 1000);

        expectSameShares (actual, expected, c.strings, largestShare);
    }
}

TEST (RefinedString, ReleasingAndFadingInStringsRunInTheGroupAsTheyDoAlone)
{
    // Strings whose envelope ramps join the group run with an envelope per lane: a release, a
    // start while still releasing (which waits for the release) and a start that fades in,
    // beside steady strings, in blocks up to the group's ramp limit and beyond it (where the
    // ramping strings run alone inside runTogether). Both vector widths; the shares match a run
    // one by one to the rounding of their sum, the peaks and the ends of the releases exactly.
    if (! virelune::dsp::RefinedString::canRunTogether)
        GTEST_SKIP() << "no vector unit on this build";

    using virelune::dsp::RefinedString;
    using virelune::dsp::VectorPath;
    struct Case
    {
        int strings;
        int block;
        VectorPath path;
    };
    const Case cases[] = { { 4, 64, VectorPath::sse2 }, { 4, 64, VectorPath::avx2 }, { 7, 97, VectorPath::avx2 }, { 8, 256, VectorPath::sse2 }, { 6, 256, VectorPath::avx2 }, { 5, 700, VectorPath::avx2 } };
    const double rate = 48000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("strings " + std::to_string (c.strings) + ", block " + std::to_string (c.block) + (c.path == VectorPath::sse2 ? ", sse2" : ""));
        const auto n = static_cast<size_t> (c.strings);
        std::vector<RefinedString> alone (n), together (n);
        std::vector<virelune::dsp::StringOutput> outputs;

        for (size_t i = 0; i < n; ++i)
        {
            outputs.push_back (virelune::dsp::stringOutput (0.5f + 0.1f * static_cast<float> (i), 0.8f - 0.2f * static_cast<float> (i), 0.9f));
            for (auto* s : { &alone[i], &together[i] })
            {
                s->prepare (lineLength (rate), rate);
                s->setTarget (loopFrequency (40 + 7 * static_cast<int> (i), 3 * static_cast<int> (i), false), 0.6f,
                              virelune::dsp::feedbackCoefficient (0.98f, false), false);
                if (i + 1 < n)
                    s->start();
            }
        }

        // What happens to string i at the start of a block.
        const auto act = [&] (RefinedString& s, size_t i, int block) {
            if (i % 3 == 0 && block == 2)
                s.stop();
            if (i % 3 == 1 && block == 3)
                s.stop();
            if (i % 3 == 1 && block == 5)
                s.start (true);
            if (i + 1 == n && block == 4)
                s.start (true);
        };

        const size_t total = 6000;
        std::vector<float> x0 (total, 0.0f), x1 (total, 0.0f);
        addBurst (x0, 0, 3000, 0.5f, 8);
        addBurst (x1, 100, 3000, 0.4f, 9);
        std::vector<float> expected[2] { std::vector<float> (total, 0.0f), std::vector<float> (total, 0.0f) };
        std::vector<float> actual[2] { std::vector<float> (total, 0.0f), std::vector<float> (total, 0.0f) };
        std::vector<float> share[2] { std::vector<float> (total, 0.0f), std::vector<float> (total, 0.0f) };
        int rampsInGroup = 0;
        float largestShare = 0.0f;

        for (size_t at = 0, block = 0; at < total; at += static_cast<size_t> (c.block), ++block)
        {
            const auto count = std::min (static_cast<size_t> (c.block), total - at);
            const float* ins[] = { x0.data() + at, x1.data() + at };
            std::vector<float> peaksAlone (n, 0.0f);

            for (size_t i = 0; i < n; ++i)
            {
                act (alone[i], i, static_cast<int> (block));
                act (together[i], i, static_cast<int> (block));

                for (auto& s : share)
                    std::fill (s.begin() + static_cast<long> (at), s.begin() + static_cast<long> (at + count), 0.0f);
                float* outs[] = { share[0].data() + at, share[1].data() + at };
                alone[i].run (2, outputs[i], ins, outs, static_cast<int> (count));

                for (size_t ch = 0; ch < 2; ++ch)
                    for (size_t j = at; j < at + count; ++j)
                    {
                        expected[ch][j] += share[ch][j];
                        peaksAlone[i] = std::max (peaksAlone[i], std::fabs (share[ch][j]));
                    }
            }

            std::vector<RefinedString*> group;
            std::vector<virelune::dsp::StringOutput> groupOutputs;
            std::vector<size_t> which;
            std::vector<bool> inGroup;
            for (size_t i = 0; i < n; ++i)
                if (together[i].isSounding())
                {
                    group.push_back (&together[i]);
                    groupOutputs.push_back (outputs[i]);
                    which.push_back (i);
                    inGroup.push_back (together[i].canRunInGroup (static_cast<int> (count)));
                    rampsInGroup += inGroup.back() && ! together[i].isSteady() ? 1 : 0;
                }

            std::vector<float> peaks (group.size(), -1.0f);
            float* outs[] = { actual[0].data() + at, actual[1].data() + at };
            RefinedString::runTogether (group.data(), groupOutputs.data(), static_cast<int> (group.size()), ins, outs, peaks.data(),
                                        static_cast<int> (count), c.path);

            for (size_t k = 0; k < group.size(); ++k)
                EXPECT_EQ (peaks[k], inGroup[k] ? peaksAlone[which[k]] : 0.0f) << "string " << which[k] << " at " << at;
            for (size_t i = 0; i < n; ++i)
            {
                EXPECT_EQ (together[i].isSounding(), alone[i].isSounding()) << "string " << i << " at " << at;
                EXPECT_EQ (together[i].isPlaying(), alone[i].isPlaying()) << "string " << i << " at " << at;
                largestShare = std::max (largestShare, peaksAlone[i]);
            }
        }

        if (c.block <= RefinedString::groupRampSamples)
        {
            EXPECT_GT (rampsInGroup, 3);
        }
        expectSameShares (actual, expected, c.strings, largestShare);
    }
}

TEST (RefinedString, ARingTakenOverAndHandedBackKeepsItsShape)
{
    // A sine (left) and a cosine (right) on another loop's circular lines; the string takes them
    // over read `stretch` times as fast, then hands them back at the inverse, onto lines whose
    // next write sits elsewhere: what comes back is the sine again, whatever the stretch and
    // wherever the writes wrap.
    const double rate = 48000.0, f = 220.0;
    const int size = lineLength (rate);
    const auto at = [size] (int nextWrite, int age) { return ((nextWrite - age) % size + size) % size; };
    const auto wave = [&] (int ch, double age) {
        const double phase = 2.0 * pi * f * age / rate;
        return ch == 0 ? std::sin (phase) : std::cos (phase);
    };

    for (const double stretch : { 0.8, 1.0, 1.19 })
        for (const int nextWrite : { 0, 5, size / 2, size - 1 })
        {
            std::vector<float> history[2] { std::vector<float> (static_cast<size_t> (size)), std::vector<float> (static_cast<size_t> (size)) };
            for (int ch = 0; ch < 2; ++ch)
                for (int age = 1; age <= size; ++age)
                    history[ch][static_cast<size_t> (at (nextWrite, age))] = static_cast<float> (wave (ch, age));

            virelune::dsp::RefinedString string;
            string.prepare (size, rate);
            string.setTarget (f, 0.5f, 0.9f, false);
            const float* from[2] { history[0].data(), history[1].data() };
            string.startFrom (from, size, nextWrite, stretch, 4000);
            ASSERT_TRUE (string.isPlaying());

            std::vector<float> back[2] { std::vector<float> (static_cast<size_t> (size)), std::vector<float> (static_cast<size_t> (size)) };
            float* to[2] { back[0].data(), back[1].data() };
            const int backWrite = (nextWrite + 3) % size;
            string.copyHistory (to, size, backWrite, 1.0 / stretch, 3000);

            double worst = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int age = 8; age <= 3000; ++age) // (the newest few read points past the newest, held)
                    worst = std::max (worst, std::abs (back[ch][static_cast<size_t> (at (backWrite, age))] - wave (ch, age)));

            EXPECT_LT (worst, 1.0e-5) << "stretch " << stretch << ", next write " << nextWrite;
        }
}
