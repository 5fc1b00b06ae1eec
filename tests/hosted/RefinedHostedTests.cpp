// Both string engines through the built VST3: the pitch of single strings across the reachable
// notes, rates and colours (Refined in tune, Classic at the pitch of its whole-sample loop), Fine
// in single cents, and the tail a host is told.
#include "HostedPlugin.h"
#include "HostedTestSupport.h"
#include "../dsp/SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double pi = 3.14159265358979323846;

struct Instance : hostedtest::Vst3Instance
{
    explicit Instance (double rate) : Vst3Instance (rate, blockSize) {}

    void setEngine (bool refined)
    {
        auto& p = parameter ("Engine");
        p.setValueNotifyingHost (p.getValueForText (refined ? "Refined" : "Classic"));
        EXPECT_EQ (p.getText (p.getValue(), 64), refined ? "Refined" : "Classic");
    }

    /** The output after an impulse, with these MIDI events first (see hostedtest::renderImpulse). */
    std::vector<float> ring (int numSamples, const std::vector<juce::MidiMessage>& events = {}) { return render (numSamples, events); }
};

double noteFrequency (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

/** The pitch of the Classic loop w = x + g (c line[n - D] + (1 - c) line[n - D - 1]) with the
    delay D = floor (rate / f - 0.5) of its loop frequency f: the frequency at which the delay and
    the loop filter's phase make a whole turn (half a turn with the negative gain of square mode). */
double classicPitch (double rate, double loopFrequency, double colour, bool square)
{
    const double delay = std::max (1.0, std::floor (rate / loopFrequency - 0.5));
    const double target = square ? pi : 2.0 * pi;
    const auto phase = [&] (double w) {
        return w * delay + std::atan2 ((1.0 - colour) * std::sin (w), colour + (1.0 - colour) * std::cos (w)) - target;
    };

    double lo = 1.0e-9, hi = pi;
    for (int i = 0; i < 200; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (phase (mid) < 0.0 ? lo : hi) = mid;
    }

    return 0.5 * (lo + hi) * rate / (2.0 * pi);
}

struct Note
{
    const char* how;
    int note;  // the note sounded
    bool midi; // held as a MIDI note; else NoteNumber + Pitch1
    bool square;
};

/** The notes played: the ends and the middle of the reachable range, in chord mode (NoteNumber
    24..72 with Pitch) and in MIDI mode (notes 12..95), and square mode's octave. */
const Note notes[] = {
    { "NoteNumber 24, Pitch -12", 12, false, false },
    { "NoteNumber 36", 36, false, false },
    { "NoteNumber 48, Pitch 9", 57, false, false },
    { "NoteNumber 72, Pitch 21", 93, false, false },
    { "NoteNumber 72, Pitch 23", 95, false, false },
    { "square, NoteNumber 48, Pitch 9", 57, false, true },
    { "MIDI 12", 12, true, false },
    { "MIDI 69", 69, true, false },
    { "MIDI 95", 95, true, false },
    { "square, MIDI 12", 12, true, true },
    { "square, MIDI 95", 95, true, true },
};

/** Sets up string 1 to sound `n` (with `fine` cents) and returns the MIDI to send. */
std::vector<juce::MidiMessage> play (Instance& h, const Note& n, int fine = 0)
{
    // A change of MidiMode recalls the other mode's chord slot into the per-string parameters. In
    // the bundle's own message thread: it comes within a few of its 10 ms ticks, and the values
    // below are set once it has.
    auto& midiMode = h.parameter ("MidiMode");
    if ((midiMode.getValue() >= 0.5f) != n.midi)
    {
        h.set ("MidiMode", n.midi ? 1.0f : 0.0f);
        juce::Thread::sleep (100);
    }

    h.set ("SquareMode", n.square ? 1.0f : 0.0f);
    h.set ("Feedback", 0.999f);
    h.set ("DryGain", -60.0f);
    h.set ("WetGain", 0.0f);
    h.set ("Fine1", static_cast<float> (fine));

    if (n.midi)
        return { juce::MidiMessage::noteOn (1, n.note, 0.8f) };

    const int base = std::clamp (n.note, 24, 72);
    h.set ("NoteNumber", static_cast<float> (base));
    h.set ("Pitch1", static_cast<float> (n.note - base));
    h.set ("Enabled1", 1.0f);
    h.set ("On", 1.0f);
    return {};
}

/** The sounding pitch of string 1 in Hz, measured on its ring: a window of 25 periods (at least
    0.1 s) from 50 ms after the impulse. */
double measuredPitch (Instance& h, const std::vector<juce::MidiMessage>& midi, double expected)
{
    const auto rate = h.instanceRate;
    const auto skip = static_cast<size_t> (0.05 * rate) + 2 * blockSize;
    const auto count = static_cast<size_t> (std::max (0.1, 25.0 / expected) * rate);
    const auto out = h.ring (static_cast<int> (skip + count) + blockSize, midi);
    return measure::partialFrequency (out, skip, count, rate, expected, 80.0);
}

class HostedTuning : public testing::TestWithParam<double>
{
};
} // namespace

TEST_P (HostedTuning, RefinedIsInTuneAndClassicSoundsItsWholeSampleLoop)
{
    const double rate = GetParam();
    Instance h (rate);
    ASSERT_NE (h.loaded.instance, nullptr) << h.loaded.error;

    for (const auto& n : notes)
        for (const float colour : { 0.5f, 1.0f })
        {
            h.set ("Color", colour);
            const double nominal = noteFrequency (n.note);

            h.setEngine (true);
            const double refined = measure::cents (measuredPitch (h, play (h, n), nominal), nominal);

            h.setEngine (false);
            const double loopFrequency = n.square ? 2.0 * nominal : nominal;
            const double expectedClassic = classicPitch (rate, loopFrequency, colour, n.square);
            const double classic = measuredPitch (h, play (h, n), expectedClassic);

            std::printf ("%-32s %6.0f Hz  Color %.1f:  Refined %+6.2f c   Classic %+7.2f c (its loop: %+7.2f c)\n", n.how, rate,
                         colour, refined, measure::cents (classic, nominal), measure::cents (expectedClassic, nominal));

            EXPECT_NEAR (refined, 0.0, 1.0) << n.how << ", Color " << colour;
            EXPECT_NEAR (measure::cents (classic, expectedClassic), 0.0, 1.0) << n.how << ", Color " << colour;
        }
}

TEST_P (HostedTuning, FineMovesRefinedHighNotesByEachCent)
{
    const double rate = GetParam();
    Instance h (rate);
    ASSERT_NE (h.loaded.instance, nullptr) << h.loaded.error;
    h.set ("Color", 0.8f);

    for (const int note : { 81, 93 })
    {
        const Note n { "MIDI", note, true, false };
        const double nominal = noteFrequency (note);
        double previous = 0.0;
        juce::String refinedSteps, classicSteps;

        for (int fine = 0; fine <= 4; ++fine)
        {
            h.setEngine (true);
            const double refined = measure::cents (measuredPitch (h, play (h, n, fine), nominal), nominal);
            h.setEngine (false);
            const double classic = measure::cents (measuredPitch (h, play (h, n, fine), classicPitch (rate, nominal * std::pow (2.0, fine / 1200.0), 0.8, false)), nominal);
            refinedSteps << juce::String (refined, 2) << " ";
            classicSteps << juce::String (classic, 2) << " ";

            EXPECT_NEAR (refined, static_cast<double> (fine), 0.5) << "note " << note << " Fine " << fine;
            if (fine > 0)
            {
                EXPECT_NEAR (refined - previous, 1.0, 0.2) << "note " << note << " Fine " << fine;
            }
            previous = refined;
        }

        std::printf ("note %d at %.0f Hz, Fine 0..4: Refined %s c; Classic %s c\n", note, rate, refinedSteps.toRawUTF8(),
                     classicSteps.toRawUTF8());
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, HostedTuning, testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const testing::TestParamInfo<double>& rate) { return std::to_string (static_cast<int> (rate.param)) + "Hz"; });

//==============================================================================
TEST (HostedTail, WhatTheHostIsToldAtEachFeedback)
{
    const double rate = 48000.0;
    Instance h (rate);
    ASSERT_NE (h.loaded.instance, nullptr) << h.loaded.error;
    auto& plugin = h.plugin();

    // Nothing plays: no tail (Classic strings freeze, Refined ones release over 30 ms).
    h.setEngine (false);
    EXPECT_EQ (plugin.getTailLengthSeconds(), 0.0);
    h.setEngine (true);
    EXPECT_NEAR (plugin.getTailLengthSeconds(), 0.03, 1.0 / rate);

    // One string at note 48, Color 1: every partial falls at the loop gain g per trip, 60 dB in
    // ln (1000) x loop / -ln g; the loop is D samples (Classic) or exactly rate / f (Refined),
    // and Refined adds its release.
    h.set ("NoteNumber", 48.0f);
    h.set ("Enabled1", 1.0f);
    h.set ("Color", 1.0f);

    const double f = noteFrequency (48);
    const double wholeLoop = std::floor (rate / f - 0.5);

    for (const float feedback : { 0.5f, 0.75f, 0.9f, 0.99f })
    {
        h.set ("Feedback", feedback);
        const double g = static_cast<double> (static_cast<float> ((1.0 - std::exp (-4.8 * static_cast<double> (feedback))) / static_cast<double> (0.9917f)));

        h.setEngine (false);
        const double classic = plugin.getTailLengthSeconds();
        h.setEngine (true);
        const double refined = plugin.getTailLengthSeconds();

        const double expectedClassic = std::log (1000.0) * wholeLoop / rate / -std::log (g);
        // Refined: the ring, or the input high-pass's own tail (two stages at f / 6), and the release.
        const double expectedRefined = std::max (std::log (1000.0) / f / -std::log (g), (std::log (1000.0) + 3.0) / (2.0 * pi * f / 6.0)) + 0.03;
        std::printf ("Feedback %.2f at %.0f Hz, note 48, Color 1: tail Classic %.3f s, Refined %.3f s\n", feedback, rate, classic, refined);

        // The host gets the tail as whole samples.
        EXPECT_NEAR (classic, expectedClassic, 1.0 / rate) << feedback;
        EXPECT_NEAR (refined, expectedRefined, 1.0 / rate) << feedback;
    }

    // Feedback 1: Classic's loop gain is above 1, an infinite tail; Refined's is held below 1, so
    // its ring is finite, but long.
    h.set ("Feedback", 1.0f);
    h.setEngine (false);
    EXPECT_EQ (plugin.getTailLengthSeconds(), std::numeric_limits<double>::infinity());
    h.set ("SquareMode", 1.0f);
    EXPECT_EQ (plugin.getTailLengthSeconds(), std::numeric_limits<double>::infinity());
    h.set ("SquareMode", 0.0f);

    h.setEngine (true);
    const double refinedFull = plugin.getTailLengthSeconds();
    std::printf ("Feedback 1 at %.0f Hz, note 48, Color 1: Refined %.0f s\n", rate, refinedFull);
    EXPECT_TRUE (std::isfinite (refinedFull));
    EXPECT_GT (refinedFull, 3600.0);

    // The longest Refined ring (note 12 in MIDI mode) at 96 kHz is held to what the wrapper's
    // whole number of samples can carry.
    Instance fast (96000.0);
    ASSERT_NE (fast.loaded.instance, nullptr) << fast.loaded.error;
    fast.setEngine (true);
    fast.set ("MidiMode", 1.0f);
    fast.set ("Feedback", 1.0f);
    fast.set ("Color", 1.0f);
    const double longest = fast.plugin().getTailLengthSeconds();
    std::printf ("Feedback 1 at 96000 Hz, MIDI mode, Color 1: Refined %.0f s\n", longest);
    EXPECT_GT (longest, 20000.0);
    EXPECT_LT (longest * 96000.0, static_cast<double> (std::numeric_limits<int>::max()));
}
