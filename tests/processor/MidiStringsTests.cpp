// MIDI mode's Refined strings through the processor take the strings' decay in seconds and
// their shared bridge as chord mode's do: each held note's fundamental rings Decay seconds at
// any pitch and rate, a note tuned to a partial of a ringing one rings in sympathy only when
// they are coupled, and the Classic strings in MIDI mode do not hear either setting.
#include "../dsp/SignalMeasures.h"
#include "AudioPathFixture.h"

#include <cstdio>
#include <functional>

using namespace audiopathtest;
using measure::burst;
using measure::rmsDb;

namespace
{
constexpr int blockSize = 256;

/** Renders input (the same on both channels) through the rig, the MIDI of each block from
    `at` (its first sample, the buffer); returns left + right. */
std::vector<float> render (Rig& rig, const std::vector<float>& input, const std::function<void (size_t, juce::MidiBuffer&)>& at)
{
    std::vector<float> out;
    out.reserve (input.size());

    for (size_t start = 0; start < input.size(); start += blockSize)
    {
        const auto count = std::min (static_cast<size_t> (blockSize), input.size() - start);
        juce::AudioBuffer<float> b (2, static_cast<int> (count));
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, input.data() + start, static_cast<int> (count));

        juce::MidiBuffer midi;
        at (start, midi);
        rig.process (b, midi);

        for (size_t i = 0; i < count; ++i)
            out.push_back (b.getSample (0, static_cast<int> (i)) + b.getSample (1, static_cast<int> (i)));
    }

    return out;
}

/** MIDI mode on the Refined strings, the strings alone heard (dry signal at its lowest, no
    limiter), then the case's own settings. */
void instrument (Rig& rig)
{
    rig.set ("MidiMode", 1);
    rig.set ("Engine", 1);
    rig.set ("DryGain", -60);
    rig.set ("WetGain", 0);
    rig.set ("Limiter", 0);
}

double noteHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }
} // namespace

TEST (MidiStrings, SecondsModeRingsEachHeldNoteForTheDecayAtAnyPitchAndRate)
{
    // One held note plucked by a short burst; its fundamental's amplitude in two windows a
    // stretch apart gives its T60. Feedback is low: in Seconds mode it must not count.
    struct Cell
    {
        double rate;
        int note;
        double decay, t60;
    };
    std::vector<Cell> cells;

    for (const double rate : { 44100.0, 96000.0 })
        for (const int note : { 36, 60, 84 })
            for (const double decay : { 0.5, 3.0 })
            {
                Rig rig (rate, blockSize);
                instrument (rig);
                rig.set ("Feedback", 0.3f);
                rig.set ("Color", 0.8f);
                rig.set ("DecayMode", 1);
                rig.set ("Decay", static_cast<float> (decay));

                const double f0 = noteHz (note);
                const double window = std::max (0.1, 10.0 / f0);
                const double apart = 0.4 * decay;
                const double first = 0.03 + 2.0 / f0;
                const auto input = burst (rate, first + apart + window + 0.01, 0.004, 23, 0.3f);
                const auto out = render (rig, input, [note] (size_t start, juce::MidiBuffer& midi) {
                    if (start == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
                });

                const auto n = static_cast<size_t> (window * rate);
                const auto bh = measure::blackmanHarris (n);
                const auto amplitudeAt = [&] (double from) { return measure::windowedAmplitude (out, static_cast<size_t> (from * rate), bh, f0, rate); };

                const auto apartSamples = static_cast<size_t> (apart * rate);
                const double drop = 20.0 * std::log10 (amplitudeAt (first) / amplitudeAt (first + static_cast<double> (apartSamples) / rate));
                cells.push_back ({ rate, note, decay, 60.0 * (static_cast<double> (apartSamples) / rate) / drop });
            }

    std::printf ("MIDI mode, Seconds mode, Feedback 0.3: T60 of a held note's fundamental\n");
    for (const auto& c : cells)
    {
        std::printf ("  %6.0f Hz  note %2d  Decay %4.1f s: %7.3f s (%+5.1f %%)\n", c.rate, c.note, c.decay, c.t60, 100.0 * (c.t60 / c.decay - 1.0));
        EXPECT_NEAR (c.t60, c.decay, 0.1 * c.decay) << c.rate << " Hz, note " << c.note;
    }
}

TEST (MidiStrings, ANoteOnAPartialOfARingingNoteRingsInSympathyOnlyWhenCoupled)
{
    // Note 48 is held and plucked, string 1's gain (the lowest note's) at its lowest, which
    // silences it; when the input has fallen silent, note 55 (its second partial on 48's third)
    // is struck on its cleared string. Only the bridge can make it sound.
    const double rate = 48000.0;

    for (const float coupling : { 0.0f, 0.5f, 1.0f })
    {
        Rig rig (rate, blockSize);
        instrument (rig);
        rig.set ("DecayMode", 1);
        rig.set ("Decay", 4.0f);
        rig.set ("Color", 0.9f);
        rig.set ("IndividualGain1", -60);
        rig.set ("Coupling", coupling);

        const auto later = static_cast<size_t> (0.2 * rate) / blockSize * blockSize;
        const auto out = render (rig, burst (rate, 1.2, 0.01, 23, 0.5f), [later] (size_t start, juce::MidiBuffer& midi) {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48, 0.8f), 0);
            if (start == later)
                midi.addEvent (juce::MidiMessage::noteOn (1, 55, 0.8f), 0);
        });

        // Only the sympathetic note's fundamental: the held note has no partial there.
        const auto n = static_cast<size_t> (0.5 * rate);
        const auto bh = measure::blackmanHarris (n);
        std::vector<double> w (n);
        for (size_t i = 0; i < n; ++i)
            w[i] = bh[i] * out[static_cast<size_t> (0.7 * rate) + i];
        const double atFundamental = 10.0 * std::log10 (measure::powerAt (w, noteHz (55), rate) + 1.0e-300);
        const double level = rmsDb (out, static_cast<size_t> (0.7 * rate), out.size());

        std::printf ("coupling %.1f: note 55 struck on silence rings at %7.1f dB at its fundamental (all of the output %7.1f dB RMS)\n",
                     coupling, atFundamental, level);

        if (coupling == 0.0f)
            EXPECT_LT (level, -200.0);
        else
            EXPECT_GT (atFundamental, -20.0) << "coupling " << coupling;
    }
}

TEST (MidiStrings, ClassicInMidiModeDoesNotHearDecayOrCoupling)
{
    // The same performance on the Classic strings with the Refined strings' settings at their
    // defaults and at their extremes: the very same samples.
    const auto play = [] (bool extremes) {
        Rig rig (48000.0, blockSize);
        rig.set ("Engine", 0);
        rig.set ("MidiMode", 1);
        rig.set ("Feedback", 0.95f);
        if (extremes)
        {
            rig.set ("DecayMode", 1);
            rig.set ("Decay", 0.05f);
            rig.set ("Coupling", 1);
        }

        std::vector<float> input (48000);
        std::mt19937 random (3);
        std::uniform_real_distribution<float> dist (-0.2f, 0.2f);
        for (auto& x : input)
            x = dist (random);

        return render (rig, input, [] (size_t start, juce::MidiBuffer& midi) {
            if (start == 0)
                for (const int note : { 48, 55, 60, 67 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
            if (start == 256 * 80)
                midi.addEvent (juce::MidiMessage::noteOff (1, 55), 0);
        });
    };

    const auto plain = play (false);
    const auto extreme = play (true);
    ASSERT_EQ (plain.size(), extreme.size());
    EXPECT_GT (rmsDb (plain, 0, plain.size()), -40.0);
    EXPECT_TRUE (std::equal (plain.begin(), plain.end(), extreme.begin()));
}
