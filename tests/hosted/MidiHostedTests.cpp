// MIDI mode played as an instrument, through the built VST3 (and the LV2): notes on time at every
// block size, velocity, the sustain pedal, rings that stay put while other notes come and go,
// the pitch wheel, glide and MPE, measured on the rendered sound. The Refined engine; Classic
// keeps its own behaviour (the reference tests hold it).
#include "HostedTestSupport.h"
#include "../dsp/SignalMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace
{
using measure::Butterworth8;
using measure::cents;
using measure::partialFrequency;

constexpr double rate = 48000.0;

struct Timed
{
    int sample;
    juce::MidiMessage message;
};

using Performance = std::vector<Timed>;

juce::MidiMessage noteOn (int note, int velocity = 100, int channel = 1)
{
    return juce::MidiMessage::noteOn (channel, note, static_cast<juce::uint8> (velocity));
}
juce::MidiMessage noteOff (int note, int channel = 1) { return juce::MidiMessage::noteOff (channel, note); }
juce::MidiMessage pedal (bool down) { return juce::MidiMessage::controllerEvent (1, 64, down ? 127 : 0); }
juce::MidiMessage wheel (int value, int channel = 1) { return juce::MidiMessage::pitchWheel (channel, value); }

enum class Excitation
{
    noise,  // white noise all through: a string sounds from the sample it starts
    impulse // one sample at `impulseAt`: the strings then ring freely
};

struct RenderSetup
{
    hosting::Format format = hosting::Format::vst3;
    int blockSize = 256;
    std::vector<std::pair<const char*, float>> parameters;
    std::vector<std::pair<const char*, const char*>> choices; // set by the choice's name
    Excitation excitation = Excitation::noise;
    int impulseAt = 0;
};

struct Rendered
{
    std::vector<float> left, right;

    /** Both channels summed: what the strings add, whatever their pan. */
    std::vector<float> mono() const
    {
        std::vector<float> m (left.size());
        for (size_t i = 0; i < m.size(); ++i)
            m[i] = left[i] + right[i];
        return m;
    }
};

juce::File lv2Bundle()
{
    static const juce::File installed = hostedtest::installBuiltLv2();
    return installed;
}

/** Renders numSamples of the performance through a fresh instance: MIDI mode, Refined, the dry
    signal off, every string centred at 0 dB, then the setup's own parameters. */
Rendered render (const RenderSetup& setup, const Performance& performance, int numSamples)
{
    const auto bundle = setup.format == hosting::Format::vst3 ? hosting::builtVst3 (VIRELUNE_BUILT_VST3) : lv2Bundle();
    auto loaded = hosting::load (bundle, setup.format, rate, setup.blockSize);
    EXPECT_NE (loaded.instance, nullptr) << loaded.error;
    Rendered out;
    if (loaded.instance == nullptr)
        return out;

    auto& plugin = *loaded.instance;
    plugin.prepareToPlay (rate, setup.blockSize);

    // MidiMode first: switching it recalls the MIDI-mode chord into the per-string values, on
    // the plug-in's message thread. (Set by its normalised value: JUCE's LV2 hosting reads the
    // text "1" of a switch as off.)
    auto* midiMode = hosting::findParameter (plugin, "MidiMode");
    EXPECT_NE (midiMode, nullptr);
    if (midiMode != nullptr)
        midiMode->setValueNotifyingHost (1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (60);

    auto* engine = hosting::findParameter (plugin, "Engine");
    EXPECT_NE (engine, nullptr);
    if (engine != nullptr)
        engine->setValueNotifyingHost (engine->getValueForText ("Refined"));

    hostedtest::setPlain (plugin, "DryGain", -60.0f);
    hostedtest::setPlain (plugin, "WetGain", 0.0f);
    hostedtest::setPlain (plugin, "Feedback", 0.98f);

    for (int n = 1; n <= 7; ++n)
    {
        hostedtest::setPlain (plugin, "Pan" + juce::String (n), 0.0f);
        hostedtest::setPlain (plugin, "IndividualGain" + juce::String (n), 0.0f);
        hostedtest::setPlain (plugin, "Fine" + juce::String (n), 0.0f);
    }

    for (const auto& [id, value] : setup.parameters)
        hostedtest::setPlain (plugin, id, value);

    for (const auto& [id, name] : setup.choices)
    {
        auto* choice = hosting::findParameter (plugin, id);
        EXPECT_NE (choice, nullptr) << id;
        if (choice != nullptr)
        {
            choice->setValueNotifyingHost (choice->getValueForText (name));
            EXPECT_EQ (choice->getText (choice->getValue(), 64), name);
        }
    }

    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    juce::AudioBuffer<float> block (2, setup.blockSize);
    juce::MidiBuffer midi;
    size_t next = 0;

    out.left.reserve (static_cast<size_t> (numSamples));
    out.right.reserve (static_cast<size_t> (numSamples));

    for (int done = 0; done < numSamples; done += setup.blockSize)
    {
        const int count = std::min (setup.blockSize, numSamples - done);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, count);

        for (int i = 0; i < count; ++i)
        {
            const float x = setup.excitation == Excitation::noise ? noise (random) : (done + i == setup.impulseAt ? 1.0f : 0.0f);
            view.setSample (0, i, x);
            view.setSample (1, i, x);
        }

        midi.clear();
        while (next < performance.size() && performance[next].sample < done + count)
        {
            midi.addEvent (performance[next].message, std::max (0, performance[next].sample - done));
            ++next;
        }

        plugin.processBlock (view, midi);
        out.left.insert (out.left.end(), view.getReadPointer (0), view.getReadPointer (0) + count);
        out.right.insert (out.right.end(), view.getReadPointer (1), view.getReadPointer (1) + count);
    }

    plugin.releaseResources();
    return out;
}

/** Where sound starts and stops: the first sample not 0 after at least `gap` silent ones (or the
    start), and the last sample not 0 before such a gap. */
struct Sounding
{
    int from, to;
};

std::vector<Sounding> soundings (const std::vector<float>& x, int gap)
{
    std::vector<Sounding> found;
    int silent = gap;

    for (int i = 0; i < static_cast<int> (x.size()); ++i)
    {
        if (x[static_cast<size_t> (i)] != 0.0f)
        {
            if (silent >= gap)
                found.push_back ({ i, i });
            found.back().to = i;
            silent = 0;
        }
        else
        {
            ++silent;
        }
    }

    return found;
}

double rmsDb (const std::vector<float>& x, int from, int count)
{
    double sum = 0.0;
    for (int i = from; i < from + count; ++i)
        sum += static_cast<double> (x[static_cast<size_t> (i)]) * x[static_cast<size_t> (i)];
    return 10.0 * std::log10 (std::max (1.0e-30, sum / count));
}

double noteHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

int ms (double milliseconds) { return static_cast<int> (std::lround (milliseconds * rate / 1000.0)); }

const int releaseSamples = ms (30.0);

//==============================================================================
TEST (MidiHosted, NotesStartAndStopAtTheirSampleAtEveryBlockSize)
{
    // Notes apart, on and off at samples that no block size tried starts a block at, and two
    // around the largest block's boundary.
    struct Played
    {
        int note, on, off;
    };
    const Played notes[] = { { 60, 1001, 7003 }, { 64, 9999, 14321 }, { 55, 20017, 24999 }, { 67, 28000, 32767 }, { 72, 36863, 40961 } };
    Performance performance;
    for (const auto& n : notes)
    {
        performance.push_back ({ n.on, noteOn (n.note) });
        performance.push_back ({ n.off, noteOff (n.note) });
    }

    const int length = 46000;
    std::printf ("note-on and note-off against the file's (samples at 48 kHz; measured - file)\n");

    for (const auto format : { hosting::Format::vst3, hosting::Format::lv2 })
    {
        // What a string adds comes back from its loop one period after it starts, and its release
        // lasts a little longer than 30 ms: measured on each note played alone from sample 0
        // (on) to sample 4800 (off) in blocks of 4800, where no block cuts anything.
        std::map<int, std::pair<int, int>> lags;
        for (const auto& n : notes)
        {
            RenderSetup alone;
            alone.format = format;
            alone.blockSize = 4800;
            const auto found = soundings (render (alone, { { 0, noteOn (n.note) }, { 4800, noteOff (n.note) } }, 9600).mono(), 64);
            ASSERT_EQ (found.size(), 1u);
            lags[n.note] = { found[0].from, found[0].to - 4800 };
        }

        for (const int blockSize : { 16, 256, 1024, 4096 })
        {
            RenderSetup setup;
            setup.format = format;
            setup.blockSize = blockSize;
            const auto found = soundings (render (setup, performance, length).mono(), 64);
            const char* name = format == hosting::Format::vst3 ? "VST3" : "LV2 ";
            SCOPED_TRACE (juce::String (name) + " block " + juce::String (blockSize));
            ASSERT_EQ (found.size(), std::size (notes));

            std::printf ("  %s block %4d:", name, blockSize);

            for (size_t i = 0; i < std::size (notes); ++i)
            {
                const auto& n = notes[i];
                const int on = found[i].from - lags[n.note].first, off = found[i].to - lags[n.note].second;
                std::printf ("  %d %+d / %d %+d", n.on, on - n.on, n.off, off - n.off);
                EXPECT_LE (std::abs (on - n.on), 1) << "note " << n.note;
                EXPECT_LE (std::abs (off - n.off), 1) << "note " << n.note;
            }

            std::printf ("\n");
        }
    }
}

TEST (MidiHosted, VelocityScalesTheLevelOnAnEvenCurve)
{
    std::printf ("level against velocity 127 (dB)\n");

    for (const float amount : { 0.0f, 0.5f, 1.0f })
    {
        std::printf ("  Velocity %.1f:", static_cast<double> (amount));
        double loudest = 0.0;

        for (const int velocity : { 127, 1, 32, 64, 96 })
        {
            RenderSetup setup;
            setup.parameters = { { "Velocity", amount } };
            const auto out = render (setup, { { 0, noteOn (57, velocity) } }, ms (600)).mono();
            const double level = rmsDb (out, ms (200), ms (400));

            if (velocity == 127)
            {
                loudest = level;
                continue;
            }

            const double expected = -40.0 * amount * (127 - velocity) / 126.0;
            std::printf ("  %d: %.2f", velocity, level - loudest);
            EXPECT_NEAR (level - loudest, expected, 0.05) << "Velocity " << amount << ", velocity " << velocity;
        }

        std::printf ("\n");
    }
}

/** Residual of out minus the parts, against out, in dB: how far the sound is from the sum of the
    notes each played on its own. */
double residualDb (const std::vector<float>& out, const std::vector<std::vector<float>>& parts, int from)
{
    double residual = 0.0, total = 0.0;

    for (size_t i = static_cast<size_t> (from); i < out.size(); ++i)
    {
        double r = out[i];
        for (const auto& p : parts)
            r -= p[i];
        residual += r * r;
        total += static_cast<double> (out[i]) * out[i];
    }

    return 10.0 * std::log10 (std::max (1.0e-30, residual) / std::max (1.0e-30, total));
}

TEST (MidiHosted, ThePedalHoldsReleasedNotesUntilItLifts)
{
    // Released under the pedal, a note sounds exactly as if its key had been held until the
    // pedal lifts; then it ends with the release a key gives. JUCE's VST3 hosting hands the
    // plug-in a controller as a parameter change at the start of its block (a host that gives
    // the change's sample gets it there), so there the pedal moves on block boundaries; the
    // LV2 gets it as MIDI at its sample.
    for (const auto format : { hosting::Format::vst3, hosting::Format::lv2 })
    {
        RenderSetup setup;
        setup.format = format;
        const bool vst3 = format == hosting::Format::vst3;
        const int down = vst3 ? 0 : 77, release = ms (300), lift = vst3 ? 168 * setup.blockSize : ms (900), length = ms (1100);
        const auto pedalled = render (setup, { { down, pedal (true) }, { 100, noteOn (60) }, { release, noteOff (60) }, { lift, pedal (false) } }, length).mono();
        const auto held = render (setup, { { 100, noteOn (60) }, { lift, noteOff (60) } }, length).mono();
        const double residual = residualDb (pedalled, { held }, 0);
        std::printf ("pedal (%s): released at 0.3 s, lifted at %.3f s, against the key held as long: %.1f dB\n",
                     vst3 ? "VST3" : "LV2", lift / rate, residual);
        EXPECT_LT (residual, -100.0) << (vst3 ? "VST3" : "LV2");

        const auto found = soundings (pedalled, 64);
        ASSERT_EQ (found.size(), 1u);
        EXPECT_LT (found[0].to, lift + ms (40)) << "the note ends with the release after the pedal lifts";
    }
}

TEST (MidiHosted, ANoteStruckAgainUnderThePedalRestartsCleanly)
{
    // Struck again while the pedal holds it: the old ring releases as a let-go key's does and
    // the new strike starts from silence beside it, exactly the sum of the two played apart.
    RenderSetup setup;
    const int again = ms (500), length = ms (800);
    const auto struck = render (setup, { { 0, pedal (true) }, { 0, noteOn (60) }, { ms (200), noteOff (60) }, { again, noteOn (60) } }, length).mono();
    const auto first = render (setup, { { 0, noteOn (60) }, { again, noteOff (60) } }, length).mono();
    const auto second = render (setup, { { again, noteOn (60) } }, length).mono();
    const double residual = residualDb (struck, { first, second }, 0);
    std::printf ("pedal: struck again at 0.5 s against the two strikes played apart: %.1f dB\n", residual);
    EXPECT_LT (residual, -100.0);
}

TEST (MidiHosted, HeldNotesRingOnWhenNotesAreAddedBelowOrReleased)
{
    // One to seven notes held; a lower one comes at `added`, and one of the held ones is let go at
    // `released`. The strings are independent and fed the same input, so when no held note is
    // retuned, restarted or changed in level, the sound is exactly the sum of each note played on
    // its own at the same times. With seven held, the lower note pushes the highest out of the
    // seven that sound, and it comes back in, from silence, when one is let go.
    const int held[] = { 60, 64, 67, 71, 74, 77, 81 };
    const int lower = 48, added = ms (300), released = ms (600), length = ms (900);
    RenderSetup setup;
    // The output limiter, a deliberate non-linearity after the mix, would break the sum.
    setup.parameters.push_back ({ "Limiter", 0.0f });
    std::printf ("sound against the sum of its notes played alone (dB)\n");

    for (int count = 1; count <= 7; ++count)
    {
        const int letGo = held[count / 2];
        Performance all, lowOnly, letGoOnly, rest;

        Performance pushedOut;

        for (int i = 0; i < count; ++i)
        {
            all.push_back ({ 0, noteOn (held[i]) });

            if (count == 7 && i == 6)
                pushedOut = { { 0, noteOn (held[i]) }, { added, noteOff (held[i]) }, { released, noteOn (held[i]) } };
            else
                (held[i] == letGo ? letGoOnly : rest).push_back ({ 0, noteOn (held[i]) });
        }

        all.push_back ({ added, noteOn (lower) });
        lowOnly.push_back ({ added, noteOn (lower) });
        all.push_back ({ released, noteOff (letGo) });
        letGoOnly.push_back ({ released, noteOff (letGo) });

        const auto out = render (setup, all, length).mono();
        std::vector<std::vector<float>> parts;
        parts.push_back (render (setup, lowOnly, length).mono());
        parts.push_back (render (setup, letGoOnly, length).mono());
        if (! rest.empty())
            parts.push_back (render (setup, rest, length).mono());
        if (! pushedOut.empty())
            parts.push_back (render (setup, pushedOut, length).mono());

        const double residual = residualDb (out, parts, ms (100));
        std::printf ("  %d held: %.1f\n", count, residual);
        EXPECT_LT (residual, -60.0) << count << " held";
    }
}

/** The pitch of a ring excited by the impulse, from its fundamental near `expectedHz`. */
double ringPitch (const RenderSetup& setup, const Performance& performance, double expectedHz)
{
    const auto out = render (setup, performance, setup.impulseAt + ms (100) + 32768).mono();
    return partialFrequency (out, static_cast<size_t> (setup.impulseAt + ms (100)), 32768, rate, expectedHz, 80.0);
}

TEST (MidiHosted, TheWheelBendsInTuneAtItsEndsAndWithoutZipper)
{
    RenderSetup setup;
    setup.excitation = Excitation::impulse;
    setup.impulseAt = ms (50);
    std::printf ("wheel at its ends against the note it reaches (cents)\n");

    struct Case
    {
        int range;
        int wheel;
        int note;
        int reached;
    };
    for (const auto& c : { Case { 2, 16383, 60, 62 }, Case { 2, 0, 60, 58 }, Case { 12, 16383, 57, 69 }, Case { 24, 0, 72, 48 } })
    {
        setup.parameters = { { "BendRange", static_cast<float> (c.range) } };
        const double bent = ringPitch (setup, { { 0, noteOn (c.note) }, { 10, wheel (c.wheel) } }, noteHz (c.reached));
        const double plain = ringPitch (setup, { { 0, noteOn (c.reached) } }, noteHz (c.reached));
        std::printf ("  range %d, note %d to %d: %+.3f\n", c.range, c.note, c.reached, cents (bent, plain));
        EXPECT_NEAR (cents (bent, plain), 0.0, 0.1) << c.note << " to " << c.reached;
    }

    // A slow sweep of the wheel over a whole tone, messages 5 ms apart, against a steady note:
    // its high frequencies (above 8 kHz) within 3 dB.
    RenderSetup noise;
    noise.parameters = { { "BendRange", 2.0f } };
    Performance sweep { { 0, noteOn (60) } };
    for (int i = 0; i <= 200; ++i)
        sweep.push_back ({ ms (100) + i * ms (5), wheel (8192 + i * 8191 / 200) });

    const auto bending = render (noise, sweep, ms (1200)).mono();
    const auto steady = render (noise, { { 0, noteOn (61) } }, ms (1200)).mono();
    const auto highOf = [] (const std::vector<float>& x) {
        Butterworth8 filter (8000.0, rate, true);
        const auto y = filter.process (x);
        double e = 0.0;
        for (size_t i = static_cast<size_t> (ms (150)); i < static_cast<size_t> (ms (1100)); ++i)
            e += y[i] * y[i];
        return 10.0 * std::log10 (e);
    };
    const double difference = highOf (bending) - highOf (steady);
    std::printf ("  sweep's energy above 8 kHz against a steady note: %+.2f dB\n", difference);
    EXPECT_LT (std::abs (difference), 3.0);
}

TEST (MidiHosted, GlideArrivesInTune)
{
    RenderSetup setup;
    setup.excitation = Excitation::impulse;
    setup.impulseAt = ms (400);
    setup.parameters = { { "Glide", 0.2f } };
    const double glided = ringPitch (setup, { { 0, noteOn (60) }, { ms (100), noteOn (67) }, { ms (100), noteOff (60) } }, noteHz (67));
    setup.parameters = {};
    const double plain = ringPitch (setup, { { 0, noteOn (67) } }, noteHz (67));
    std::printf ("glide 60 to 67 over 0.2 s, at its end: %+.3f cents\n", cents (glided, plain));
    EXPECT_NEAR (cents (glided, plain), 0.0, 0.1);

    // Under tunings whose offsets differ between the two keys: at its end the glide sounds the
    // new key as the tuning has it (the same key struck alone).
    struct Tuned
    {
        const char* tuning;
        int from, to;
    };
    for (const auto& t : { Tuned { "Just", 60, 64 }, Tuned { "Meantone", 66, 61 }, Tuned { "Pythagorean", 61, 66 } })
    {
        setup.choices = { { "Tuning", t.tuning } };
        setup.parameters = { { "Glide", 0.2f }, { "NoteNumber", 60.0f } };
        const double tunedGlide = ringPitch (setup, { { 0, noteOn (t.from) }, { ms (100), noteOn (t.to) }, { ms (100), noteOff (t.from) } }, noteHz (t.to));
        setup.parameters = { { "NoteNumber", 60.0f } };
        const double tunedPlain = ringPitch (setup, { { 0, noteOn (t.to) } }, noteHz (t.to));
        const double equal = ringPitch (RenderSetup { hosting::Format::vst3, 256, {}, {}, Excitation::impulse, ms (400) }, { { 0, noteOn (t.to) } }, noteHz (t.to));
        std::printf ("glide %d to %d in %s, at its end against the key alone: %+.3f cents (the key is %+.2f c from equal)\n", t.from,
                     t.to, t.tuning, cents (tunedGlide, tunedPlain), cents (tunedPlain, equal));
        EXPECT_NEAR (cents (tunedGlide, tunedPlain), 0.0, 0.1) << t.from << " to " << t.to;
        EXPECT_GT (std::abs (cents (tunedPlain, equal)), 1.0) << t.tuning << " moves the key";
    }
}

TEST (MidiHosted, HeldNotesRingTheirDecayInSecondsAndSympathiseThroughTheBridge)
{
    // Seconds mode: a held note's fundamental falls 60 dB in Decay, whatever Feedback says.
    const auto amplitude = [] (const std::vector<float>& x, double fromSeconds, double seconds, double hz) {
        const auto n = static_cast<size_t> (seconds * rate);
        return measure::windowedAmplitude (x, static_cast<size_t> (fromSeconds * rate), measure::blackmanHarris (n), hz, rate);
    };

    RenderSetup setup;
    setup.excitation = Excitation::impulse;
    setup.impulseAt = ms (10);
    std::printf ("MIDI mode through the VST3, Seconds mode, Feedback 0.3:\n");
    for (const int note : { 40, 64, 88 })
        for (const float decay : { 0.5f, 2.0f })
        {
            setup.choices = { { "DecayMode", "Seconds" } };
            setup.parameters = { { "Decay", decay }, { "Feedback", 0.3f }, { "Limiter", 0.0f } };
            const double apart = 0.4 * decay;
            const auto out = render (setup, { { 0, noteOn (note) } }, ms (1000.0 * (0.06 + apart + 0.1)) + 1).mono();
            const double drop = 20.0 * std::log10 (amplitude (out, 0.05, 0.1, noteHz (note)) / amplitude (out, 0.05 + apart, 0.1, noteHz (note)));
            const double t60 = 60.0 * apart / drop;
            std::printf ("  note %d, Decay %.1f s: T60 %.3f s\n", note, static_cast<double> (decay), t60);
            EXPECT_NEAR (t60, decay, 0.1 * decay) << "note " << note;
        }

    // The bridge: note 55 struck on silence while note 48 rings unheard (string 1's gain at its
    // lowest) sounds only when the strings are coupled.
    for (const float coupling : { 0.0f, 0.5f, 1.0f })
    {
        setup.parameters = { { "Decay", 4.0f }, { "Limiter", 0.0f }, { "IndividualGain1", -60.0f }, { "Coupling", coupling } };
        const auto out = render (setup, { { 0, noteOn (48) }, { ms (200), noteOn (55) } }, ms (1200)).mono();
        const double level = 20.0 * std::log10 (amplitude (out, 0.7, 0.5, noteHz (55)) + 1.0e-300);
        std::printf ("  coupling %.1f: note 55 rings at %.1f dB at its fundamental\n", static_cast<double> (coupling), level);
        if (coupling == 0.0f)
            EXPECT_LT (level, -200.0);
        else
            EXPECT_GT (level, -40.0) << "coupling " << coupling;
    }
}

TEST (MidiHosted, MpeMemberChannelsBendTheirOwnNotes)
{
    RenderSetup setup;
    setup.excitation = Excitation::impulse;
    setup.impulseAt = ms (50);

    // Channel 2 bends 60 up by 853 of the wheel's 8191 steps (+4.999 semitones of its 48),
    // channel 3 bends 76 down by 1195 of 8192 (-7.002): each against the plain note it nears.
    const double upBy = 48.0 * 853.0 / 8191.0, downBy = -48.0 * 1195.0 / 8192.0;
    const Performance both { { 0, noteOn (60, 100, 2) }, { 0, noteOn (76, 100, 3) }, { 10, wheel (8192 + 853, 2) }, { 10, wheel (8192 - 1195, 3) } };
    const auto out = render (setup, both, setup.impulseAt + ms (100) + 32768).mono();
    const auto from = static_cast<size_t> (setup.impulseAt + ms (100));
    const double up = partialFrequency (out, from, 32768, rate, noteHz (60 + upBy), 40.0);
    const double down = partialFrequency (out, from, 32768, rate, noteHz (76 + downBy), 40.0);
    const double plainUp = ringPitch (setup, { { 0, noteOn (65) } }, noteHz (65));
    const double plainDown = ringPitch (setup, { { 0, noteOn (69) } }, noteHz (69));

    std::printf ("MPE: 60 on channel 2 bent %+.4f semitones: %+.3f cents from 65 (%+.3f expected); "
                 "76 on channel 3 bent %+.4f: %+.3f cents from 69 (%+.3f expected)\n",
                 upBy, cents (up, plainUp), 100.0 * (upBy - 5.0), downBy, cents (down, plainDown), 100.0 * (downBy + 7.0));
    EXPECT_NEAR (cents (up, plainUp), 100.0 * (upBy - 5.0), 0.1);
    EXPECT_NEAR (cents (down, plainDown), 100.0 * (downBy + 7.0), 0.1);
}
} // namespace
