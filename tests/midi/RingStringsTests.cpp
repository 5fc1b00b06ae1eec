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
        for (auto& s : strings)
            s.prepare (14400, rate);
        instrument.prepare (rate);
        rings.prepare (rate);
        settings.coefficient = 0.99f;
    }

    void send (std::vector<std::uint8_t> bytes)
    {
        instrument.handle (bytes.data(), static_cast<int> (bytes.size()));
        rings.update (instrument, settings, strings, outputs);
    }

    /** Runs every string over numSamples of a steady input, as the bank does between updates. */
    void run (int numSamples)
    {
        std::vector<float> in (static_cast<size_t> (numSamples), 0.01f), l (in.size()), r (in.size());
        const float* input[2] { in.data(), in.data() };
        float* wet[2] { l.data(), r.data() };

        for (size_t i = 0; i < strings.size(); ++i)
            strings[i].run (2, outputs[i], input, wet, numSamples);

        instrument.advance (numSamples);
        rings.advance (numSamples);
        rings.update (instrument, settings, strings, outputs);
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
    std::array<engine::RefinedString, numRings> strings;
    std::array<engine::StringOutput, numRings> outputs {};
};

TEST (RingStrings, AHeldNoteKeepsItsStringWhileOthersComeAndGo)
{
    Strings s;
    s.send ({ 0x90, 67, 100 });
    const int ring = s.ringOf (67);
    ASSERT_GE (ring, 0);
    s.run (2000);
    ASSERT_TRUE (s.strings[static_cast<size_t> (ring)].isSteady());
    const double pitch = s.strings[static_cast<size_t> (ring)].tuning().fundamental;

    // A lower note, then a higher one, then the lower one let go: 67's string never stops,
    // never retunes.
    for (const auto& event : { std::vector<std::uint8_t> { 0x90, 55, 100 }, { 0x90, 79, 100 }, { 0x80, 55, 0 } })
    {
        s.send (event);
        EXPECT_EQ (s.ringOf (67), ring);
        EXPECT_TRUE (s.strings[static_cast<size_t> (ring)].isSteady());
        EXPECT_EQ (s.strings[static_cast<size_t> (ring)].tuning().fundamental, pitch);
        s.run (500);
    }

    EXPECT_EQ (s.ringOf (55), -1);
    EXPECT_EQ (s.strings[static_cast<size_t> (ring)].tuning().fundamental, pitch);
    EXPECT_NEAR (s.strings[static_cast<size_t> (ring)].tuning().fundamental, RingStrings::loopFrequency (67.0, false), 1.0e-6);
}

TEST (RingStrings, StartsStopsAndLevels)
{
    Strings s;
    s.settings.strings[0] = { 0.0f, 0.0f, -6.0f };
    s.settings.strings[1] = { 50.0f, 0.0f, 0.0f };

    s.send ({ 0xb0, 64, 127 }); // pedal down
    s.send ({ 0x90, 60, 127 });
    const int first = s.ringOf (60);
    ASSERT_GE (first, 0);
    EXPECT_TRUE (s.strings[static_cast<size_t> (first)].isPlaying());
    EXPECT_NEAR (s.outputs[static_cast<size_t> (first)].gain, std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f);
    s.run (1000);

    // Let go under the pedal: it rings on; struck again: a fresh string, the old one released.
    s.send ({ 0x80, 60, 0 });
    EXPECT_TRUE (s.strings[static_cast<size_t> (first)].isPlaying());
    s.send ({ 0x90, 60, 127 });
    const int second = s.ringOf (60);
    EXPECT_NE (second, first);
    EXPECT_FALSE (s.strings[static_cast<size_t> (first)].isPlaying());
    EXPECT_TRUE (s.strings[static_cast<size_t> (first)].isSounding());
    EXPECT_TRUE (s.strings[static_cast<size_t> (second)].isPlaying());

    // A note above takes string 2's Fine (+50 cents) at once, as it starts.
    s.send ({ 0x90, 72, 127 });
    EXPECT_NEAR (s.strings[static_cast<size_t> (s.ringOf (72))].tuning().fundamental,
                 RingStrings::loopFrequency (72.5, false), 1.0e-6);

    // The pedal lifted with the key up: both release.
    s.send ({ 0x80, 60, 0 });
    s.send ({ 0x80, 72, 0 });
    EXPECT_TRUE (s.strings[static_cast<size_t> (second)].isPlaying());
    s.send ({ 0xb0, 64, 0 });
    for (const auto& string : s.strings)
        EXPECT_FALSE (string.isPlaying());
    s.run (48000 / 20);
    for (const auto& string : s.strings)
        EXPECT_FALSE (string.isSounding());
}

TEST (RingStrings, VelocitySetsTheOutputGain)
{
    Strings s;
    s.instrument.setControls ({ 1.0f, 2.0f, 0.0f });
    s.send ({ 0x90, 60, 1 });
    EXPECT_NEAR (s.outputs[static_cast<size_t> (s.ringOf (60))].gain, 0.01f, 1.0e-6f);
    s.send ({ 0x90, 62, 127 });
    EXPECT_NEAR (s.outputs[static_cast<size_t> (s.ringOf (62))].gain, 1.0f, 1.0e-6f);
}
} // namespace
