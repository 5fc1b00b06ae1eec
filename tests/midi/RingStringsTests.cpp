// The instrument's rings on real in-tune strings: which string starts, stops and keeps ringing,
// at what pitch and level.
#include "midi/RingStrings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace virelune::midi;

namespace
{
struct Strings
{
    static constexpr double rate = 48000.0;

    Strings()
    {
        instrument.prepare (rate);
        rings.prepare (14400, rate);
        settings.coefficient = 0.99f;
    }

    void send (std::vector<std::uint8_t> bytes)
    {
        instrument.handle (bytes.data(), static_cast<int> (bytes.size()));
        rings.update (instrument, settings);
    }

    virelune::dsp::RefinedString& stringOf (int note) { return rings.strings()[static_cast<size_t> (rings.stringOf (ringOf (note)))]; }
    const virelune::dsp::StringOutput& outputOf (int note) { return rings.output (rings.stringOf (ringOf (note))); }

    /** Runs every string over numSamples of a steady input, as the bank does between updates. */
    void run (int numSamples)
    {
        std::vector<float> in (static_cast<size_t> (numSamples), 0.01f), l (in.size()), r (in.size());
        const float* input[2] { in.data(), in.data() };
        float* wet[2] { l.data(), r.data() };

        for (int i = 0; i < RingStrings::poolSize; ++i)
            rings.strings()[static_cast<size_t> (i)].run (2, rings.output (i), input, wet, numSamples);

        instrument.advance (numSamples);
        rings.advance (numSamples);
        rings.update (instrument, settings);
    }

    int ringOf (int note) const
    {
        for (int i = 0; i < numRings; ++i)
            if (instrument.voice (i).active && instrument.voice (i).note == note)
                return i;
        return -1;
    }

    Instrument instrument;
    RingStrings rings;
    RingStringSettings settings;
};

TEST (RingStrings, AHeldNoteKeepsItsStringWhileOthersComeAndGo)
{
    Strings s;
    s.send ({ 0x90, 67, 100 });
    const int string = s.rings.stringOf (s.ringOf (67));
    ASSERT_GE (string, 0);
    s.run (2000);
    ASSERT_TRUE (s.stringOf (67).isSteady());
    const double pitch = s.stringOf (67).tuning().fundamental;
    EXPECT_NEAR (pitch, RingStrings::loopFrequency (67.0, false), 1.0e-6);

    // A lower note, then a higher one, then the lower one let go: 67's string never stops,
    // never retunes.
    for (const auto& event : { std::vector<std::uint8_t> { 0x90, 55, 100 }, { 0x90, 79, 100 }, { 0x80, 55, 0 } })
    {
        s.send (event);
        EXPECT_EQ (s.rings.stringOf (s.ringOf (67)), string);
        EXPECT_TRUE (s.stringOf (67).isSteady());
        EXPECT_EQ (s.stringOf (67).tuning().fundamental, pitch);
        s.run (500);
    }
}

TEST (RingStrings, StartsStopsAndLevels)
{
    Strings s;
    s.settings.strings[0] = { 0.0f, 0.0f, -6.0f };
    s.settings.strings[1] = { 50.0f, 0.0f, 0.0f };

    s.send ({ 0xb0, 64, 127 }); // pedal down
    s.send ({ 0x90, 60, 127 });
    auto* first = &s.stringOf (60);
    EXPECT_TRUE (first->isPlaying());
    EXPECT_NEAR (s.outputOf (60).gain, std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f);
    s.run (1000);

    // Let go under the pedal: it rings on; struck again: a fresh string starts at once, the old
    // one releases beside it.
    s.send ({ 0x80, 60, 0 });
    EXPECT_TRUE (first->isPlaying());
    s.send ({ 0x90, 60, 127 });
    auto* second = &s.stringOf (60);
    EXPECT_NE (second, first);
    EXPECT_FALSE (first->isPlaying());
    EXPECT_TRUE (first->isSounding());
    EXPECT_TRUE (second->isPlaying());

    // A note above takes string 2's Fine (+50 cents) at once, as it starts.
    s.send ({ 0x90, 72, 127 });
    EXPECT_NEAR (s.stringOf (72).tuning().fundamental, RingStrings::loopFrequency (72.5, false), 1.0e-6);

    // The pedal lifted with the keys up: everything releases, and is silent after the release.
    s.send ({ 0x80, 60, 0 });
    s.send ({ 0x80, 72, 0 });
    EXPECT_TRUE (second->isPlaying());
    s.send ({ 0xb0, 64, 0 });
    for (const auto& string : s.rings.strings())
        EXPECT_FALSE (string.isPlaying());
    s.run (48000 / 20);
    EXPECT_FALSE (s.rings.isSounding());
}

TEST (RingStrings, EightNotesInARowNeverWaitForARelease)
{
    // Seven held, then each new lower note pushes the highest out: its string releases while
    // the new note starts on a silent one, at once.
    Strings s;
    for (int n = 60; n < 67; ++n)
        s.send ({ 0x90, static_cast<std::uint8_t> (n), 100 });
    s.run (1000);

    for (int n = 59; n > 55; --n)
    {
        s.send ({ 0x90, static_cast<std::uint8_t> (n), 100 });
        EXPECT_TRUE (s.stringOf (n).isPlaying());
        // A silent string has nothing to fade in: it plays at once, at full level (a string taken
        // over from a sounding note would still be crossfading).
        EXPECT_TRUE (s.stringOf (n).isSteady()) << "starting from silence";
        s.run (100);
    }

    // Released rings' strings finish releasing; the notes that stayed are untouched.
    int sounding = 0;
    for (const auto& string : s.rings.strings())
        sounding += string.isSounding() ? 1 : 0;
    EXPECT_EQ (sounding, 11);
}

TEST (RingStrings, VelocitySetsTheOutputGain)
{
    Strings s;
    s.instrument.setControls ({ 1.0f, 2.0f, 0.0f });
    s.send ({ 0x90, 60, 1 });
    EXPECT_NEAR (s.outputOf (60).gain, 0.01f, 1.0e-6f);
    s.send ({ 0x90, 62, 127 });
    EXPECT_NEAR (s.outputOf (62).gain, 1.0f, 1.0e-6f);
}
} // namespace
