// Block processing on small fixtures: preparing, tuning, the dry/wet mix and strings that pause.
#include "AudioPathFixture.h"

using namespace audiopathtest;

TEST (AudioPathBlock, SecondPrepareAtTheSameRateSilencesTheStrings)
{
    ClassicRig rig;
    rig.set ("Enabled1", 1);
    rig.set ("Enabled4", 1);
    rig.set ("Feedback", 0.99f);

    auto excite = noise (2, 512, 7);
    rig.process (excite);
    auto ring = silence (2, 512);
    rig.process (ring);
    // Makes sure the strings still hold sound before the second prepare; otherwise the zeros
    // checked below would prove nothing.
    ASSERT_GT (peak (ring, 2), 0.01f);

    rig.processor->prepareToPlay (44100.0, 512);

    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (rig.processor->stringBank().writePosition (i), 0);
        // 13230 samples are the whole line, 0.3 s at 44.1 kHz, and this form of getMagnitude
        // covers both channels.
        EXPECT_EQ (lineOf (rig.processor->stringBank(), i).getMagnitude (0, 13230), 0.0f) << "string " << i + 1;
    }

    auto after = silence (2, 512);
    rig.process (after);
    EXPECT_EQ (peak (after, 2), 0.0f);
}

TEST (AudioPathBlock, TuningPublishesTheDelay)
{
    struct Case
    {
        const char* what;
        double rate;
        int note, pitch, fine;
        bool square;
        int delay;
    };

    // Expected delays are rate / frequency - 0.5, truncated and kept at 1 or more. A4 at 44.1 kHz:
    // 44100 / 440 = 100.23, less 0.5 is 99.73, so 99. The last row sounds note 72 + 12 + 24 + 1 =
    // 109, about 4435 Hz: 4000 / 4435 - 0.5 = 0.40 truncates to 0 and is raised to 1.
    const Case cases[] = {
        { "A4 at 44.1 kHz", 44100.0, 69, 0, 0, false, 99 },
        { "A4 at 48 kHz", 48000.0, 69, 0, 0, false, 108 },
        { "C4 by a pitch offset", 44100.0, 48, 12, 0, false, 168 },
        { "square mode plays note 57 on the delay of 69", 44100.0, 57, 0, 0, true, 99 },
        { "below one sample at 4 kHz: clamped to 1", 4000.0, 72, 24, 100, true, 1 },
    };

    for (const auto& c : cases)
    {
        // A new rig per row starts the write position at 0, so the 256 checked below is exactly
        // this one block. Even at 4 kHz the line has 1200 samples, so it has not wrapped.
        ClassicRig rig (c.rate, 256);
        rig.playOnly (2);
        rig.set ("NoteNumber", static_cast<float> (c.note));
        rig.set ("Pitch2", static_cast<float> (c.pitch));
        rig.set ("Fine2", static_cast<float> (c.fine));
        rig.set ("SquareMode", c.square ? 1.0f : 0.0f);

        auto b = noise (2, 256, 3);
        rig.process (b);
        EXPECT_EQ (rig.get ("DelaySamples"), static_cast<float> (c.delay)) << c.what;
        EXPECT_EQ (rig.processor->stringBank().writePosition (1), 256) << c.what;
        EXPECT_TRUE (allFinite (b, 2)) << c.what;
    }
}

TEST (AudioPathBlock, SquareModeAlternatesTheSignOfEachTrip)
{
    // A negative loop gain: the echo of an impulse comes back inverted after one trip (samples
    // 99-100 at A4's delay) and upright after two, so the string sounds an octave below its delay.
    ClassicRig rig;
    rig.playOnly (1);
    rig.set ("NoteNumber", 57);
    rig.set ("SquareMode", 1);
    rig.set ("Feedback", 0.9f);
    rig.set ("DryGain", -60.0f);

    auto b = impulse (2, 512);
    rig.process (b);

    EXPECT_LT (b.getSample (0, 99), 0.0f);
    EXPECT_LT (b.getSample (0, 100), 0.0f);
    // The loop mixes two neighbouring samples, so the second trip spreads over samples 198 to 200;
    // 199 is its middle.
    EXPECT_GT (b.getSample (0, 199), 0.0f);
    EXPECT_EQ (b.getSample (0, 98), 0.0f);
}

TEST (AudioPathBlock, NoFeedbackGivesExactlyTheDrySignal)
{
    ClassicRig rig;
    for (int n = 1; n <= 7; ++n)
        rig.set (stringParam ("Enabled", n), 1);
    // Feedback 0 makes the loop gain exactly 0: each string stores its input unchanged and adds 0
    // to the output. The raised WetGain would make any input leaking into the wet sum show.
    rig.set ("Feedback", 0.0f);
    rig.set ("WetGain", 12.0f);

    const auto in = noise (2, 512, 11);
    auto out = in;
    rig.process (out);

    EXPECT_TRUE (identical (out, in, 2));

    // The strings still take in the input.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (lineOf (rig.processor->stringBank(), 0).getSample (1, i), in.getSample (1, i)) << i;
}

TEST (AudioPathBlock, DryAtMinusSixtyLeavesTheWetSumAlone)
{
    ClassicRig rig;
    rig.playOnly (1);
    rig.set ("NoteNumber", 69);
    // -60 dB gives a factor of exactly 0, not 0.001, which is why the samples before the first
    // trip can be compared with 0.0f.
    rig.set ("DryGain", -60.0f);

    auto in = noise (2, 512, 5, 0.5f);
    rig.process (in);

    // Before the first trip round the loop (99 samples) the strings add nothing and the dry
    // signal is gone entirely; after it the wet sum sounds.
    for (int i = 0; i < 99; ++i)
        ASSERT_EQ (in.getSample (0, i), 0.0f) << i;
    EXPECT_GT (in.getMagnitude (0, 99, 400), 0.01f);
}

TEST (AudioPathBlock, WetAtMinusSixtyKeepsTheStringsRingingUnheard)
{
    ClassicRig muted;
    ClassicRig heard;
    for (auto* rig : { &muted, &heard })
    {
        rig->playOnly (3);
        rig->set ("Feedback", 0.98f);
    }
    // WetGain acts after the loop, so the two rigs' delay lines keep filling with the same values
    // although only one is heard.
    muted.set ("WetGain", -60.0f);

    for (int block = 0; block < 3; ++block)
    {
        const auto in = block == 0 ? noise (2, 512, 9) : silence (2, 512);
        auto a = in;
        auto b = in;
        muted.process (a);
        heard.process (b);
        EXPECT_TRUE (identical (a, in, 2)) << "block " << block;
    }

    // Raised again, the muted string is heard exactly as the one that was audible all along.
    muted.set ("WetGain", -15.0f);
    // Exact agreement needs equal wet levels: the other rig was left at its default, which the -15
    // dB has to match. Silent input leaves only the ring to compare.
    auto a = silence (2, 512);
    auto b = silence (2, 512);
    muted.process (a);
    heard.process (b);
    EXPECT_GT (peak (a, 2), 0.001f);
    EXPECT_TRUE (identical (a, b, 2));
}

TEST (AudioPathBlock, StringSwitchedOffAndOnResumesItsRing)
{
    ClassicRig paused;
    ClassicRig straight;
    for (auto* rig : { &paused, &straight })
    {
        rig->playOnly (5);
        rig->set ("Feedback", 0.97f);
    }

    // 300 samples leave the write position in the middle of the line, so a pause that reset it to
    // 0 would be noticed.
    auto a = noise (2, 300, 4);
    auto b = a;
    paused.process (a);
    straight.process (b);

    const auto lineBefore = lineOf (paused.processor->stringBank(), 4);
    const int positionBefore = paused.processor->stringBank().writePosition (4);

    paused.set ("Enabled5", 0);
    // Only the paused rig runs through this gap. Its line and write position stand still, so the
    // 1024 samples do not count for the string, and its next block must equal the one the other
    // rig plays straight after the noise.
    for (int block = 0; block < 2; ++block)
    {
        auto gap = silence (2, 512);
        paused.process (gap);
        EXPECT_EQ (peak (gap, 2), 0.0f);
    }

    EXPECT_EQ (paused.processor->stringBank().writePosition (4), positionBefore);
    EXPECT_TRUE (identical (lineOf (paused.processor->stringBank(), 4), lineBefore, 2));

    paused.set ("Enabled5", 1);
    auto resumed = silence (2, 512);
    auto continued = silence (2, 512);
    paused.process (resumed);
    straight.process (continued);
    EXPECT_GT (peak (resumed, 2), 0.001f);
    EXPECT_TRUE (identical (resumed, continued, 2));
}

TEST (AudioPathBlock, MonoLayoutUsesTheLeftPanFactor)
{
    // In mono a string at pan -1 adds 2 s, at pan +1 only s: exactly twice as loud.
    ClassicRig left (44100.0, 256, 1);
    ClassicRig right (44100.0, 256, 1);
    for (auto* rig : { &left, &right })
    {
        rig->playOnly (1);
        rig->set ("NoteNumber", 69);
        rig->set ("DryGain", -60.0f);
    }
    left.set ("Pan1", -1.0f);
    right.set ("Pan1", 1.0f);

    auto a = noise (1, 256, 8);
    auto b = a;
    left.process (a);
    right.process (b);

    // Two silent buffers would also satisfy the factor of two. The 99-sample delay lets the string
    // sound within this single block.
    ASSERT_GT (peak (b, 1), 0.001f);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (a.getSample (0, i), 2.0f * b.getSample (0, i)) << i;

    // The second channel of the delay line stays silent.
    EXPECT_EQ (lineOf (left.processor->stringBank(), 0).getMagnitude (1, 0, 13230), 0.0f);
}

TEST (AudioPathBlock, EmptyBlockStillTunesAndAdvancesNothing)
{
    ClassicRig rig;
    rig.playOnly (6);
    rig.set ("NoteNumber", 60);

    // Tuning does not depend on there being samples: note 60 is 261.63 Hz, and 44100 / 261.63 -
    // 0.5 = 168.06 is published as 168.
    juce::AudioBuffer<float> empty (2, 0);
    rig.process (empty);

    EXPECT_EQ (rig.get ("DelaySamples"), 168.0f);
    EXPECT_EQ (rig.processor->stringBank().writePosition (5), 0);
}

TEST (AudioPathBlock, UnpreparedProcessorPassesTheDrySignalOnly)
{
    // A host that skips prepareToPlay gets the dry path and no strings, not a crash.
    OrlindelAudioProcessor processor;
    // Built directly because a Rig prepares its processor in the constructor. String 1 is on, so
    // the missing wet sound is not just a string switched off.
    processor.apvts.getParameter ("Enabled1")->setValueNotifyingHost (1.0f);
    processor.apvts.getParameter ("DryGain")->setValueNotifyingHost (processor.apvts.getParameter ("DryGain")->convertTo0to1 (-6.0f));

    const auto in = noise (2, 128, 2);
    auto out = in;
    juce::MidiBuffer midi;
    processor.processBlock (out, midi);

    const float dry = juce::Decibels::decibelsToGain (-6.0f, -60.0f);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (out.getSample (0, i), dry * in.getSample (0, i)) << i;
    // No string was tuned, so DelaySamples still has the value it held before the block.
    EXPECT_EQ (processor.apvts.getRawParameterValue ("DelaySamples")->load(), 200.0f);
}
