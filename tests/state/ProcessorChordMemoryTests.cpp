// The chord memory and its reactions to Chord and MidiMode, driven on the message thread.
#include "StateTestSupport.h"

using namespace statetest;

namespace
{
// Drives a whole processor through its parameters and checks what is written into the chordStates
// tree and what comes back out. Each test gets a fresh processor, so it starts on chord 1 with
// default slots. Changing Chord or MidiMode with set triggers a store and a recall, and the
// expectations follow without running the message loop, so both must be finished when set returns.
// Some tests call parameterChanged directly, to deliver a notification that set would convert or
// might not send.
struct ProcessorChordMemory : ::testing::Test
{
    OrlindelAudioProcessor processor;
};
} // namespace

TEST_F (ProcessorChordMemory, NewInstanceHoldsNineSlotsOfDefaultsAsDoubles)
{
    ASSERT_EQ (processor.chordStates.getType().toString(), "ChordStates");
    // An assertion, not an expectation, because the loop below reads children 0 to 8 by index and
    // getChild gives an invalid tree for a missing one.
    ASSERT_EQ (processor.chordStates.getNumChildren(), 9);
    EXPECT_EQ (processor.currentChord, 1);

    const auto ids = chordParameterIDs();

    for (int n = 1; n <= 9; ++n)
    {
        const auto s = processor.chordStates.getChild (n - 1);
        EXPECT_EQ (s.getType().toString(), "Chord" + juce::String (n));
        // With equal counts, the name check at each index proves the order as well: no property
        // can be missing, extra or moved.
        ASSERT_EQ (s.getNumProperties(), ids.size());

        for (int i = 0; i < ids.size(); ++i)
        {
            EXPECT_EQ (s.getPropertyName (i).toString(), ids[i]) << "slot " << n;
            const auto& value = s.getProperty (s.getPropertyName (i));
            // The cast on the next line would also accept an int or bool, so the stored type needs
            // its own check.
            EXPECT_TRUE (value.isDouble()) << ids[i];
            EXPECT_EQ (static_cast<double> (value), ids[i] == "NoteNumber" ? 48.0 : 0.0) << ids[i];
        }
    }
}

TEST_F (ProcessorChordMemory, SwitchingChordStoresTheShownChordAndRecallsTheOther)
{
    set (processor, "Pitch2", 7.0f);
    set (processor, "Enabled2", 1.0f);
    set (processor, "Pan2", -0.25f);
    // Leaving chord 1 must store the three edits before slot 3 is recalled over them, or the
    // return to chord 1 would find defaults.
    set (processor, "Chord", 3.0f);

    EXPECT_EQ (processor.currentChord, 3);
    EXPECT_EQ (raw (processor, "Pitch2"), 0.0f); // slot 3 still holds the defaults
    EXPECT_EQ (raw (processor, "Enabled2"), 0.0f);

    set (processor, "Chord", 1.0f);

    EXPECT_EQ (processor.currentChord, 1);
    EXPECT_EQ (raw (processor, "Pitch2"), 7.0f);
    EXPECT_EQ (raw (processor, "Enabled2"), 1.0f);
    EXPECT_FLOAT_EQ (raw (processor, "Pan2"), -0.25f);

    // Stored slots hold typed values; a slot never stored keeps its doubles.
    const auto one = slot (processor, 1);
    // The type is checked before the number because the cast to int would hide a stored 7.0.
    EXPECT_TRUE (one["Pitch2"].isInt());
    EXPECT_EQ (static_cast<int> (one["Pitch2"]), 7);
    EXPECT_TRUE (one["Enabled2"].isBool());
    EXPECT_TRUE (static_cast<bool> (one["Enabled2"]));
    EXPECT_TRUE (one["NoteNumber"].isInt());
    EXPECT_TRUE (one["Fine2"].isInt());
    EXPECT_TRUE (one["Pan2"].isDouble());
    EXPECT_DOUBLE_EQ (static_cast<double> (one["Pan2"]), static_cast<double> (raw (processor, "Pan2")));
    EXPECT_TRUE (one["IndividualGain2"].isDouble());
    EXPECT_TRUE (slot (processor, 3)["Pitch2"].isInt()); // stored when it was left
    EXPECT_TRUE (slot (processor, 5)["Pitch2"].isDouble());
}

TEST_F (ProcessorChordMemory, MidiModeShowsSlotNineAndStoresItWhenSwitchedOff)
{
    // This writes to the tree only; the parameters go on showing chord 1 until a recall.
    fillSlot (processor, 9);
    // Slot 9 holds 9 - 4 = 5 for Pitch4, so -3 and 5 tell the two chords apart.
    set (processor, "Pitch4", -3.0f);
    // Taken after the edit, so it includes the -3 that must come back when MIDI mode ends.
    const auto chordShown = shownChord (processor);

    set (processor, "MidiMode", 1.0f);
    EXPECT_EQ (shownChord (processor), filledChord (processor, 9));
    EXPECT_EQ (static_cast<int> (slot (processor, 1)["Pitch4"]), -3); // the chord was stored first

    // fillSlot put 10 * 9 + 6 = 96 here, so finding 55 in slot 9 proves the store on leaving MIDI
    // mode.
    set (processor, "Fine6", 55.0f); // edited in MIDI mode
    set (processor, "MidiMode", 0.0f);

    EXPECT_EQ (shownChord (processor), chordShown);
    EXPECT_EQ (static_cast<int> (slot (processor, 9)["Fine6"]), 55);
    EXPECT_EQ (processor.currentChord, 1);
}

TEST_F (ProcessorChordMemory, ChordChangeInMidiModeWritesTheShownValuesIntoTheCurrentChord)
{
    fillSlot (processor, 5);
    fillSlot (processor, 9);
    set (processor, "Chord", 2.0f);
    set (processor, "MidiMode", 1.0f);
    // Taken once MIDI mode is on, so whatever entering it does to slot 9 is already included and
    // only the chord change is measured.
    const auto slotNine = xmlText (slot (processor, 9));

    set (processor, "Chord", 5.0f);

    EXPECT_EQ (processor.currentChord, 5);
    EXPECT_EQ (shownChord (processor), filledChord (processor, 5));
    // Slot 2 held the default before, and slot 5 would have given 10 * 5 + 3 = 53.
    EXPECT_EQ (static_cast<int> (slot (processor, 2)["Fine3"]), 93); // slot 9's Fine3, as shown
    EXPECT_EQ (xmlText (slot (processor, 9)), slotNine);
}

TEST_F (ProcessorChordMemory, RecallLeavesGlobalParametersAlone)
{
    // A slot from a saved state may name parameters that are not part of a chord; recalling it
    // must not touch them (and setting Chord or MidiMode from a recall would start a reaction
    // inside the reaction).
    const std::pair<const char*, float> globals[] = {
        { "Feedback", 0.8f },
        { "WetGain", -3.0f },
        { "DryGain", -9.0f },
        { "Color", 0.75f },
        { "On", 0.0f },
        { "SquareMode", 1.0f },
        { "DelaySamples", 555.0f },
    };

    for (const auto& [paramID, value] : globals)
        set (processor, paramID, value);

    // A ValueTree refers to shared data, so properties set through this copy change the
    // processor's own slot.
    auto three = slot (processor, 3);
    three.setProperty ("Feedback", 0.1, nullptr);
    // Differs from the chord selected below, so a recall that obeyed it would leave currentChord
    // at 5 instead of 3.
    three.setProperty ("Chord", 5, nullptr);
    three.setProperty ("MidiMode", 1, nullptr);
    three.setProperty ("WetGain", 12.0, nullptr);

    set (processor, "Chord", 3.0f);

    EXPECT_EQ (processor.currentChord, 3);
    EXPECT_EQ (raw (processor, "Chord"), 3.0f);
    EXPECT_EQ (raw (processor, "MidiMode"), 0.0f);

    for (const auto& [paramID, value] : globals)
        EXPECT_FLOAT_EQ (raw (processor, paramID), value) << paramID;
}

TEST_F (ProcessorChordMemory, ChordOutsideOneToEightAndOtherIdentifiersAreIgnored)
{
    set (processor, "Pitch1", 5.0f);
    // Nothing has been stored yet, so slot 1 still has the default Pitch1. A mistaken store would
    // write the 5 and change this text.
    const auto before = xmlText (processor.chordStates);

    // Called directly because set would first force the value into the parameter's range. 9 is
    // refused although slot 9 exists, since that slot belongs to MIDI mode. NaN compares false
    // with every bound, so a test for "below 1 or above 8" alone would let it through.
    for (const auto value : { 0.0f, 0.99f, 9.0f, -3.0f, 1000.0f, std::numeric_limits<float>::quiet_NaN() })
        processor.parameterChanged ("Chord", value);

    processor.parameterChanged ("Pitch1", 3.0f);
    // Identifiers are matched by case, so this is not the Chord parameter.
    processor.parameterChanged ("chord", 4.0f);

    EXPECT_EQ (processor.currentChord, 1);
    EXPECT_EQ (xmlText (processor.chordStates), before);
    EXPECT_EQ (raw (processor, "Pitch1"), 5.0f);
}

TEST_F (ProcessorChordMemory, RecallClampsFiniteValuesAndSkipsValuesThatAreNotNumbers)
{
    struct Case
    {
        const char* paramID;
        juce::var stored;
        float expected; // NAN: the parameter keeps its value
    };

    const auto keeps = std::numeric_limits<float>::quiet_NaN();
    // Text counts as a number where it starts with one: "-30" clamps to -24 and "0.5abc" gives
    // 0.5. "1e999" overflows to infinity and is skipped, while 1.0e300 is finite as a double but
    // not as a float, so finiteness must be judged before narrowing.
    const Case cases[] = {
        { "Pitch1", 100, 24.0f },
        { "Pitch2", "-30", -24.0f },
        { "Fine1", "-1e30", -100.0f },
        { "Fine2", 1.0e300, 100.0f },
        { "IndividualGain1", "7.5", 7.5f },
        { "IndividualGain2", "inf", keeps },
        { "IndividualGain3", "-inf", keeps },
        { "Pan1", "nan", keeps },
        { "Pan2", "1e999", keeps },
        { "Pan3", "0.5abc", 0.5f },
        { "Enabled1", "1", 1.0f },
        { "Enabled2", true, 1.0f },
        { "NoteNumber", "-1e999", keeps },
    };

    // Shown values that neither a clamp nor a stray 0 would give.
    for (const auto& c : cases)
        set (processor, c.paramID, parameter (processor, c.paramID).convertFrom0to1 (0.25f));

    auto four = slot (processor, 4);

    for (const auto& c : cases)
        four.setProperty (c.paramID, c.stored, nullptr);

    // Read back before the recall overwrites it, and from the parameters themselves, since a
    // stepped parameter may not hold exactly what was set.
    const auto shownBefore = [this] {
        std::map<juce::String, float> values;

        for (const auto& paramID : chordParameterIDs())
            values[paramID] = raw (processor, paramID);

        return values;
    }();

    set (processor, "Chord", 4.0f);

    for (const auto& c : cases)
    {
        const auto value = raw (processor, c.paramID);
        ASSERT_TRUE (std::isfinite (value)) << c.paramID;
        // NaN equals nothing, itself included, so the marker is recognised with isnan and replaced
        // by the earlier value.
        EXPECT_FLOAT_EQ (value, std::isnan (c.expected) ? shownBefore.at (c.paramID) : c.expected) << c.paramID;
    }
}

TEST_F (ProcessorChordMemory, MissingSlotIsNeitherStoredNorRecalled)
{
    set (processor, "Pitch1", 5.0f);
    // Later lookups of this slot by name give an invalid tree.
    processor.chordStates.removeChild (slot (processor, 3), nullptr);

    // The missing target must not stop chord 1 from being stored, nor currentChord from moving on.
    set (processor, "Chord", 3.0f);
    EXPECT_EQ (processor.currentChord, 3);
    EXPECT_EQ (raw (processor, "Pitch1"), 5.0f); // nothing to recall
    EXPECT_EQ (static_cast<int> (slot (processor, 1)["Pitch1"]), 5);

    set (processor, "Pitch1", -2.0f);
    // Leaving chord 3 has nowhere to put the -2, and it must not end up in slot 1 or create a new
    // slot 3.
    set (processor, "Chord", 1.0f);
    EXPECT_EQ (raw (processor, "Pitch1"), 5.0f);
    EXPECT_FALSE (slot (processor, 3).isValid());
}

TEST_F (ProcessorChordMemory, RepeatedMidiModeOffDoesNotOverwriteTheMidiChord)
{
    // The parameter state calls its listeners on the first notification even when the value has
    // not changed (hosts often send every parameter once). MidiMode is already off: slot 9 must
    // keep the MIDI chord rather than take the chord shown.
    fillSlot (processor, 9);
    const auto slotNine = xmlText (slot (processor, 9));
    // Slot 9 holds 9 - 1 = 8 for Pitch1, so a wrong store would change its text and a wrong recall
    // would show 8.
    set (processor, "Pitch1", 11.0f);

    set (processor, "MidiMode", 0.0f);
    // A second notification straight to the listener, so the repeat arrives even if the parameter
    // state would filter it out.
    processor.parameterChanged ("MidiMode", 0.0f);

    EXPECT_EQ (xmlText (slot (processor, 9)), slotNine);
    EXPECT_EQ (raw (processor, "Pitch1"), 11.0f);
}
