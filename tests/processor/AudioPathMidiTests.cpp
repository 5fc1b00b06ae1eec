// MIDI mode: held notes retune the strings, lowest note on string 1.
#include "AudioPathFixture.h"

#include "dsp/StringMath.h"

using namespace audiopathtest;

namespace
{
// Delay a string should publish for the note at 44100 Hz. The rate is fixed here, so the results
// match a rig running at that rate and no other.
int delayOf (int note) { return virelune::dsp::delayForFrequency (44100.0, virelune::dsp::noteFrequency (note, 0, 0)); }

juce::MidiMessage noteOn (int note, int channel = 1, juce::uint8 velocity = 100)
{
    return juce::MidiMessage::noteOn (channel, note, velocity);
}

juce::MidiMessage noteOff (int note, int channel = 1) { return juce::MidiMessage::noteOff (channel, note); }

/** A processor in MIDI mode that records which delays the strings publish in each block. */
struct MidiRig
{
    ClassicRig rig;
    // Built from the rig, so it has to be declared after it: members are constructed in order of
    // declaration and destroyed in reverse.
    DelayRecorder recorder { rig };

    MidiRig() { rig.set ("MidiMode", 1); }

    /** Processes one block with these events; returns the notes the playing strings took, in
        string order, as told by the delays they published. */
    std::vector<int> block (const std::vector<juce::MidiMessage>& events)
    {
        juce::MidiBuffer midi;
        // All events sit at sample 0. MidiBuffer keeps events of equal time in the order they were
        // added, which the arrival order of held notes and an on/off pair in one block depend on.
        for (const auto& e : events)
            midi.addEvent (e, 0);

        auto audio = noise (2, 128, 1, 0.1f);
        // Discards what was recorded before this block, so that the second take() returns the
        // delays of this block alone.
        recorder.take();
        rig.process (audio, midi);
        EXPECT_EQ (midi.getNumEvents(), static_cast<int> (events.size())) << "the MIDI buffer is left as it came";
        return recorder.take();
    }
};

std::vector<int> delaysOf (std::initializer_list<int> notes)
{
    std::vector<int> d;
    for (int n : notes)
        d.push_back (delayOf (n));
    return d;
}
} // namespace

TEST (AudioPathMidi, NotesGoToStringsInAscendingOrder)
{
    struct Block
    {
        std::vector<juce::MidiMessage> events;
        std::vector<int> held;     // heldNotes afterwards, in order of arrival
        std::vector<int> sounding; // the notes of strings 1, 2, ...
    };

    struct Case
    {
        const char* what;
        std::vector<Block> blocks;
    };

    // Each case lists its blocks as events, held notes and sounding notes. For the nine notes,
    // sorting gives 40, 41, 45, 50, 60, 70, 72, 80, 90 and the first seven sound; releasing 41
    // moves the later ones down a string and lets 80 in.
    const std::vector<Case> cases = {
        { "67, 60, 64 then release 64",
          { { { noteOn (67), noteOn (60), noteOn (64) }, { 67, 60, 64 }, { 60, 64, 67 } },
            { { noteOff (64) }, { 67, 60 }, { 60, 67 } } } },
        { "notes 11 and 96 are ignored, so are their note-offs",
          { { { noteOn (60), noteOn (11), noteOn (96) }, { 60 }, { 60 } },
            { { noteOff (11), noteOff (96) }, { 60 }, { 60 } } } },
        { "12 and 95 are the window's edges",
          { { { noteOn (95), noteOn (12) }, { 95, 12 }, { 12, 95 } } } },
        { "a note pressed twice is held once; one note-off releases it",
          { { { noteOn (60), noteOn (60, 2) }, { 60 }, { 60 } },
            { { noteOn (60) }, { 60 }, { 60 } },
            { { noteOff (60) }, {}, {} } } },
        { "velocity 0 releases",
          { { { noteOn (62), noteOn (65) }, { 62, 65 }, { 62, 65 } },
            { { noteOn (62, 1, 0) }, { 65 }, { 65 } } } },
        { "nine notes: the seven lowest sound, the others wait",
          { { { noteOn (80), noteOn (40), noteOn (72), noteOn (50), noteOn (41), noteOn (90), noteOn (60), noteOn (45), noteOn (70) },
              { 80, 40, 72, 50, 41, 90, 60, 45, 70 },
              { 40, 41, 45, 50, 60, 70, 72 } },
            { { noteOff (41) }, { 80, 40, 72, 50, 90, 60, 45, 70 }, { 40, 45, 50, 60, 70, 72, 80 } } } },
        { "channels are not looked at",
          { { { noteOn (60, 3), noteOn (64, 16) }, { 60, 64 }, { 60, 64 } },
            { { noteOff (60, 9) }, { 64 }, { 64 } } } },
        { "note-on and note-off of one note in one block",
          { { { noteOn (55), noteOff (55), noteOn (57) }, { 57 }, { 57 } } } },
        { "other messages change nothing",
          { { { noteOn (60), juce::MidiMessage::controllerEvent (1, 123, 0), juce::MidiMessage::allNotesOff (1),
                juce::MidiMessage::pitchWheel (1, 0), juce::MidiMessage::aftertouchChange (1, 60, 0) },
              { 60 },
              { 60 } } } },
    };

    for (const auto& c : cases)
    {
        // A new rig per case, so no held note leaks into the next one. The blocks within a case
        // share it, because later blocks build on the notes held from earlier ones.
        MidiRig m;
        int index = 0;

        for (const auto& b : c.blocks)
        {
            const auto published = m.block (b.events);
            // Arrival order here and ascending order below: together they show that assigning
            // strings leaves the held list itself unsorted.
            EXPECT_EQ (m.rig.processor->stringBank().heldNotes(), b.held) << c.what << ", block " << index;

            std::vector<int> expected;
            for (int n : b.sounding)
                expected.push_back (delayOf (n));
            // Comparing whole vectors checks the number of playing strings too: after the last
            // release the expected list is empty, so no string may publish a delay.
            EXPECT_EQ (published, expected) << c.what << ", block " << index;
            ++index;
        }
    }
}

TEST (AudioPathMidi, ReleasedTopStringFreezesAndOthersRetune)
{
    MidiRig m;
    m.block ({ noteOn (67), noteOn (60), noteOn (64) });
    // No events, yet 60, 64 and 67 stay held, so the strings run for a second block before the
    // snapshot.
    m.block ({});

    auto& p = *m.rig.processor;
    const auto thirdLine = lineOf (p.stringBank(), 2);
    const int thirdPosition = p.stringBank().writePosition (2);
    // The check below adds 128, the block length used by MidiRig, without wrapping, so this
    // position must still be that far from the end of the ring.
    const int secondPosition = p.stringBank().writePosition (1);

    EXPECT_EQ (m.block ({ noteOff (64) }), delaysOf ({ 60, 67 }));

    // String 2 carries on (now at 67) from its own ring; string 3 stopped where it was.
    EXPECT_EQ (p.stringBank().writePosition (1), secondPosition + 128);
    EXPECT_EQ (p.stringBank().writePosition (2), thirdPosition);
    EXPECT_TRUE (identical (lineOf (p.stringBank(), 2), thirdLine, 2));
    for (size_t i = 3; i < 7; ++i)
        EXPECT_EQ (p.stringBank().writePosition (static_cast<int> (i)), 0) << "string " << i + 1 << " never played";

    EXPECT_EQ (m.rig.get ("DelaySamples"), static_cast<float> (delayOf (67)));
}

TEST (AudioPathMidi, NoNoteHeldLeavesTheDrySignalAndTheReadOut)
{
    MidiRig m;
    m.rig.set ("DryGain", -6.0f);
    // An arbitrary value set beforehand, so that any write to the read-out during the block would
    // show.
    m.rig.set ("DelaySamples", 1234.0f);

    const auto in = noise (2, 256, 3);
    auto out = in;
    juce::MidiBuffer midi;
    m.rig.process (out, midi);

    // The comparison below is exact, so the gain is computed in float. The second argument is the
    // level at which decibelsToGain returns 0; -6 dB gives about 0.501.
    const float dry = juce::Decibels::decibelsToGain (-6.0f, -60.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (out.getSample (ch, i), dry * in.getSample (ch, i));
    EXPECT_EQ (m.rig.get ("DelaySamples"), 1234.0f);
}

TEST (AudioPathMidi, OnSwitchHasNoEffectInMidiMode)
{
    MidiRig m;
    m.rig.set ("On", 0);
    EXPECT_EQ (m.block ({ noteOn (69) }), delaysOf ({ 69 }));
}

TEST (AudioPathMidi, MidiOutsideMidiModeIsNotRead)
{
    MidiRig m;
    m.block ({ noteOn (60), noteOn (64) });

    // Chord mode: the MIDI of these blocks is lost, the held notes stay.
    m.rig.set ("MidiMode", 0);
    // If these were read, 60 would leave the list and 70 would join it; the unchanged list rules
    // out both.
    m.block ({ noteOff (60), noteOn (70) });
    EXPECT_EQ (m.rig.processor->stringBank().heldNotes(), (std::vector<int> { 60, 64 }));

    // Back in MIDI mode the note released meanwhile sounds again.
    m.rig.set ("MidiMode", 1);
    // An empty block is enough: the strings are assigned from the held list, not from new events.
    EXPECT_EQ (m.block ({}), delaysOf ({ 60, 64 }));
}

TEST (AudioPathMidi, ReadOutEndsWithTheHighestPlayingString)
{
    ClassicRig rig;
    DelayRecorder recorder (rig);
    // Chord mode adds each string's pitch to this note: string 3 gets 60 + 12 = 72 and string 5
    // gets 60 - 12 = 48. Delays come in string order, not by pitch, so the read-out ends with 48,
    // from the higher string number although it is the lower note.
    rig.set ("NoteNumber", 60);
    rig.set ("Enabled3", 1);
    rig.set ("Pitch3", 12);
    rig.set ("Enabled5", 1);
    rig.set ("Pitch5", -12);

    auto b = noise (2, 64, 2);
    recorder.take();
    rig.process (b);

    EXPECT_EQ (recorder.take(), (std::vector<int> { delayOf (72), delayOf (48) }));
    EXPECT_EQ (rig.get ("DelaySamples"), static_cast<float> (delayOf (48)));
}
