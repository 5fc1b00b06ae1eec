// Every move of a ringing chord through the built VST3, as a host makes it: a gain, the pan, the
// dry gain, a string switched on or off and a chord recall, each landing in the middle of one of
// the host's blocks while the strings ring on a sounding input. The click of a move is what it
// adds above 6 kHz around it, against the same render without the move and the render that had
// the new setting from the start (a smooth move stays between the two).
#include "HostedPlugin.h"
#include "../dsp/SignalMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int blockSize = 512;

/** A render at one rate: 1 s long, the move 200 samples into the block that holds 0.35 s. The
    windows reach 40 ms past the move: over the ramps and releases, and past the first return of a
    string that starts (7.6 ms for the lowest, C3). */
struct Timing
{
    explicit Timing (double sampleRate) : rate (sampleRate) {}

    double rate;
    size_t length = static_cast<size_t> (rate);
    size_t event = static_cast<size_t> (0.35 * rate) / blockSize * blockSize + 200;
    size_t millisecond = static_cast<size_t> (std::lround (rate / 1000.0));
    size_t lastWindow = event + 40 * millisecond;
};

using Settings = std::vector<std::pair<const char*, float>>;

struct Move
{
    const char* name;
    Settings after;    // what the move sets
    bool classicSteps; // a step in Classic too, which the measure must see
};

/** Noise below 2 kHz (an eighth-order low-pass; about -45 dBFS RMS at 48 kHz) for the whole
    render: the strings ring on it and the dry path carries it; above 6 kHz it holds almost nothing. */
std::vector<float> input (double rate, size_t length)
{
    std::mt19937 random (3);
    std::normal_distribution<float> noise (0.0f, 0.02f);
    measure::Butterworth8 lowPass (2000.0, rate, false);
    std::vector<float> x (length);

    for (auto& v : x)
        v = static_cast<float> (lowPass.process (noise (random)));

    return x;
}

class Hosted
{
public:
    explicit Hosted (double sampleRate) : rate (sampleRate)
    {
        if (loaded.instance != nullptr)
            loaded.instance->prepareToPlay (rate, blockSize);
    }

    ~Hosted()
    {
        if (loaded.instance != nullptr)
            loaded.instance->releaseResources();
    }

    bool ok() const { return loaded.instance != nullptr; }
    const juce::String& error() const { return loaded.error; }

    /** A value in its own units; a switch (its text is On or Off) as 0 or 1. */
    float plain (const char* id)
    {
        auto& p = param (id);
        return std::string (id).rfind ("Enabled", 0) == 0 ? (p.getValue() >= 0.5f ? 1.0f : 0.0f) : hosting::plainValue (p);
    }

    void set (const char* id, float value) { EXPECT_TRUE (hosting::setPlainValue (param (id), value)) << id; }

    void setChoice (const char* id, const char* text)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.getValueForText (text));
        EXPECT_EQ (p.getText (p.getValue(), 64), text) << id;
    }

    void set (const Settings& settings)
    {
        for (const auto& [id, value] : settings)
            set (id, value);
    }

    /** A few blocks of silence and the message loop between them: what was set reaches the
        plug-in's processor. Before a render only (which starts from prepare). */
    void settle()
    {
        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer none;

        for (int i = 0; i < 3; ++i)
        {
            audio.clear();
            loaded.instance->processBlock (audio, none);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
    }

    /** Sets the chord (a chord recall comes from the plug-in's own message thread, a few of its
        10 ms ticks later) and waits for the recalled values: no block runs meanwhile. */
    void recall (float chord, const Settings& expected)
    {
        set ("Chord", chord);

        for (int tries = 0; tries < 200 && ! shows (expected); ++tries)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        for (const auto& [id, value] : expected)
            EXPECT_NEAR (plain (id), value, 1.0e-3f) << id << " of chord " << chord;
    }

    /** The two output channels for `in` on both inputs, in the host's blocks, with `move` called
        at sample `at`, which splits its block in two. */
    std::array<std::vector<float>, 2> render (const std::vector<float>& in, size_t at, const std::function<void()>& move)
    {
        std::array<std::vector<float>, 2> out;
        loaded.instance->prepareToPlay (rate, blockSize); // the strings from silence

        for (size_t start = 0; start < in.size();)
        {
            if (start == at && move)
                move();

            auto end = std::min (in.size(), start + blockSize);
            if (start < at && at < end)
                end = at;

            const auto count = static_cast<int> (end - start);
            juce::AudioBuffer<float> b (2, count);
            for (int ch = 0; ch < 2; ++ch)
                b.copyFrom (ch, 0, in.data() + start, count);

            juce::MidiBuffer none;
            loaded.instance->processBlock (b, none);

            for (int ch = 0; ch < 2; ++ch)
                out[static_cast<size_t> (ch)].insert (out[static_cast<size_t> (ch)].end(), b.getReadPointer (ch),
                                                      b.getReadPointer (ch) + count);
            start = end;
        }

        return out;
    }

private:
    juce::AudioProcessorParameter& param (const char* id)
    {
        auto* p = hosting::findParameter (*loaded.instance, id);

        if (p == nullptr)
            throw std::runtime_error (std::string ("no parameter ") + id);

        return *p;
    }

    bool shows (const Settings& expected)
    {
        for (const auto& [id, value] : expected)
            if (std::abs (plain (id) - value) > 1.0e-3f)
                return false;

        return true;
    }

    double rate;
    hosting::LoadResult loaded = hosting::load (hosting::builtVst3 (VIRELUNE_BUILT_VST3), hosting::Format::vst3, rate, blockSize);
};

// Chord 1 (shown): C E G C with string 5 off; chord 2: D F A on strings 1..3, string 4 off and
// string 5 on.
const Settings chord1 = { { "Enabled1", 1 }, { "Pitch1", 0 }, { "Enabled2", 1 }, { "Pitch2", 4 }, { "Enabled3", 1 }, { "Pitch3", 7 }, { "Enabled4", 1 }, { "Pitch4", 12 }, { "Enabled5", 0 }, { "Pitch5", 16 }, { "Pan 1", -0.5f }, { "Pan 2", 0.5f } };
const Settings chord2 = { { "Enabled1", 1 }, { "Pitch1", 2 }, { "Enabled2", 1 }, { "Pitch2", 5 }, { "Enabled3", 1 }, { "Pitch3", 9 }, { "Enabled4", 0 }, { "Pitch4", 12 }, { "Enabled5", 1 }, { "Pitch5", 14 }, { "Pan 1", 0.5f }, { "Pan 2", -0.5f } };

/** What tells that chord 2 is shown. */
const Settings chord2Shown = { { "Pitch1", 2 }, { "Pitch2", 5 }, { "Pitch3", 9 }, { "Enabled4", 0 }, { "Enabled5", 1 }, { "Pitch5", 14 } };

/** A fresh instance ringing chord 1 on the engine given, with chord 2 stored in slot 2 (or shown,
    when recalled). */
void setUp (Hosted& h, bool refined, float coupling, bool showChord2)
{
    h.setChoice ("Engine", refined ? "Refined" : "Classic");
    h.set ("Feedback", 0.9f);
    h.set ("Coupling", coupling);
    h.set ("Color", 0.6f);
    h.set ("WetGain", -6.0f);
    h.set ("DryGain", 0.0f);
    h.set ("NoteNumber", 48.0f);
    h.set ("On", 1.0f);

    // String 7's Pitch tells which slot is shown (chord 2 keeps the default).
    h.set ("Pitch7", 3.0f);
    h.settle();
    h.recall (2.0f, { { "Pitch7", 0 } });
    h.settle();
    h.set (chord2);
    h.settle();
    h.recall (1.0f, { { "Pitch7", 3 } });
    h.settle();
    h.set (chord1);
    h.settle();

    if (showChord2)
    {
        h.recall (2.0f, chord2Shown);
        h.settle();
    }
}

/** The high band's power (above 6 kHz) in 5 ms windows centred from the event on, every 1 ms up to
    lastWindow, for each channel. */
std::vector<double> highBand (const Timing& t, const std::array<std::vector<float>, 2>& out)
{
    const auto half = static_cast<size_t> (0.0025 * t.rate);
    std::vector<double> powers;

    for (const auto& channel : out)
    {
        measure::Butterworth8 highPass (6000.0, t.rate, true);
        const auto high = highPass.process (channel);

        for (size_t centre = t.event; centre <= t.lastWindow; centre += t.millisecond)
            powers.push_back (measure::meanPower (high, centre - half, centre + half));
    }

    return powers;
}

float peakOf (const std::array<std::vector<float>, 2>& out)
{
    float peak = 0.0f;
    for (const auto& channel : out)
        for (const float v : channel)
            peak = std::max (peak, std::abs (v));
    return peak;
}
} // namespace

TEST (HostedClicks, EveryMoveOfARingingChordStaysWithinThreeDecibelsOfNoMove)
{
    // The click in dB: the largest ratio, over the windows and both channels, of the moved render's
    // high band to the larger of the two unmoved ones'. Refined at three rates, and coupled at the
    // bridge (Coupling 0.5); Classic (its moves are steps, as they always were) at 48 kHz shows that
    // the measure sees a step.
    const Move moves[] = {
        { "WetGain -6 to -26 dB", { { "WetGain", -26.0f } }, true },
        { "IndividualGain2 0 to -20 dB", { { "IndividualGain2", -20.0f } }, true },
        { "Pan 3 centre to right", { { "Pan 3", 1.0f } }, true },
        { "DryGain 0 to -20 dB", { { "DryGain", -20.0f } }, true },
        { "Enabled5 on", { { "Enabled5", 1.0f } }, false },
        { "Enabled2 off", { { "Enabled2", 0.0f } }, false },
        { "chord recall 1 to 2", { { "Chord", 2.0f } }, false },
    };

    struct Column
    {
        bool refined;
        double rate;
        float coupling; // the strings on the shared bridge run another path
    };
    const Column columns[] = { { true, 44100.0, 0.0f }, { true, 48000.0, 0.0f }, { true, 96000.0, 0.0f }, { true, 48000.0, 0.5f }, { false, 48000.0, 0.0f } };

    std::printf ("%-30s %12s %12s %12s %12s %12s\n", "move (in the middle of a block)", "Refined 44.1", "Refined 48",
                 "Refined 96", "48, coupled", "Classic 48");

    for (const auto& m : moves)
    {
        const bool recall = std::string (m.after.front().first) == "Chord";
        std::printf ("%-30s", m.name);

        for (const auto& c : columns)
        {
            const Timing t (c.rate);
            const auto x = input (t.rate, t.length);
            Hosted unmoved (t.rate), moved (t.rate), changed (t.rate);
            ASSERT_TRUE (unmoved.ok() && moved.ok() && changed.ok()) << unmoved.error();
            setUp (unmoved, c.refined, c.coupling, false);
            setUp (moved, c.refined, c.coupling, false);
            setUp (changed, c.refined, c.coupling, recall);
            if (! recall)
                changed.set (m.after);

            const auto before = unmoved.render (x, t.event, {});
            const auto after = changed.render (x, t.event, {});
            const auto heard = moved.render (x, t.event, [&] {
                if (recall)
                    moved.recall (2.0f, chord2Shown);
                else
                    moved.set (m.after);
            });

            // Below the limiter's knee (3 dB under its ceiling), where it passes every sample as it is.
            EXPECT_LT (std::max ({ peakOf (before), peakOf (after), peakOf (heard) }), 0.68f) << m.name;

            const auto b = highBand (t, before), a = highBand (t, after), h = highBand (t, heard);
            double click = -1.0e9;
            for (size_t i = 0; i < h.size(); ++i)
                click = std::max (click, 10.0 * std::log10 (h[i] / std::max (b[i], a[i])));

            std::printf (" %+9.2f dB", click);

            if (c.refined)
            {
                EXPECT_LE (click, 3.0) << m.name << " at " << c.rate << ", coupling " << c.coupling;
            }
            else if (m.classicSteps)
            {
                EXPECT_GT (click, 3.0) << m.name << " in Classic";
            }
        }

        std::printf ("\n");
    }
}
