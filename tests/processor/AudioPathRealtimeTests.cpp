// processBlock in steady state allocates nothing, in chord mode and in MIDI mode with a full
// MIDI buffer, also when the host sends longer blocks than it announced.
#include "AllocationCounter.h"
#include "AudioPathFixture.h"

using namespace audiopathtest;

namespace
{
/** 128 note events plus long system-exclusive messages: note-ons over the whole window (so the
    held list fills up and sorts) and note-offs for half of them, then the rest again. */
juce::MidiBuffer busyMidi (int block)
{
    juce::MidiBuffer midi;
    std::vector<juce::uint8> sysex (2000, 0x22);
    sysex.front() = 0xf0;
    sysex.back() = 0xf7;

    for (int i = 0; i < 64; ++i)
    {
        const int note = 12 + (i * 37 + block * 11) % 84;
        midi.addEvent (juce::MidiMessage::noteOn (1 + i % 16, note, static_cast<juce::uint8> (1 + i)), i);
        midi.addEvent (juce::MidiMessage::noteOff (1 + (i + 3) % 16, 12 + (i * 53 + block * 5) % 84), i);

        if (i % 16 == 0)
            midi.addEvent (sysex.data(), static_cast<int> (sysex.size()), i);

        // The wheel, pressure and the pedal on the master and member channels.
        if (i % 8 == 0)
        {
            midi.addEvent (juce::MidiMessage::pitchWheel (1 + i % 3, (i * 997 + block * 131) % 16384), i);
            midi.addEvent (juce::MidiMessage::channelPressureChange (2 + i % 3, (i * 13) % 128), i);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, (i / 8 + block) % 2 == 0 ? 127 : 0), i);
        }
    }

    return midi;
}
} // namespace

TEST (AudioPathRealtime, CounterSeesHeapAllocations)
{
    // The counter itself must work, or the tests below could never fail.
    allocations::Scope scope;
    juce::AudioBuffer<float> b (2, 1000);
    std::vector<int> v (10);
    EXPECT_GE (scope.count(), 2u);
}

TEST (AudioPathRealtime, ChordModeAllocatesNothingAfterWarmUp)
{
    ClassicRig rig (48000.0, 256);
    for (int n = 1; n <= 7; ++n)
    {
        rig.set (stringParam ("Enabled", n), 1);
        rig.set (stringParam ("Pitch", n), static_cast<float> (n * 3 - 10));
        rig.set (stringParam ("Pan", n), static_cast<float> (n - 4) / 3.0f);
    }

    // Blocks as announced, shorter, empty and longer than announced (processed in runs).
    std::vector<juce::AudioBuffer<float>> blocks;
    for (int length : { 256, 100, 0, 1000, 5000, 256 })
        blocks.push_back (noise (2, length, static_cast<unsigned> (length)));

    juce::MidiBuffer midi = busyMidi (0); // not read in chord mode, but there
    for (auto& b : blocks)
        rig.process (b, midi);

    // Parameter changes between blocks (made here, outside the count, as the message thread would).
    size_t counted = 0;
    for (int round = 0; round < 3; ++round)
        for (auto& b : blocks)
        {
            rig.set ("SquareMode", static_cast<float> (round % 2));
            rig.set ("Pitch4", static_cast<float> (round));
            allocations::Scope scope;
            rig.process (b, midi);
            counted += scope.count();
        }

    EXPECT_EQ (counted, 0u);
}

TEST (AudioPathRealtime, MidiModeWithFullBuffersAllocatesNothing)
{
    // Both engines: Classic takes the events at the block's start, Refined plays them as an
    // instrument at their samples (velocity, glide and the wheel moving), in Feedback and
    // Seconds mode, its strings on their own and coupled at the bridge (more of them sounding
    // than the bridge takes, with the releases).
    for (const float engine : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (engine == 0.0f ? "Classic" : "Refined");
        Rig rig (44100.0, 512);
        rig.set ("MidiMode", 1);
        rig.set ("Engine", engine);
        rig.set ("Velocity", 0.7f);
        rig.set ("Glide", 0.1f);

        std::vector<juce::MidiBuffer> midi;
        for (int block = 0; block < 8; ++block)
        {
            midi.push_back (busyMidi (block));
            ASSERT_GE (midi.back().getNumEvents(), 128);
        }

        auto audio = noise (2, 512, 1);
        auto longer = noise (2, 3000, 2);

        for (auto& m : midi)
            rig.process (audio, m);

        size_t counted = 0;
        size_t mostHeld = 0;
        for (int round = 0; round < 4; ++round)
        {
            // Between rounds, outside the count, as the message thread would.
            rig.set ("DecayMode", static_cast<float> (round % 2));
            rig.set ("Decay", round == 3 ? 60.0f : 0.5f);
            rig.set ("Coupling", round < 2 ? 0.0f : 0.5f * static_cast<float> (round - 1));
            allocations::Scope scope;

            for (auto& m : midi)
            {
                rig.process (round % 2 == 0 ? audio : longer, m);
                mostHeld = std::max (mostHeld, rig.processor->stringBank().heldNotes().size());
            }

            counted += scope.count();
        }

        EXPECT_EQ (counted, 0u);
        EXPECT_GT (mostHeld, 7u) << "the fixture should hold more notes than there are strings";
    }
}

TEST (AudioPathRealtime, RefinedCoupledLimitedInSecondsAllocatesNothing)
{
    // The Refined engine's paths: Seconds mode, the strings coupled at the bridge (side by side
    // and, while a string starts, releases or retunes, one sample at a time), the limiter
    // limiting, and switches of all of them between blocks.
    Rig rig (48000.0, 256);
    rig.set ("Engine", 1);
    rig.set ("WetGain", 12);
    rig.set ("Feedback", 1);
    for (int n = 1; n <= 7; ++n)
    {
        rig.set (stringParam ("Enabled", n), 1);
        rig.set (stringParam ("Pitch", n), static_cast<float> (n * 3 - 10));
    }

    std::vector<juce::AudioBuffer<float>> blocks;
    for (int length : { 256, 100, 0, 1000, 5000, 256 })
        blocks.push_back (noise (2, length, static_cast<unsigned> (length + 7), 0.9f));

    juce::MidiBuffer midi;
    for (auto& b : blocks)
        rig.process (b, midi);

    size_t counted = 0;
    for (int round = 0; round < 4; ++round)
        for (auto& b : blocks)
        {
            rig.set ("DecayMode", static_cast<float> (round % 2));
            rig.set ("Decay", 0.5f + 20.0f * static_cast<float> (round));
            rig.set ("Coupling", round == 2 ? 0.0f : 0.3f * static_cast<float> (round + 1));
            rig.set ("Limiter", static_cast<float> (round != 1));
            rig.set ("Pitch4", static_cast<float> (round));
            rig.set ("Pan2", 0.2f * static_cast<float> (round) - 0.3f);
            rig.set (stringParam ("Enabled", 6), static_cast<float> (round % 2));
            allocations::Scope scope;
            rig.process (b, midi);
            counted += scope.count();
        }

    EXPECT_EQ (counted, 0u);
}

TEST (AudioPathRealtime, TunedRefinedStringsAllocateNothingAlsoWhenAScaleArrives)
{
    Rig rig (48000.0, 256);
    auto& processor = *rig.processor;
    auto* engine = processor.apvts.getParameter ("Engine");
    engine->setValueNotifyingHost (engine->getValueForText ("Refined"));
    // Tuned strings also in Seconds mode and coupled at the bridge.
    rig.set ("DecayMode", 1);
    rig.set ("Coupling", 0.5f);

    for (int n = 1; n <= 7; ++n)
    {
        rig.set (stringParam ("Enabled", n), 1);
        rig.set (stringParam ("Pitch", n), static_cast<float> (n * 3 - 10));
    }

    virelune::tuning::ScalaTuning first, second;
    ASSERT_FALSE (readScalaTuning ("five", "five\n5\n200.\n400.\n700.\n900.\n2/1\n", "", first).refused());
    ASSERT_FALSE (readScalaTuning ("gaps", "five\n5\n200.\n400.\n700.\n900.\n2/1\n", "5\n0\n127\n60\n60\n250\n5\n0\nx\n2\n3\n4\n", second).refused());

    auto audio = noise (2, 256, 3);
    juce::MidiBuffer midi;
    auto* tuning = processor.apvts.getParameter ("Tuning");

    for (int i = 0; i < 8; ++i)
        rig.process (audio, midi);

    // Each tuning in turn, a new scale published between blocks (outside the count, as the
    // message thread would), and the blocks that take it.
    size_t counted = 0;
    for (int round = 0; round < 3; ++round)
        for (const char* name : { "Just", "Pythagorean", "Meantone", "Scala", "Equal" })
        {
            tuning->setValueNotifyingHost (tuning->getValueForText (name));
            processor.tuning.set (round % 2 == 0 ? first : second);
            rig.set ("NoteNumber", static_cast<float> (40 + round * 5));
            allocations::Scope scope;

            for (int i = 0; i < 3; ++i)
                rig.process (audio, midi);

            counted += scope.count();
        }

    // MIDI mode: the rings under each tuning, with notes, the wheel and the pedal in the blocks.
    rig.set ("MidiMode", 1);
    std::vector<juce::MidiBuffer> keys;
    for (int block = 0; block < 4; ++block)
        keys.push_back (busyMidi (block));
    for (auto& m : keys)
        rig.process (audio, m);

    for (int round = 0; round < 2; ++round)
        for (const char* name : { "Just", "Pythagorean", "Meantone", "Scala", "Equal" })
        {
            tuning->setValueNotifyingHost (tuning->getValueForText (name));
            processor.tuning.set (round % 2 == 0 ? second : first);
            allocations::Scope scope;

            for (auto& m : keys)
                rig.process (audio, m);

            counted += scope.count();
        }

    EXPECT_EQ (counted, 0u);
}
