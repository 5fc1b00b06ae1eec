// The strings' live state and the chord capture, in-process: what the audio thread hands over,
// what a take sees, what the capture stores, and that none of it costs processBlock an allocation.
#include "AllocationCounter.h"
#include "AudioPathFixture.h"

#include <atomic>
#include <thread>

using namespace audiopathtest;

namespace
{
juce::MidiBuffer events (const std::vector<juce::MidiMessage>& messages)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& m : messages)
        midi.addEvent (m, position++);
    return midi;
}

juce::MidiMessage captureController (int value = 127)
{
    return juce::MidiMessage::controllerEvent (1, virelune::state::ChordCapture::triggerController, value);
}

std::vector<int> notesOf (const virelune::midi::NoteSet& set)
{
    std::vector<int> notes;
    for (int n = 0; n < 128; ++n)
        if (set.contains (n))
            notes.push_back (n);
    return notes;
}

/** Runs the message loop briefly: the capture's timer carries a noted request out. */
void runMessageLoop (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

std::vector<int> shownNotes (Rig& rig)
{
    std::vector<int> notes;
    const auto root = static_cast<int> (rig.get ("NoteNumber"));
    for (int n = 1; n <= 7; ++n)
        if (rig.get (stringParam ("Enabled", n)) != 0.0f)
            notes.push_back (root + static_cast<int> (rig.get (stringParam ("Pitch", n))));
    return notes;
}
} // namespace

TEST (LiveStrings, ATakeCoversTheBlocksSinceTheLastAndStartsAgain)
{
    ClassicRig rig (48000.0, 256);
    rig.playOnly (2);
    rig.set ("DryGain", -60.0f);
    auto& live = rig.processor->liveStrings;
    auto loud = noise (2, 256, 4);
    juce::AudioBuffer<float> quiet (2, 256);

    // Unwatched (no editor open), the strings are not measured at all.
    rig.process (loud);
    for (const auto& s : live.take().strings)
        EXPECT_FALSE (s.sounding || s.level != 0.0f || s.frequency != 0.0) << "measured with no editor watching";

    live.watch();
    live.take();
    rig.process (loud);

    for (int i = 0; i < 3; ++i)
    {
        quiet.clear();
        rig.process (quiet);
    }

    // The loud block's share is in the take, though later blocks were quieter.
    const auto first = live.take();
    const auto& s2 = first.strings[1];
    EXPECT_TRUE (s2.sounding);
    EXPECT_GT (s2.level, 0.01f);
    EXPECT_GT (s2.frequency, 0.0);

    for (int other : { 0, 2, 3, 4, 5, 6 })
    {
        EXPECT_FALSE (first.strings[static_cast<size_t> (other)].sounding);
        EXPECT_EQ (first.strings[static_cast<size_t> (other)].level, 0.0f);
        EXPECT_EQ (first.strings[static_cast<size_t> (other)].frequency, 0.0) << "string " << other + 1 << " has no pitch when off";
    }

    // No block since: nothing sounds, nothing has a pitch.
    const auto idle = live.take();
    EXPECT_FALSE (idle.strings[1].sounding);
    EXPECT_EQ (idle.strings[1].level, 0.0f);
    EXPECT_EQ (idle.strings[1].frequency, 0.0);

    // Blocks of silence after the ring died away: the string plays, with its pitch, but is not heard.
    rig.set ("Feedback", 0.0f);
    for (int i = 0; i < 20; ++i)
    {
        quiet.clear();
        rig.process (quiet);
    }
    live.take();
    quiet.clear();
    rig.process (quiet);
    const auto silent = live.take();
    EXPECT_FALSE (silent.strings[1].sounding);
    EXPECT_LT (silent.strings[1].level, virelune::editor::LiveStrings::soundingLevel);
    EXPECT_GT (silent.strings[1].frequency, 0.0);

    // Once the last of two watchers has gone, measuring stops again.
    live.watch();
    live.unwatch();
    rig.process (loud);
    EXPECT_GT (live.take().strings[1].frequency, 0.0) << "one watcher is left";
    live.unwatch();
    rig.process (loud);
    EXPECT_EQ (live.take().strings[1].frequency, 0.0) << "no watcher is left";
}

TEST (LiveStrings, ThePitchIsTheOneTheDelayInUseGives)
{
    struct Case
    {
        double rate;
        float note, pitch, fine;
        bool square;
    };

    for (const auto& c : { Case { 48000.0, 60, 7, 30, false }, Case { 44100.0, 33, -5, -80, false }, Case { 96000.0, 72, 24, 99, true } })
    {
        ClassicRig rig (c.rate, 512);
        rig.playOnly (1);
        rig.set ("NoteNumber", c.note);
        rig.set ("Pitch1", c.pitch);
        rig.set ("Fine1", c.fine);
        rig.set ("SquareMode", c.square ? 1.0f : 0.0f);
        rig.processor->liveStrings.watch();

        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        rig.process (block);

        // DelaySamples holds the delay string 1 runs with; at the default colour the loop
        // filter adds half a sample, and square mode sounds an octave below.
        const double delay = rig.get ("DelaySamples");
        const double expected = c.rate / (delay + 0.5) / (c.square ? 2.0 : 1.0);
        const auto state = rig.processor->liveStrings.take();
        EXPECT_NEAR (state.strings[0].frequency, expected, 1.0e-9 * expected) << "note " << c.note;

        // Within a semitone of the note asked for (the whole-sample delay rounds the pitch).
        const double asked = 440.0 * std::pow (2.0, (c.note + c.pitch + c.fine / 100.0 - 69.0) / 12.0);
        EXPECT_LT (std::abs (12.0 * std::log2 (state.strings[0].frequency / asked)), 1.0);
    }
}

TEST (LiveStrings, EachStringCarriesTheTuningsPitchOfItsKey)
{
    // Refined in Just on D: string 1 on F#3 (D's major third) sounds 5:4 above D and its target
    // is that pitch, so the readout against the tuning shows Fine alone.
    Rig rig (48000.0, 512);
    rig.playOnly (1);
    auto* engine = rig.processor->apvts.getParameter ("Engine");
    engine->setValueNotifyingHost (engine->getValueForText ("Refined"));
    auto* tuning = rig.processor->apvts.getParameter ("Tuning");
    tuning->setValueNotifyingHost (tuning->getValueForText ("Just"));
    rig.set ("NoteNumber", 50);
    rig.set ("Pitch1", 4);
    rig.set ("Fine1", -3);
    rig.processor->liveStrings.watch();

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    rig.process (block);

    const auto state = rig.processor->liveStrings.take();
    const double pure = 440.0 * std::pow (2.0, (50.0 - 69.0) / 12.0) * 5.0 / 4.0;
    EXPECT_NEAR (state.strings[0].target, pure, 1.0e-9 * pure);
    EXPECT_NEAR (1200.0 * std::log2 (state.strings[0].frequency / state.strings[0].target), -3.0, 0.01);
    EXPECT_EQ (state.strings[1].target, 0.0); // not playing
}

TEST (LiveStrings, HeldNotesAreTheKeyboardsInChordModeAndTheStringsInMidiMode)
{
    ClassicRig rig (48000.0, 256);
    auto& live = rig.processor->liveStrings;
    juce::AudioBuffer<float> block (2, 256);

    // Chord mode: the keyboard is followed, the strings' held notes are not touched.
    auto on = events ({ juce::MidiMessage::noteOn (1, 60, 0.5f), juce::MidiMessage::noteOn (2, 7, 0.5f), juce::MidiMessage::noteOn (1, 100, 0.5f) });
    block.clear();
    rig.process (block, on);
    EXPECT_EQ (notesOf (live.take().heldNotes), (std::vector<int> { 7, 60, 100 }));
    EXPECT_EQ (notesOf (live.heldOnKeyboard()), (std::vector<int> { 7, 60, 100 }));
    EXPECT_TRUE (rig.processor->stringBank().heldNotes().empty()) << "chord mode leaves MIDI mode's notes alone";

    // MIDI mode: what the strings take (12..95 only), while the keyboard keeps everything.
    rig.set ("MidiMode", 1.0f);
    auto more = events ({ juce::MidiMessage::noteOn (1, 48, 0.5f), juce::MidiMessage::noteOn (1, 96, 0.5f) });
    block.clear();
    rig.process (block, more);
    const auto midi = live.take();
    EXPECT_TRUE (midi.midiMode);
    EXPECT_EQ (notesOf (midi.heldNotes), (std::vector<int> { 48 }));
    EXPECT_EQ (notesOf (live.heldOnKeyboard()), (std::vector<int> { 7, 48, 60, 96, 100 }));

    auto allOff = events ({ juce::MidiMessage::allNotesOff (1) });
    block.clear();
    rig.process (block, allOff);
    EXPECT_TRUE (live.heldOnKeyboard().empty());
}

TEST (LiveStrings, ThePedalAndTheNotesItAloneHolds)
{
    // MIDI mode on the Refined strings: keys held are held notes, keys let go under the pedal
    // are the pedal's, until it lifts; struck again, a note is the key's again.
    Rig rig (48000.0, 256);
    rig.set ("MidiMode", 1.0f);
    rig.set ("Engine", 1.0f);
    auto& live = rig.processor->liveStrings;
    juce::AudioBuffer<float> block (2, 256);

    const auto play = [&] (std::vector<juce::MidiMessage> messages) {
        auto midi = events (messages);
        block.clear();
        rig.process (block, midi);
        return live.take();
    };

    auto s = play ({ juce::MidiMessage::controllerEvent (1, 64, 127), juce::MidiMessage::noteOn (1, 60, 0.5f),
                     juce::MidiMessage::noteOn (1, 64, 0.5f), juce::MidiMessage::noteOff (1, 60) });
    EXPECT_TRUE (s.pedalDown);
    EXPECT_EQ (notesOf (s.heldNotes), (std::vector<int> { 64 }));
    EXPECT_EQ (notesOf (s.pedalHeld), (std::vector<int> { 60 }));

    s = play ({ juce::MidiMessage::noteOn (1, 60, 0.5f) });
    EXPECT_EQ (notesOf (s.heldNotes), (std::vector<int> { 60, 64 }));
    EXPECT_TRUE (s.pedalHeld.empty());

    s = play ({ juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::noteOff (1, 64), juce::MidiMessage::controllerEvent (1, 64, 0) });
    EXPECT_FALSE (s.pedalDown);
    EXPECT_TRUE (s.heldNotes.empty());
    EXPECT_TRUE (s.pedalHeld.empty());

    // Outside MIDI mode the pedal holds nothing.
    rig.set ("MidiMode", 0.0f);
    s = play ({ juce::MidiMessage::controllerEvent (1, 64, 127), juce::MidiMessage::noteOn (1, 62, 0.5f), juce::MidiMessage::noteOff (1, 62) });
    EXPECT_TRUE (s.pedalHeld.empty());
}

TEST (ChordCapture, StoresIntoTheShownSlotOrWritesAnotherOneWithoutTouchingTheParameters)
{
    ClassicRig rig (48000.0, 256);
    auto& p = *rig.processor;
    juce::AudioBuffer<float> block (2, 256);

    rig.set ("Pan3", -0.5f);
    rig.set ("Fine3", 40.0f);
    rig.set ("Enabled6", 1.0f);

    auto held = events ({ juce::MidiMessage::noteOn (1, 64, 0.5f), juce::MidiMessage::noteOn (1, 57, 0.5f), juce::MidiMessage::noteOn (1, 60, 0.5f) });
    block.clear();
    rig.process (block, held);

    // Slot 1 is on show: the parameters take the chord and the slot takes the parameters.
    const auto shown = p.chordCapture.capture (1, p.liveStrings.heldOnKeyboard());
    EXPECT_EQ (shown.slot, 1);
    EXPECT_EQ (shownNotes (rig), (std::vector<int> { 57, 60, 64 }));
    EXPECT_EQ (rig.get ("Fine3"), 0.0f);
    EXPECT_FLOAT_EQ (rig.get ("Pan3"), -0.5f);
    EXPECT_EQ (rig.get ("Enabled6"), 0.0f);
    const auto slot1 = p.chordStates.getChildWithName ("Chord1");
    EXPECT_EQ (slot1["NoteNumber"], juce::var (57));
    EXPECT_EQ (slot1["Pitch3"], juce::var (7));
    EXPECT_EQ (slot1["Enabled3"], juce::var (true));
    EXPECT_EQ (slot1["Enabled6"], juce::var (false));

    // Slot 4 is not on show: written as a store writes it, the parameters stay.
    auto other = events ({ juce::MidiMessage::noteOff (1, 57), juce::MidiMessage::noteOn (1, 50, 0.5f) });
    block.clear();
    rig.process (block, other);
    const auto written = p.chordCapture.capture (4, p.liveStrings.heldOnKeyboard());
    EXPECT_EQ (written.slot, 4);
    EXPECT_EQ (shownNotes (rig), (std::vector<int> { 57, 60, 64 }));
    const auto slot4 = p.chordStates.getChildWithName ("Chord4");
    EXPECT_EQ (slot4["NoteNumber"], juce::var (50));
    EXPECT_EQ (slot4["Pitch2"], juce::var (10));
    EXPECT_EQ (slot4["Pitch3"], juce::var (14));
    EXPECT_EQ (slot4["Fine2"], juce::var (0));
    EXPECT_EQ (slot4["Enabled4"], juce::var (false));

    // Both ways of storing write the types a store writes: switches as bool, whole numbers as
    // int, pan and gain as double (a saved block holds them so). Slot 1 was stored whole; slot 4
    // got the base note, every switch and the captured strings' pitch and fine.
    auto expectStoredTypes = [] (const juce::ValueTree& slot, const juce::StringArray& names) {
        for (const auto& name : names)
        {
            const auto& value = slot[juce::Identifier (name)];

            if (name.startsWith ("Enabled"))
                EXPECT_TRUE (value.isBool()) << slot.getType().toString() << " " << name;
            else if (name.startsWith ("Pan") || name.startsWith ("IndividualGain"))
                EXPECT_TRUE (value.isDouble()) << slot.getType().toString() << " " << name;
            else
                EXPECT_TRUE (value.isInt()) << slot.getType().toString() << " " << name;
        }
    };

    juce::StringArray everyName, captured { "NoteNumber", "Pitch1", "Fine1", "Pitch2", "Fine2", "Pitch3", "Fine3" };

    for (int i = 0; i < slot1.getNumProperties(); ++i)
        everyName.add (slot1.getPropertyName (i).toString());

    for (int n = 1; n <= 7; ++n)
        captured.add ("Enabled" + juce::String (n));

    EXPECT_EQ (everyName.size(), 36);
    expectStoredTypes (slot1, everyName);
    expectStoredTypes (slot4, captured);

    rig.set ("Chord", 4.0f);
    EXPECT_EQ (shownNotes (rig), (std::vector<int> { 50, 60, 64 }));

    // Nothing held: nothing stored anywhere.
    const auto before = p.chordStates.createCopy();
    const auto empty = p.chordCapture.capture (4, {});
    EXPECT_EQ (empty.chord.count, 0);
    EXPECT_EQ (empty.slot, 0);
    EXPECT_TRUE (p.chordStates.isEquivalentTo (before));

    // Slots out of 1..8 are never written (9 belongs to MIDI mode).
    for (int slot : { 0, 9, -1 })
    {
        EXPECT_EQ (p.chordCapture.capture (slot, p.liveStrings.heldOnKeyboard()).slot, 0);
        EXPECT_TRUE (p.chordStates.isEquivalentTo (before));
    }
}

TEST (ChordCapture, TheTriggersAreTheKeySwitchAndController102)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        bool triggers;
    };

    for (const auto& c : { Case { { 0x90, 0, 1 }, true }, Case { { 0x9f, 0, 127 }, true }, Case { { 0x90, 0, 0 }, false },
                           Case { { 0x80, 0, 64 }, false }, Case { { 0x90, 1, 100 }, false }, Case { { 0x90, 12, 100 }, false },
                           Case { { 0xb0, 102, 64 }, true }, Case { { 0xbc, 102, 127 }, true }, Case { { 0xb0, 102, 63 }, false },
                           Case { { 0xb0, 101, 127 }, false }, Case { { 0xb0, 64, 127 }, false }, Case { { 0xa0, 0, 100 }, false },
                           Case { { 0x90, 0 }, false }, Case { { 0xb0, 102 }, false } })
        EXPECT_EQ (virelune::state::ChordCapture::isTrigger (c.bytes.data(), static_cast<int> (c.bytes.size())), c.triggers)
            << std::hex << int (c.bytes[0]) << " " << std::dec << int (c.bytes[1]);
}

TEST (ChordCapture, ATriggerCapturesTheNotesHeldWhenItCame)
{
    for (const auto& trigger : { juce::MidiMessage::noteOn (3, virelune::state::ChordCapture::triggerNote, 0.5f), captureController (64) })
    {
        ClassicRig rig (48000.0, 256);
        juce::AudioBuffer<float> block (2, 256);
        rig.set ("Chord", 2.0f);

        // Within one block: 62 and 67 held at the trigger, 70 only after it, 62 released after it.
        auto midi = events ({ juce::MidiMessage::noteOn (1, 62, 0.5f), juce::MidiMessage::noteOn (1, 67, 0.5f), trigger,
                              juce::MidiMessage::noteOn (1, 70, 0.5f), juce::MidiMessage::noteOff (1, 62) });
        block.clear();
        rig.process (block, midi);
        EXPECT_EQ (shownNotes (rig), (std::vector<int> {})) << "nothing before the message thread runs";
        EXPECT_EQ (notesOf (rig.processor->liveStrings.heldOnKeyboard()), (std::vector<int> { 67, 70 })) << "the key switch is no held note";

        runMessageLoop (200);
        EXPECT_EQ (shownNotes (rig), (std::vector<int> { 62, 67 })) << trigger.getDescription();
        EXPECT_EQ (rig.get ("NoteNumber"), 62.0f);
    }
}

TEST (AudioPathRealtime, MetersKeyboardAndCaptureAllocateNothingWhileTheEditorSideReads)
{
    ClassicRig rig (48000.0, 256);
    for (int n = 1; n <= 7; ++n)
        rig.set (stringParam ("Enabled", n), 1.0f);

    std::vector<juce::MidiBuffer> midi;
    for (int block = 0; block < 6; ++block)
    {
        std::vector<juce::MidiMessage> m;
        for (int i = 0; i < 40; ++i)
            m.push_back (juce::MidiMessage::noteOn (1 + i % 16, (block * 17 + i * 7) % 128, 0.5f));
        m.push_back (captureController());
        for (int i = 0; i < 20; ++i)
            m.push_back (juce::MidiMessage::noteOff (1, (block * 13 + i * 5) % 128));
        midi.push_back (events (m));
    }

    auto audio = noise (2, 256, 9);
    auto longer = noise (2, 5000, 10);
    rig.processor->liveStrings.watch(); // the meters run

    // The message side reads all the while, as the editor's timer does.
    std::atomic<bool> stop { false };
    std::atomic<int> takes { 0 };
    std::thread reader ([&] {
        do
        {
            const auto s = rig.processor->liveStrings.take();
            juce::ignoreUnused (s, rig.processor->liveStrings.heldOnKeyboard());
            ++takes;
        } while (! stop.load());
    });

    // The reads must overlap the blocks: the processing starts once the reader has begun.
    while (takes.load() == 0)
        std::this_thread::yield();

    for (auto& m : midi)
        rig.process (audio, m);

    size_t counted = 0;
    for (int round = 0; round < 6; ++round)
    {
        rig.set ("MidiMode", static_cast<float> (round % 2));
        for (auto& m : midi)
        {
            allocations::Scope scope;
            rig.process (round % 3 == 2 ? longer : audio, m);
            counted += scope.count();
        }
    }

    stop = true;
    reader.join();
    EXPECT_EQ (counted, 0u);
    EXPECT_GT (takes.load(), 0);
}
