// The chord memory on its own: a bare parameter state, the slots tree and the current chord, with
// no processor around them.
#include "ParameterHost.h"
#include "StateTestSupport.h"

#include <thread>

using statetest::ChordMemoryRig;

TEST (ChordMemory, StoreWritesTypedValuesAndRecallSetsOnlyTheChordsParameters)
{
    ChordMemoryRig rig;
    auto& host = rig.host;

    host.set ("NoteNumber", 60.0f);
    host.set ("Enabled4", 1.0f);
    host.set ("Fine4", -17.0f);
    host.set ("Pan4", 0.25f);
    host.set ("IndividualGain4", -6.5f);
    host.set ("Pitch4", 12.0f);

    {
        const juce::ScopedLock sl (rig.memory.getLock());
        rig.memory.store (6);
    }

    const auto six = rig.slot (6);
    EXPECT_TRUE (six["NoteNumber"].isInt());
    EXPECT_EQ (static_cast<int> (six["NoteNumber"]), 60);
    EXPECT_TRUE (six["Enabled4"].isBool());
    EXPECT_TRUE (static_cast<bool> (six["Enabled4"]));
    EXPECT_TRUE (six["Fine4"].isInt());
    EXPECT_EQ (static_cast<int> (six["Fine4"]), -17);
    EXPECT_TRUE (six["Pan4"].isDouble());
    EXPECT_DOUBLE_EQ (static_cast<double> (six["Pan4"]), 0.25);
    EXPECT_TRUE (six["IndividualGain4"].isDouble());
    EXPECT_TRUE (six["Pitch4"].isInt());
    EXPECT_TRUE (rig.slot (5)["Pitch4"].isDouble()) << "another slot stays as it was";

    // A slot that names parameters outside the chord, values that are not numbers and values out
    // of range: only the chord's own parameters move, within their ranges.
    auto two = rig.slot (2);
    two.setProperty ("Feedback", 0.9, nullptr);
    two.setProperty ("Chord", 7, nullptr);
    two.setProperty ("Pitch1", 99, nullptr);
    two.setProperty ("Fine1", "nan", nullptr);
    host.set ("Fine1", 40.0f);
    const auto feedback = host.raw ("Feedback");

    {
        const juce::ScopedLock sl (rig.memory.getLock());
        rig.memory.recall (2);
        rig.memory.recall (42); // no such slot
    }

    EXPECT_EQ (host.raw ("Pitch1"), 24.0f);
    EXPECT_EQ (host.raw ("Fine1"), 40.0f);
    EXPECT_EQ (host.raw ("NoteNumber"), 48.0f);
    EXPECT_EQ (host.raw ("Feedback"), feedback);
    EXPECT_EQ (host.raw ("Chord"), 1.0f);
    EXPECT_EQ (rig.currentChord, 1);
}

TEST (ChordMemory, ChangesFromAnotherThreadAreCaughtUpOnTheMessageThread)
{
    ChordMemoryRig rig;
    rig.host.set ("Pitch2", 5.0f);
    rig.slot (3).setProperty ("Pitch2", -7, nullptr);

    std::thread automation ([&] { rig.host.set ("Chord", 3.0f); });
    automation.join();

    // Noted only: nothing of the chord memory moved on that thread.
    EXPECT_TRUE (rig.memory.hasPendingReactions());
    EXPECT_EQ (rig.currentChord, 1);
    EXPECT_EQ (rig.host.raw ("Pitch2"), 5.0f);

    ASSERT_TRUE (statetest::pumpUntil ([&] { return rig.currentChord == 3; }));
    EXPECT_FALSE (rig.memory.hasPendingReactions());
    EXPECT_EQ (rig.host.raw ("Pitch2"), -7.0f);
    EXPECT_EQ (static_cast<int> (rig.slot (1)["Pitch2"]), 5);
}

TEST (ChordMemory, AChangeWhileAnotherThreadHoldsTheLockWaitsForIt)
{
    // A host thread saving or restoring state holds the lock; a Chord change on the message thread
    // meanwhile touches nothing and runs once the lock is free.
    ChordMemoryRig rig;
    rig.slot (4).setProperty ("Pitch3", 9, nullptr);

    juce::WaitableEvent locked, release;
    std::thread stateCall ([&] {
        const juce::ScopedLock sl (rig.memory.getLock());
        locked.signal();
        release.wait (5000);
    });

    locked.wait (5000);
    rig.host.set ("Chord", 4.0f);
    EXPECT_EQ (rig.currentChord, 1);
    EXPECT_EQ (rig.host.raw ("Pitch3"), 0.0f);

    release.signal();
    stateCall.join();

    ASSERT_TRUE (statetest::pumpUntil ([&] { return rig.currentChord == 4; }));
    EXPECT_EQ (rig.host.raw ("Pitch3"), 9.0f);
}

TEST (ChordMemory, RestoreBringsParametersChordAndSlotsBackTogether)
{
    ChordMemoryRig rig;
    rig.host.set ("Pitch1", 3.0f);

    juce::ValueTree restoredSlots ("ChordStates");

    for (int n = 1; n <= 9; ++n)
        restoredSlots.appendChild (juce::ValueTree ("Chord" + juce::String (n)).setProperty ("Pitch1", 10 + n, nullptr), nullptr);

    const juce::ScopedLock sl (rig.memory.getLock());

    // The restored values arrive while the reactions are held off: setting Chord to 5 there
    // recalls nothing of the old memory over them.
    rig.memory.restore ([&] {
        rig.host.set ("Chord", 5.0f);
        rig.host.set ("Pitch1", -4.0f);
    },
                        5, false, restoredSlots);

    EXPECT_EQ (rig.currentChord, 5);
    EXPECT_EQ (rig.host.raw ("Pitch1"), -4.0f);
    EXPECT_TRUE (rig.slots == restoredSlots);
    EXPECT_EQ (rig.memory.followedValue ("Chord"), 5.0f);
    EXPECT_EQ (rig.memory.followedValue ("MidiMode"), 0.0f);
    EXPECT_FALSE (rig.memory.hasPendingReactions());

    // And carries on from there: leaving chord 5 stores the restored values into slot 5.
    rig.host.set ("Chord", 2.0f);
    EXPECT_EQ (static_cast<int> (rig.slot (5)["Pitch1"]), -4);
    EXPECT_EQ (rig.host.raw ("Pitch1"), 12.0f);
}
