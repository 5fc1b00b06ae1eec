// The Refined engine through the processor: releases, starts, retunes and engine switches
// without clicks, in MIDI mode and chord mode; no DC build-up, no growth at full feedback,
// finite output on non-finite input; the delay it publishes; nothing allocated; and the tail
// both engines report.
#include "../dsp/SignalMeasures.h"
#include "AllocationCounter.h"
#include "AudioPathFixture.h"
#include "dsp/StringBank.h"

#include <cstdio>
#include <functional>
#include <random>
#include <string>

using namespace audiopathtest;

namespace
{
constexpr int blockSize = 64;

/** Plucks low-passed below 2 kHz, one every 25 ms, each a noise burst decaying over 20 ms; the
    event falls 12.5 ms after an onset, away from the onsets' own rise. */
std::vector<float> pluckTrain (double rate, size_t length, size_t event)
{
    std::vector<float> x (length, 0.0f);
    const auto spacing = static_cast<long> (0.025 * rate);
    const auto burst = static_cast<size_t> (0.02 * rate);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> dist (-0.2f, 0.2f);

    long first = static_cast<long> (event) + static_cast<long> (0.0125 * rate);
    while (first - spacing >= 0)
        first -= spacing;

    for (auto onset = static_cast<size_t> (first); onset < length; onset += static_cast<size_t> (spacing))
        for (size_t i = 0; i < burst && onset + i < length; ++i)
            x[onset + i] += dist (random) * static_cast<float> (1.0 - static_cast<double> (i) / static_cast<double> (burst));

    measure::Butterworth8 lowPass (1800.0, rate, false);
    for (auto& v : x)
        v = static_cast<float> (lowPass.process (v));

    return x;
}

/** Renders mono input through the rig in blocks of 64 samples, calling `at` before each block
    with its first sample and the block's MIDI; returns channel 0 of the output. */
std::vector<float> render (Rig& rig, const std::vector<float>& input,
                           const std::function<void (size_t, juce::MidiBuffer&)>& at = {})
{
    std::vector<float> out;
    out.reserve (input.size());

    for (size_t start = 0; start < input.size(); start += blockSize)
    {
        const auto count = std::min (static_cast<size_t> (blockSize), input.size() - start);
        juce::AudioBuffer<float> b (rig.channels, static_cast<int> (count));
        for (int ch = 0; ch < rig.channels; ++ch)
            b.copyFrom (ch, 0, input.data() + start, static_cast<int> (count));

        juce::MidiBuffer midi;
        if (at)
            at (start, midi);

        rig.process (b, midi);
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + count);
    }

    return out;
}

void ringing (Rig& rig, bool refined)
{
    rig.set ("Engine", refined ? 1.0f : 0.0f);
    rig.set ("Feedback", 0.97f);
    rig.set ("Color", 0.8f);
    rig.set ("WetGain", -6.0f);
}

/** Chord mode, string 1 at `note` (NoteNumber 48 + Pitch1). */
void chordString (Rig& rig, int string, int note)
{
    rig.set ("NoteNumber", 48.0f);
    rig.set (stringParam ("Enabled", string), 1.0f);
    rig.set (stringParam ("Pitch", string), static_cast<float> (note - 48));
}

void noteOn (juce::MidiBuffer& midi, int note) { midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0); }
void noteOff (juce::MidiBuffer& midi, int note) { midi.addEvent (juce::MidiMessage::noteOff (1, note), 0); }
} // namespace

//==============================================================================
TEST (RefinedEngine, ReleasesStartsRetunesAndSwitchesDoNotClick)
{
    // Each event at a block boundary while the strings ring on the plucks; the measure is taken
    // on what a listener hears (dry + wet): the energy above 6 kHz over the 5 ms around the event
    // against the 50 ms before.
    struct Case
    {
        const char* name;
        bool midiMode;
        std::function<void (Rig&)> setUp;                                                   // before the first block
        std::function<void (Rig&, size_t at, size_t event, double, juce::MidiBuffer&)> act; // before each block
    };

    const auto before = [] (size_t event, double rate, double seconds) { return event - static_cast<size_t> (seconds * rate) / blockSize * blockSize; };

    const Case cases[] = {
        { "MIDI note-off", true, {}, [] (Rig&, size_t at, size_t event, double, juce::MidiBuffer& m) {
             if (at == 0) noteOn (m, 57);
             if (at == event) noteOff (m, 57);
         } },
        { "MIDI note-on after a release", true, {}, [&] (Rig&, size_t at, size_t event, double rate, juce::MidiBuffer& m) {
             if (at == 0) noteOn (m, 57);
             if (at == before (event, rate, 0.2)) noteOff (m, 57);
             if (at == event) noteOn (m, 64);
         } },
        { "MIDI note-on beside a ringing note", true, {}, [] (Rig&, size_t at, size_t event, double, juce::MidiBuffer& m) {
             if (at == 0) noteOn (m, 57);
             if (at == event) noteOn (m, 64);
         } },
        { "MIDI retune (64 pressed, 57 let go)", true, {}, [] (Rig&, size_t at, size_t event, double, juce::MidiBuffer& m) {
             if (at == 0) noteOn (m, 57);
             if (at == event)
             {
                 noteOn (m, 64);
                 noteOff (m, 57);
             }
         } },
        { "MIDI lower note moves the string up", true, {}, [] (Rig&, size_t at, size_t event, double, juce::MidiBuffer& m) {
             if (at == 0) noteOn (m, 57);
             if (at == event) noteOn (m, 50);
         } },
        { "chord Enabled off", false, [] (Rig& r) { chordString (r, 1, 57); chordString (r, 2, 64); }, [] (Rig& r, size_t at, size_t event, double, juce::MidiBuffer&) {
              if (at == event) r.set ("Enabled2", 0.0f); } },
        { "chord Enabled on again", false, [] (Rig& r) { chordString (r, 1, 57); chordString (r, 2, 64); }, [&] (Rig& r, size_t at, size_t event, double rate, juce::MidiBuffer&) {
              if (at == before (event, rate, 0.2)) r.set ("Enabled2", 0.0f);
              if (at == event) r.set ("Enabled2", 1.0f); } },
        { "chord On off", false, [] (Rig& r) { chordString (r, 1, 57); chordString (r, 2, 64); }, [] (Rig& r, size_t at, size_t event, double, juce::MidiBuffer&) {
              if (at == event) r.set ("On", 0.0f); } },
        { "chord Pitch retune", false, [] (Rig& r) { chordString (r, 1, 57); }, [] (Rig& r, size_t at, size_t event, double, juce::MidiBuffer&) {
              if (at == event) r.set ("Pitch1", 64.0f - 48.0f); } },
        { "chord recall (string 1 retuned, string 2 off)", false, [] (Rig& r) {
              r.set ("Chord", 2.0f);
              chordString (r, 1, 62);
              r.set ("Enabled2", 0.0f);
              r.set ("Chord", 1.0f);
              chordString (r, 1, 57);
              chordString (r, 2, 64); }, [] (Rig& r, size_t at, size_t event, double, juce::MidiBuffer&) {
              if (at == event) r.set ("Chord", 2.0f); } },
        { "engine switch to Classic", false, [] (Rig& r) { chordString (r, 1, 57); chordString (r, 2, 64); }, [] (Rig& r, size_t at, size_t event, double, juce::MidiBuffer&) {
              if (at == event) r.set ("Engine", 0.0f); } },
        { "engine switch from Classic", false, [] (Rig& r) { r.set ("Engine", 0.0f); chordString (r, 1, 57); chordString (r, 2, 64); }, [] (Rig& r, size_t at, size_t event, double, juce::MidiBuffer&) {
              if (at == event) r.set ("Engine", 1.0f); } },
    };

    for (const double rate : { 44100.0, 96000.0 })
    {
        const auto event = static_cast<size_t> (0.5 * rate) / blockSize * blockSize;
        const auto length = event + static_cast<size_t> (0.1 * rate);
        const auto plucks = pluckTrain (rate, length, event);
        const double reference = measure::highBandRise (plucks, rate, event);

        for (const auto& c : cases)
        {
            Rig rig (rate, blockSize);
            ringing (rig, true);
            rig.set ("MidiMode", c.midiMode ? 1.0f : 0.0f);
            if (c.setUp)
                c.setUp (rig);

            const auto heard = render (rig, plucks, [&] (size_t at, juce::MidiBuffer& m) { c.act (rig, at, event, rate, m); });
            const double rise = measure::highBandRise (heard, rate, event);
            std::printf ("%-46s %6.0f Hz: %+6.2f dB above 6 kHz (the plucks alone %+6.2f dB)\n", c.name, rate, rise, reference);
            EXPECT_LE (rise, 3.0) << c.name << " at " << rate;
        }

        // The same measure sees Classic's freeze on a note-off.
        Rig classic (rate, blockSize);
        ringing (classic, false);
        classic.set ("MidiMode", 1.0f);
        const auto heard = render (classic, plucks, [&] (size_t at, juce::MidiBuffer& m) {
            if (at == 0) noteOn (m, 57);
            if (at == event) noteOff (m, 57);
        });
        const double frozen = measure::highBandRise (heard, rate, event);
        std::printf ("%-46s %6.0f Hz: %+6.2f dB above 6 kHz\n", "Classic MIDI note-off (freeze)", rate, frozen);
        EXPECT_GT (frozen, 3.0);
    }
}

TEST (RefinedEngine, DryGainRampsInRefinedAndStepsInClassic)
{
    // DryGain from 0 to -20 dB at a block boundary, against DryGain -20 dB throughout: the wet
    // sum does not depend on it, so from the step on (Classic, exactly as it always was) or from
    // the end of the 10 ms ramp on (Refined) the two are the same to the bit; during the ramp
    // Refined lies between the two gains, moving one way only.
    const double rate = 48000.0;
    const size_t event = 9600, ramp = 480;
    std::vector<float> input (event + 4800);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.2f * std::sin (0.01f * static_cast<float> (i)) + (i % 4800 == 100 ? 0.5f : 0.0f);

    for (const bool refined : { true, false })
    {
        const auto heard = [&] (bool step) {
            Rig rig (rate, blockSize);
            ringing (rig, refined);
            chordString (rig, 1, 57);
            rig.set ("Limiter", 0.0f); // (the louder render's peaks would reach it)
            rig.set ("DryGain", step ? 0.0f : -20.0f);
            return render (rig, input, [&] (size_t at, juce::MidiBuffer&) {
                if (step && at == event)
                    rig.set ("DryGain", -20.0f);
            });
        };

        const auto stepped = heard (true), throughout = heard (false);
        const size_t same = refined ? event + ramp : event;
        const std::vector<float> after (stepped.begin() + static_cast<long> (same), stepped.end());
        EXPECT_EQ (after, std::vector<float> (throughout.begin() + static_cast<long> (same), throughout.end()))
            << (refined ? "Refined" : "Classic");

        if (! refined)
            continue;

        // out = g x + wet: the gain each sample of the ramp applied, from the difference of the two.
        double previous = 1.0;
        for (size_t i = event; i < event + ramp; ++i)
        {
            if (std::abs (input[i]) < 0.05f)
                continue;

            const double gain = 0.1 + (static_cast<double> (stepped[i]) - throughout[i]) / input[i];
            EXPECT_LE (gain, previous + 1.0e-4) << i;
            EXPECT_GE (gain, 0.1 - 1.0e-4) << i;
            previous = gain;
        }
        EXPECT_LT (previous, 0.2) << "the ramp nears its end";
    }
}

TEST (RefinedEngine, AStringSwitchedOnOnASilentInputTakesAHitWhole)
{
    // Enabled goes on at the block whose first sample is a hit, after silence: the hit rings as it
    // does on a string that was on all along (to the bit). A string switched on while its input
    // sounds fades in instead (the click table of the hosted tests measures that).
    const double rate = 48000.0;
    const size_t event = 9600;
    std::vector<float> input (event + 9600, 0.0f);
    input[event] = 0.5f;

    const auto heard = [&] (bool onAtTheHit) {
        Rig rig (rate, blockSize);
        ringing (rig, true);
        rig.set ("DryGain", -60.0f);
        chordString (rig, 1, 57);
        rig.set ("Enabled1", onAtTheHit ? 0.0f : 1.0f);
        return render (rig, input, [&] (size_t at, juce::MidiBuffer&) {
            if (onAtTheHit && at == event)
                rig.set ("Enabled1", 1.0f);
        });
    };

    const auto switched = heard (true), along = heard (false);
    float peak = 0.0f;
    for (const float v : along)
        peak = std::max (peak, std::abs (v));

    EXPECT_GT (peak, 0.01f);
    EXPECT_EQ (switched, along);
}

TEST (RefinedEngine, AStringThatStartsAgainStartsFromSilence)
{
    // A pluck, the note let go, then pressed again with no input: Refined is silent, Classic
    // resumes what it held.
    for (const bool refined : { true, false })
    {
        Rig rig (48000.0, blockSize);
        ringing (rig, refined);
        rig.set ("MidiMode", 1.0f);
        rig.set ("DryGain", -60.0f);

        std::vector<float> input (static_cast<size_t> (0.6 * 48000.0), 0.0f);
        for (size_t i = 0; i < 200; ++i)
            input[100 + i] = 0.5f * std::sin (0.05f * static_cast<float> (i));

        const size_t off = 9600, on = 19200;
        const auto out = render (rig, input, [&] (size_t at, juce::MidiBuffer& m) {
            if (at == 0) noteOn (m, 57);
            if (at == off) noteOff (m, 57);
            if (at == on) noteOn (m, 57);
        });

        float afterStart = 0.0f, betweenPeak = 0.0f;
        for (size_t i = on; i < out.size(); ++i)
            afterStart = std::max (afterStart, std::abs (out[i]));
        for (size_t i = off + 2400; i < on; ++i) // 50 ms after the note-off: the release is over
            betweenPeak = std::max (betweenPeak, std::abs (out[i]));

        EXPECT_EQ (betweenPeak, 0.0f) << (refined ? "Refined" : "Classic");

        if (refined)
            EXPECT_EQ (afterStart, 0.0f) << "no ghost of the old note";
        else
            EXPECT_GT (afterStart, 0.01f) << "Classic resumes its frozen line";
    }
}

namespace
{
/** Level in dB over `window` samples from `from`. */
double levelDb (const std::vector<float>& x, size_t from, size_t window)
{
    double sum = 0.0;
    for (size_t i = from; i < from + window; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return 10.0 * std::log10 (sum / static_cast<double> (window) + 1.0e-30);
}
} // namespace

TEST (RefinedEngine, AnEngineSwitchCarriesTheRingOverWithoutAGapOrAClick)
{
    // Two strings, or seven low ones, ring (on a single pluck that has died away, or on plucks that keep coming) and
    // the engine switches at a block boundary. Heard wet only, against the same render in either
    // engine throughout: in 5 ms windows across the crossfade the level never falls more than
    // 3 dB below the quieter engine's, and the click measure stays within 3 dB of the render
    // without a switch.
    for (const double rate : { 44100.0, 96000.0 })
    {
        const auto event = static_cast<size_t> (0.5 * rate) / blockSize * blockSize;
        const auto length = event + static_cast<size_t> (0.2 * rate);
        const auto played = pluckTrain (rate, length, event);
        auto single = played;
        std::fill (single.begin() + static_cast<long> (0.2 * rate), single.end(), 0.0f);

        // Chord mode and MIDI mode (the same notes held), both ways; two strings, or seven low
        // ones, whose takeovers are too much work for one block and spread over several.
        struct Case
        {
            bool toRefined, freeRing, midiMode, low = false;
        };

        for (const auto& c : { Case { true, true, false }, Case { true, false, false }, Case { false, true, false },
                               Case { false, false, false }, Case { false, true, true }, Case { false, false, true },
                               Case { true, true, true }, Case { true, false, true }, Case { true, true, false, true },
                               Case { false, false, false, true }, Case { true, true, true, true },
                               Case { false, false, true, true }, Case { true, false, false, true }, Case { true, false, true, true } })
        {
            const std::vector<int> notes = c.low ? std::vector<int> { 24, 28, 31, 34, 36, 40, 43 } : std::vector<int> { 57, 64 };
            const bool toRefined = c.toRefined, freeRing = c.freeRing;
            {
                const auto& input = freeRing ? single : played;
                const auto renderWith = [&] (int before, int after) {
                    Rig rig (rate, blockSize);
                    ringing (rig, before == 1);
                    rig.set ("DryGain", -60.0f);
                    for (size_t n = 0; n < notes.size(); ++n)
                        chordString (rig, static_cast<int> (n) + 1, notes[n]);
                    rig.set ("MidiMode", c.midiMode ? 1.0f : 0.0f);
                    return render (rig, input, [&] (size_t at, juce::MidiBuffer& midi) {
                        if (at == 0 && c.midiMode)
                            for (const int note : notes)
                                noteOn (midi, note);
                        if (at == event) rig.set ("Engine", static_cast<float> (after));
                    });
                };

                const int from = toRefined ? 0 : 1, to = 1 - from;
                const auto oldOnly = renderWith (from, from);
                const auto newOnly = renderWith (to, to);
                const auto switched = renderWith (from, to);

                const auto window = static_cast<size_t> (0.005 * rate);
                const auto hop = static_cast<size_t> (0.001 * rate);
                double worst = 1.0e9;

                for (size_t at = event - window; at < event + static_cast<size_t> (0.06 * rate); at += hop)
                {
                    const double lower = std::min (levelDb (oldOnly, at, window), levelDb (newOnly, at, window));
                    worst = std::min (worst, levelDb (switched, at, window) - lower);
                }

                // The click measure at the switch and at points across the crossfade and just
                // after it, against the largest of the two engines' own at the same point and of
                // the two renders crossfaded (which shows what the change of timbre alone gives:
                // Classic is brighter above 6 kHz than Refined).
                std::vector<float> mixed (oldOnly.size());
                const auto fade = static_cast<double> (std::lround (virelune::dsp::engineCrossfadeSeconds * rate));

                for (size_t i = 0; i < mixed.size(); ++i)
                {
                    const double t = std::clamp ((static_cast<double> (i) - static_cast<double> (event)) / fade, 0.0, 1.0);
                    const auto g = static_cast<float> (t * t * t * (t * (t * 6.0 - 15.0) + 10.0));
                    mixed[i] = (1.0f - g) * oldOnly[i] + g * newOnly[i];
                }

                double atSwitch = 0.0, click = -1.0e9;

                for (const double after : { 0.0, 0.01, 0.02, 0.03, 0.035 })
                {
                    const auto at = event + static_cast<size_t> (after * rate);
                    const double steady = std::max ({ measure::highBandRise (oldOnly, rate, at), measure::highBandRise (newOnly, rate, at),
                                                      measure::highBandRise (mixed, rate, at) });
                    const double rise = measure::highBandRise (switched, rate, at) - steady;
                    click = std::max (click, rise);
                    if (after == 0.0)
                        atSwitch = rise;
                }

                const auto name = std::string (toRefined ? "to Refined" : "to Classic") + (freeRing ? ", free ring" : ", played")
                    + (c.midiMode ? ", MIDI" : "") + (c.low ? ", 7 low" : "");
                std::printf ("engine switch %-29s %6.0f Hz: level %+5.2f dB against the quieter engine at worst, click %+5.2f dB against no switch and a plain crossfade at worst\n",
                             name.c_str(), rate, worst, click);
                EXPECT_GE (worst, -3.0) << name << " at " << rate;
                EXPECT_LE (atSwitch, 3.0) << name << " at " << rate;
                EXPECT_LE (click, 3.0) << name << " at " << rate;
            }
        }
    }
}

TEST (RefinedEngine, ASwitchTurnedRoundMidFadeKeepsTheHeldNotesRinging)
{
    // MIDI mode, two notes held and plucks coming: Classic -> Refined, and 10 ms into the fade
    // back to Classic (and the other way round). The held notes ring on throughout: in 5 ms
    // windows up to 80 ms after the first switch the level never falls more than 3 dB below the
    // quieter of the two engines played alone, the click measure after the turn stays within
    // 3 dB of the larger of theirs, and it stays finite.
    const double rate = 48000.0;
    const size_t event = static_cast<size_t> (0.5 * rate) / blockSize * blockSize;
    const size_t back = event + static_cast<size_t> (0.01 * rate) / blockSize * blockSize;
    const auto input = pluckTrain (rate, event + static_cast<size_t> (0.2 * rate), event);

    for (const int from : { 0, 1 })
    {
        const auto renderWith = [&] (bool switching, int engine) {
            Rig rig (rate, blockSize);
            ringing (rig, engine == 1);
            rig.set ("DryGain", -60.0f);
            rig.set ("MidiMode", 1.0f);
            return render (rig, input, [&] (size_t at, juce::MidiBuffer& midi) {
                if (at == 0)
                {
                    noteOn (midi, 57);
                    noteOn (midi, 64);
                }
                if (switching && at == event)
                    rig.set ("Engine", static_cast<float> (1 - engine));
                if (switching && at == back)
                    rig.set ("Engine", static_cast<float> (engine));
            });
        };

        const auto turned = renderWith (true, from);
        const auto alone = renderWith (false, from), other = renderWith (false, 1 - from);
        const auto window = static_cast<size_t> (0.005 * rate);
        double worst = 1.0e9;

        for (size_t at = event - window; at < event + static_cast<size_t> (0.08 * rate); at += window / 5)
            worst = std::min (worst, levelDb (turned, at, window) - std::min (levelDb (alone, at, window), levelDb (other, at, window)));

        double click = -1.0e9;
        for (const double after : { 0.0, 0.005, 0.01, 0.02, 0.03 })
        {
            const auto at = back + static_cast<size_t> (after * rate);
            click = std::max (click, measure::highBandRise (turned, rate, at) - std::max (measure::highBandRise (alone, rate, at), measure::highBandRise (other, rate, at)));
        }

        EXPECT_TRUE (std::all_of (turned.begin(), turned.end(), [] (float v) { return std::isfinite (v); }));
        EXPECT_GE (worst, -3.0) << (from == 0 ? "from Classic" : "from Refined");
        EXPECT_LE (click, 3.0) << (from == 0 ? "from Classic" : "from Refined");
        std::printf ("switch turned round mid-fade, %s: level %+5.2f dB against the quieter engine at worst, click %+5.2f dB\n",
                     from == 0 ? "from Classic" : "from Refined", worst, click);
    }
}

TEST (RefinedEngine, ClassicLinesDoNotComeBackAfterASwitch)
{
    // Classic rings, the engine goes to Refined (which takes the ring over), the string is let
    // go there and dies away; back in Classic with no input meanwhile, the string starts from
    // silence, not from what its Classic line held before the switch.
    Rig rig (48000.0, blockSize);
    ringing (rig, false);
    rig.set ("DryGain", -60.0f);
    chordString (rig, 1, 57);

    std::vector<float> input (static_cast<size_t> (0.5 * 48000.0), 0.0f);
    for (size_t i = 0; i < 200; ++i)
        input[100 + i] = 0.5f * std::sin (0.05f * static_cast<float> (i));

    const size_t toRefined = 9600, letGo = 12800, toClassic = 19200;
    const auto out = render (rig, input, [&] (size_t at, juce::MidiBuffer&) {
        if (at == toRefined) rig.set ("Engine", 1.0f);
        if (at == letGo) rig.set ("Enabled1", 0.0f);
        if (at == toClassic)
        {
            rig.set ("Engine", 0.0f);
            rig.set ("Enabled1", 1.0f);
        }
    });

    float ringingBefore = 0.0f, carried = 0.0f, afterRelease = 0.0f, afterReturn = 0.0f;
    for (size_t i = toRefined - 2000; i < toRefined; ++i)
        ringingBefore = std::max (ringingBefore, std::abs (out[i]));
    for (size_t i = toRefined + 1500; i < letGo; ++i) // past the 30 ms crossfade: Refined rings on
        carried = std::max (carried, std::abs (out[i]));
    for (size_t i = letGo + 2400; i < toClassic; ++i) // past the 30 ms release
        afterRelease = std::max (afterRelease, std::abs (out[i]));
    for (size_t i = toClassic; i < out.size(); ++i)
        afterReturn = std::max (afterReturn, std::abs (out[i]));

    EXPECT_GT (ringingBefore, 0.01f);
    EXPECT_GT (carried, 0.25f * ringingBefore);
    EXPECT_EQ (afterRelease, 0.0f);
    EXPECT_EQ (afterReturn, 0.0f);
}

//==============================================================================
TEST (RefinedEngine, NoDcNoGrowthAndFiniteOnAnyInput)
{
    const double rate = 48000.0;

    // -60 dBFS DC in (and a pluck): the wet path's DC after it has settled, over one second.
    double worstDc = -400.0;

    for (const bool square : { false, true })
        for (const float feedback : { 0.9f, 1.0f })
            for (const int note : { 24, 57, 72 })
            {
                // A pluck without DC of its own: only the constant offset is measured.
                Rig rig (rate, 512);
                ringing (rig, true);
                rig.set ("DryGain", -60.0f);
                rig.set ("WetGain", 0.0f);
                rig.set ("SquareMode", square ? 1.0f : 0.0f);
                rig.set ("Feedback", feedback);
                chordString (rig, 1, note);

                std::vector<float> input (static_cast<size_t> (6.0 * rate), 0.001f);
                for (size_t i = 0; i < 64; ++i)
                    input[1000 + i] += 0.3f * std::sin (2.0f * 3.14159265f * static_cast<float> (i) / 64.0f);

                const auto out = render (rig, input);
                double sum = 0.0;
                for (size_t i = static_cast<size_t> (5.0 * rate); i < out.size(); ++i)
                    sum += out[i];
                const double dcDb = 20.0 * std::log10 (std::fabs (sum / rate) + 1e-30);
                worstDc = std::max (worstDc, dcDb);
                EXPECT_LT (dcDb, -80.0) << "note " << note << " feedback " << feedback << (square ? " square" : "");
            }

    std::printf ("Refined wet DC with -60 dBFS DC in, highest: %.1f dBFS\n", worstDc);

    // Classic on the same input, for the figures.
    for (const float feedback : { 0.9f, 0.99f })
    {
        Rig rig (rate, 512);
        ringing (rig, false);
        rig.set ("DryGain", -60.0f);
        rig.set ("WetGain", 0.0f);
        rig.set ("Feedback", feedback);
        chordString (rig, 1, 57);
        const auto out = render (rig, std::vector<float> (static_cast<size_t> (3.0 * rate), 0.001f));
        std::printf ("Classic wet DC at feedback %.2f: %.1f dBFS\n", feedback, 20.0 * std::log10 (std::fabs (out.back())));
    }

    // Full feedback: the ring does not grow, in square mode either.
    for (const bool square : { false, true })
    {
        Rig rig (rate, 512);
        ringing (rig, true);
        rig.set ("DryGain", -60.0f);
        rig.set ("Feedback", 1.0f);
        rig.set ("Color", 1.0f);
        rig.set ("SquareMode", square ? 1.0f : 0.0f);
        chordString (rig, 1, 45);

        std::vector<float> input (static_cast<size_t> (10.0 * rate), 0.0f);
        for (size_t i = 0; i < 256; ++i)
            input[1000 + i] = 0.5f * std::sin (0.03f * static_cast<float> (i));
        const auto out = render (rig, input);

        const auto power = [&] (double from, double to) {
            double sum = 0.0;
            for (auto i = static_cast<size_t> (from * rate); i < static_cast<size_t> (to * rate); ++i)
                sum += static_cast<double> (out[i]) * out[i];
            return sum;
        };
        const double early = power (1.0, 2.0), late = power (9.0, 10.0);
        std::printf ("Refined at Feedback 1%s: %+.3f dB from second 1 to second 9\n", square ? " (square)" : "", 10.0 * std::log10 (late / early));
        EXPECT_GT (early, 0.0);
        EXPECT_LE (late, early) << (square ? "square" : "");
    }

    // Non-finite samples and huge input: the output stays finite and bounded, and the strings
    // play on afterwards.
    {
        Rig rig (rate, 512);
        ringing (rig, true);
        rig.set ("Feedback", 1.0f);
        for (int n = 1; n <= 7; ++n)
            chordString (rig, n, 36 + 5 * n);

        rig.set ("DryGain", -60.0f);
        std::vector<float> input (static_cast<size_t> (1.0 * rate), 0.0f);
        const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(), 4.0f, -4.0f, 0.5f };
        for (size_t i = 0; i < 4000; ++i)
            input[i] = specials[i % 6];
        for (size_t i = 20000; i < 20100; ++i)
            input[i] = 0.3f;

        const auto out = render (rig, input);
        bool finite = true;
        float largestAfter = 0.0f, tailLevel = 0.0f;
        for (size_t i = 0; i < out.size(); ++i)
        {
            finite = finite && std::isfinite (out[i]);
            if (i >= 4000)
                largestAfter = std::max (largestAfter, std::abs (out[i]));
            if (i >= 20100)
                tailLevel = std::max (tailLevel, std::abs (out[i]));
        }

        EXPECT_TRUE (finite);
        // Seven strings, each line held to +-64, each share at most (64 + 4) x the wet gain (0.5)
        // x the pan factor (1.71).
        std::printf ("Refined, seven strings at Feedback 1 after non-finite and loud input: peak %.2f\n", largestAfter);
        EXPECT_LT (largestAfter, 7.0f * 68.0f * 0.5f * 1.71f);
        EXPECT_GT (tailLevel, 0.0f) << "the strings still play";
    }
}

TEST (RefinedEngine, PublishesTheWholeSamplePartOfTheLoop)
{
    struct Case
    {
        double rate;
        int note;
        bool square;
        int fine;
    };

    for (const auto& c : { Case { 44100.0, 69, false, 0 }, Case { 48000.0, 57, true, 0 }, Case { 96000.0, 30, false, -37 },
                           Case { 44100.0, 72, false, 100 } })
    {
        Rig rig (c.rate, 256);
        rig.set ("Engine", 1.0f);
        rig.set ("SquareMode", c.square ? 1.0f : 0.0f);
        rig.set ("NoteNumber", static_cast<float> (std::clamp (c.note, 24, 72)));
        rig.set ("Pitch1", static_cast<float> (c.note - std::clamp (c.note, 24, 72)));
        rig.set ("Fine1", static_cast<float> (c.fine));
        rig.playOnly (1);

        DelayRecorder recorder (rig);
        auto b = silence (2, 256);
        rig.process (b);

        const int loopNote = c.square ? c.note + 12 : c.note;
        const double f = 440.0 * std::pow (2.0, (loopNote - 69 + c.fine / 100.0) / 12.0);
        const auto expected = static_cast<int> (std::floor (c.rate / f));
        EXPECT_EQ (recorder.take(), std::vector<int> { expected }) << c.note << " at " << c.rate;
        EXPECT_EQ (static_cast<int> (rig.get ("DelaySamples")), expected);
    }
}

//==============================================================================
TEST (RefinedEngine, EngineSwitchesAndRefinedStringsAllocateNothing)
{
    Rig rig (44100.0, 256);
    for (int n = 1; n <= 7; ++n)
    {
        rig.set (stringParam ("Enabled", n), 1);
        rig.set (stringParam ("Pitch", n), static_cast<float> (n * 3 - 10));
    }

    auto audio = noise (2, 256, 3);
    auto longer = noise (2, 5000, 4);

    const auto run = [&] (int round, bool count) {
        size_t counted = 0;

        for (int block = 0; block < 24; ++block)
        {
            // Between blocks, as the message thread would: engine, strings (switched on while
            // the noise sounds, so they fade in), modes, pitches, the dry gain (ramped). The
            // engine switches on ringing strings, in the second round also after whole crossfades,
            // in the third so in MIDI mode throughout (the instrument's rings taken over).
            rig.set ("Engine", static_cast<float> ((block / (round >= 2 ? 8 : 3)) % 2));
            rig.set ("DryGain", static_cast<float> (-6 * (block % 3)));
            rig.set (stringParam ("Enabled", 1 + block % 7), static_cast<float> ((block + round) % 2));
            rig.set ("Pitch4", static_cast<float> (block % 5));
            rig.set ("SquareMode", static_cast<float> ((block / 5) % 2));
            rig.set ("MidiMode", round == 3 ? 1.0f : static_cast<float> ((block / 8) % 2));
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + block, 0.5f), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 38 + block), 0);

            allocations::Scope scope;
            rig.process (block % 4 == 0 ? longer : audio, midi);
            counted += scope.count();
        }

        return count ? counted : 0;
    };

    (void) run (0, false);
    EXPECT_EQ (run (1, true) + run (2, true) + run (3, true), 0u);
}

//==============================================================================
namespace
{
/** Seconds for the output's level to fall 60 dB, from the slope of its level (20 ms windows)
    between two times, by least squares. */
double measuredFall (const std::vector<float>& out, double rate, double from, double to)
{
    const auto window = static_cast<size_t> (0.02 * rate);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;

    for (auto start = static_cast<size_t> (from * rate); start + window <= static_cast<size_t> (to * rate); start += window)
    {
        double power = 0.0;
        for (size_t i = start; i < start + window; ++i)
            power += static_cast<double> (out[i]) * out[i];
        const double t = (static_cast<double> (start) + 0.5 * static_cast<double> (window)) / rate;
        const double db = 10.0 * std::log10 (power / static_cast<double> (window));
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++n;
    }

    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}
} // namespace

TEST (RefinedEngine, TailIsTheTimeTheStringsTakeToFallSixtyDecibels)
{
    // The reported tail against the ring's measured fall, for one string of each engine.
    struct Case
    {
        bool refined;
        float feedback, colour;
        int note;
        bool square;
    };

    const double rate = 48000.0;

    // (Refined only where the fundamental outlasts the DC blocker's settling, which sets a floor:
    // see TailCoversTheWholeRing.)
    for (const auto& c : { Case { false, 0.5f, 0.5f, 48, false }, Case { false, 0.75f, 0.8f, 40, false },
                           Case { true, 0.75f, 0.8f, 40, false }, Case { true, 0.9f, 1.0f, 60, true },
                           Case { false, 0.6f, 1.0f, 60, true }, Case { false, 0.9f, 1.0f, 60, true } })
    {
        Rig rig (rate, 512);
        rig.set ("Engine", c.refined ? 1.0f : 0.0f);
        rig.set ("Feedback", c.feedback);
        rig.set ("Color", c.colour);
        rig.set ("SquareMode", c.square ? 1.0f : 0.0f);
        rig.set ("DryGain", -60.0f);
        chordString (rig, 1, c.note);

        const double tail = rig.processor->getTailLengthSeconds();
        ASSERT_TRUE (std::isfinite (tail));

        std::vector<float> input (static_cast<size_t> (std::min (tail, 4.0) * rate), 0.0f);
        for (size_t i = 0; i < 128; ++i)
            input[100 + i] = 0.5f * std::sin (0.02f * static_cast<float> (i));
        const auto out = render (rig, input);

        // Once the upper partials have died away the fundamental alone sets the slope.
        const double fall = measuredFall (out, rate, 0.25 * std::min (tail, 4.0), 0.9 * std::min (tail, 4.0));
        std::printf ("%s feedback %.2f colour %.1f note %d%s: tail %.3f s, measured fall %.3f s\n",
                     c.refined ? "Refined" : "Classic", c.feedback, c.colour, c.note, c.square ? " square" : "", tail, fall);
        EXPECT_NEAR (tail - (c.refined ? 0.03 : 0.0), fall, 0.05 * fall);
    }
}

TEST (RefinedEngine, TailFollowsTheSettingsAtOnce)
{
    Rig rig (44100.0, 512);
    const auto tail = [&] { return rig.processor->getTailLengthSeconds(); };

    // Nothing can play: Classic strings freeze, Refined ones release.
    rig.set ("Engine", 0.0f);
    EXPECT_EQ (tail(), 0.0);
    rig.set ("Engine", 1.0f);
    EXPECT_NEAR (tail(), 0.03, 1e-9);

    // Classic at full feedback: infinite, in square mode too; Refined: finite (its gain is held
    // below 1), but long.
    rig.playOnly (1);
    rig.set ("Feedback", 1.0f);
    rig.set ("Engine", 0.0f);
    EXPECT_TRUE (std::isinf (tail()));
    rig.set ("SquareMode", 1.0f);
    EXPECT_TRUE (std::isinf (tail()));
    rig.set ("Engine", 1.0f);
    EXPECT_TRUE (std::isfinite (tail()));
    EXPECT_GT (tail(), 60.0);
    rig.set ("SquareMode", 0.0f);
    rig.set ("Color", 1.0f);
    EXPECT_GT (tail(), 3600.0) << "Color 1 keeps every partial: hours";
    rig.set ("Color", 0.5f);

    // Feedback 0: the loop adds nothing.
    rig.set ("Engine", 0.0f);
    rig.set ("Feedback", 0.0f);
    EXPECT_EQ (tail(), 0.0);

    // Longer with more feedback and lower notes; the lowest of the playing strings counts.
    rig.set ("Feedback", 0.9f);
    rig.set ("NoteNumber", 60.0f);
    const double c4 = tail();
    rig.set ("NoteNumber", 48.0f);
    const double c3 = tail();
    rig.set ("Feedback", 0.95f);
    const double c3More = tail();
    rig.set ("Enabled2", 1.0f);
    rig.set ("Pitch2", -12.0f);
    const double withC2 = tail();
    rig.set ("Enabled2", 0.0f);
    EXPECT_LT (c4, c3);
    EXPECT_LT (c3, c3More);
    EXPECT_LT (c3More, withC2);
    EXPECT_DOUBLE_EQ (tail(), c3More);

    // MIDI mode: any note can come, so the lowest, note 12 (with the lowest Fine), bounds it: the
    // same as a string at note 12 in chord mode.
    for (const bool refined : { false, true })
    {
        // (Switching MidiMode recalls the other mode's chord slot: the per-string values are set
        // after it.)
        rig.set ("Engine", refined ? 1.0f : 0.0f);
        rig.set ("MidiMode", 1.0f);
        rig.set ("Fine3", -40.0f);
        const double midi = tail();
        rig.set ("MidiMode", 0.0f);
        rig.playOnly (3);
        rig.set ("NoteNumber", 24.0f);
        rig.set ("Pitch3", -12.0f);
        rig.set ("Fine3", -40.0f);
        EXPECT_DOUBLE_EQ (midi, tail()) << (refined ? "Refined" : "Classic");
        rig.set ("Fine3", 0.0f);
        rig.playOnly (1);
        rig.set ("NoteNumber", 48.0f);
    }
}
TEST (RefinedEngine, TailCoversTheWholeRing)
{
    // An excitation with low-frequency content (half a sine over 128 samples) into one string:
    // the output, in 50 ms windows, is 60 dB below its loudest window by the time reported (to
    // within a window and 5 %: the level of 50 ms windows is a coarse measure).
    const double rate = 48000.0;

    for (const bool refined : { false, true })
        for (const bool square : { false, true })
            for (const float feedback : { 0.1f, 0.5f, 0.8f })
                for (const int note : { 24, 72 })
                {
                    Rig rig (rate, 512);
                    rig.set ("Engine", refined ? 1.0f : 0.0f);
                    rig.set ("Feedback", feedback);
                    rig.set ("SquareMode", square ? 1.0f : 0.0f);
                    rig.set ("DryGain", -60.0f);
                    chordString (rig, 1, note);

                    const double tail = rig.processor->getTailLengthSeconds();
                    std::vector<float> input (static_cast<size_t> ((tail + 1.0) * rate), 0.0f);
                    for (size_t i = 0; i < 128; ++i)
                        input[100 + i] = 0.5f * std::sin (0.02f * static_cast<float> (i));
                    const auto out = render (rig, input);

                    const auto window = static_cast<size_t> (0.05 * rate);
                    std::vector<double> levels;
                    for (size_t start = 0; start + window <= out.size(); start += window)
                    {
                        double power = 0.0;
                        for (size_t i = start; i < start + window; ++i)
                            power += static_cast<double> (out[i]) * out[i];
                        levels.push_back (10.0 * std::log10 (power / static_cast<double> (window) + 1e-300));
                    }

                    const double loudest = *std::max_element (levels.begin(), levels.end());
                    double fallen = 0.0;
                    for (size_t k = levels.size(); k-- > 0;)
                        if (levels[k] > loudest - 60.0)
                        {
                            fallen = (static_cast<double> (k) + 0.5) * 0.05; // the window's middle
                            break;
                        }

                    EXPECT_LE (fallen, 1.05 * tail + 0.05) << (refined ? "Refined" : "Classic") << " feedback " << feedback
                                                           << " note " << note << (square ? " square" : "");
                }
}

TEST (RefinedEngine, TailFitsWhatTheVst3WrapperCanReport)
{
    // The wrapper reports the tail as a whole number of samples in an int: the longest Refined ring
    // (full feedback, Color 1, note 12 in MIDI mode: about 12 hours) is held to what fits.
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        Rig rig (rate, 512);
        rig.set ("Engine", 1.0f);
        rig.set ("MidiMode", 1.0f);
        rig.set ("Feedback", 1.0f);
        rig.set ("Color", 1.0f);

        const double tail = rig.processor->getTailLengthSeconds();
        std::printf ("Refined, longest ring at %.0f Hz: reported %.0f s\n", rate, tail);
        EXPECT_TRUE (std::isfinite (tail));
        EXPECT_GT (tail, 3600.0);
        EXPECT_LT (tail * rate + 2.0, static_cast<double> (std::numeric_limits<int>::max()));
    }
}

TEST (RefinedEngine, LiveStatsGiveTheExactPitchAndCountAReleaseAsSounding)
{
    for (const bool square : { false, true })
    {
        Rig rig (44100.0, 512);
        ringing (rig, true);
        rig.set ("SquareMode", square ? 1.0f : 0.0f);
        rig.set ("NoteNumber", 69.0f);
        rig.set ("Fine1", 7.0f);
        rig.playOnly (1);
        auto& live = rig.processor->liveStrings;
        live.watch(); // as an open editor does

        auto excited = noise (2, 512, 5, 0.3f);
        rig.process (excited);
        auto quiet = silence (2, 512);
        rig.process (quiet);
        const auto playing = live.take();
        EXPECT_TRUE (playing.strings[0].sounding);
        EXPECT_NEAR (measure::cents (playing.strings[0].frequency, 440.0), 7.0, 1e-6) << (square ? "square" : "");

        // Switched off: it releases over 30 ms, sounding meanwhile at the same pitch, then stops.
        rig.set ("Enabled1", 0.0f);
        rig.process (quiet);
        const auto releasing = live.take();
        EXPECT_TRUE (releasing.strings[0].sounding);
        EXPECT_NEAR (measure::cents (releasing.strings[0].frequency, 440.0), 7.0, 1e-6);

        for (int i = 0; i < 4; ++i)
            rig.process (quiet);
        live.take();
        rig.process (quiet);
        const auto after = live.take();
        EXPECT_FALSE (after.strings[0].sounding);
        EXPECT_EQ (after.strings[0].frequency, 0.0);
    }
}
