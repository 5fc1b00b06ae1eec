#pragma once

#include "midi/CapturedChord.h"
#include "params/ParameterIDs.h"
#include "params/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>

namespace virelune::state
{
/** The chord memory: nine chord slots (Chord1..Chord9, in a tree of type ChordStates), the chord
    the per-string parameters show (1..8), and the reactions to the Chord and MidiMode parameters
    that store the chord shown into the slot being left and recall the slot being entered.

    The slots and the current chord are the owner's members (the processor's chordStates and
    currentChord); this class reads and writes them, and only it changes the current chord.

    Threads. One lock (getLock) guards the slots, the current chord and the owner's editor size:
    every thread but the audio thread holds it while it reads or writes any of them (the message
    thread, and a host thread saving or restoring state, which may not be the message thread). The
    audio thread never takes it: a Chord or MidiMode change made there (host automation), or on
    any other thread that is not the message thread, is only noted, in order, in one atomic word
    without a lock or an allocation, and a timer on the message thread runs the noted reactions
    within one catch-up interval. A change made on the message thread runs its reaction at once,
    unless a state call on another thread holds the lock (waiting for it there could deadlock with
    that call): it is then noted too. Recalls thus always set the parameters on the message thread,
    where the plug-in wrappers tell the host of a parameter change at once. */
class ChordMemory
{
public:
    /** The chords the Chord parameter selects (1..8, its range in the parameter table); slot 9
        holds MIDI mode's chord. */
    static constexpr const virelune::params::Row& chordRow = virelune::params::table[static_cast<std::size_t> (virelune::params::row ("Chord"))];
    static constexpr int firstSelectableChord = static_cast<int> (chordRow.min);
    static constexpr int lastSelectableChord = static_cast<int> (chordRow.max);
    static constexpr int midiModeSlot = lastSelectableChord + 1;
    static constexpr int numSlots = midiModeSlot;
    static constexpr int catchUpIntervalMs = 10;

    /** Whether n is a chord the Chord parameter can select (1..8). */
    static constexpr bool isSelectable (int n) noexcept { return n >= firstSelectableChord && n <= lastSelectableChord; }

    /** The type of slot n's tree: "Chord" + n. */
    static juce::Identifier slotName (int slotNumber);

    /** `slots` and `currentChord` are the owner's and must outlive this object. The catch-up timer
        starts here. */
    ChordMemory (juce::AudioProcessorValueTreeState& parameters, juce::ValueTree& slots, int& currentChord);

    /** Stops the catch-up timer; a catch-up already running on another thread finishes first. */
    ~ChordMemory();

    /** Appends the nine slots, each holding the parameters' default values as doubles. */
    void fill();

    /** Writes the parameters' current values into slot n (typed: NoteNumber, Fine and Pitch as
        int, Enabled as bool, Pan and IndividualGain as double). A missing slot is left alone.
        The caller holds the lock. */
    void store (int slotNumber);

    /** Stores a chord taken from the keyboard (CapturedChord.h) into slot n, one of 1..8. In chord
        mode, into the slot on show, the chord becomes the parameters (with host notification) and
        the slot then takes them as store() does; into any other slot, or in MIDI mode, only the
        slot is written, with the same value types, and the parameters stay as they are. Captured
        strings get the note's offset and a Fine of 0, their pan and gain stay; strings beyond the
        notes are turned off. False, and nothing changed, for a chord without notes, a slot
        outside 1..8 or a missing slot. The caller holds the lock. */
    bool storeCaptured (int slotNumber, const virelune::midi::CapturedChord& chord);

    /** Sets every chord parameter that slot n names to its value (finite values only, clamped to
        the parameter's range), notifying the host. A missing slot changes nothing. The caller
        holds the lock. */
    void recall (int slotNumber);

    /** The reaction to a change of Chord or MidiMode (newValue in the parameter's own units), on
        whichever thread made it; any other identifier is ignored. */
    void parameterChanged (const juce::String& parameterID, float newValue);

    /** A state restore, with the lock held by the caller: the reactions noted before it run first
        (against the chord memory they were made on); `applyParameters` then runs with no reaction
        for the changes it makes; the current chord and mode become `restoredChord` (when in 1..8)
        and `restoredMidiMode`; the slots become `newSlots` when it is valid (assigned: listeners of
        the slots tree receive a redirect); and changes noted meanwhile run on the restored memory. */
    void restore (const std::function<void()>& applyParameters, int restoredChord, bool restoredMidiMode,
                  const juce::ValueTree& newSlots);

    /** The value of Chord or MidiMode that the chord memory follows now, with the lock held: a
        change that is noted but not yet caught up with is not part of it. */
    float followedValue (const juce::String& parameterID) const;

    /** Whether changes are noted that no reaction has run for yet. */
    bool hasPendingReactions() const noexcept { return noted.load() != 0; }

    /** The lock of the threading rule above. */
    juce::CriticalSection& getLock() const noexcept { return lock; }

    /** Chord number of a Chord value, or 0 when it is outside 1..8 (not a number included). */
    static int chordNumberOf (float value) noexcept;

private:
    class CatchUpTimer : private juce::Timer
    {
    public:
        explicit CatchUpTimer (ChordMemory&);
        ~CatchUpTimer() override;

    private:
        void timerCallback() override;
        ChordMemory& memory;
    };

    void note (uint64_t change) noexcept;
    void catchUp();
    void runChordReaction (int chordNumber);
    void runMidiModeReaction (bool on);
    void runTransitionTo (int chordNumber, bool midiModeOn);

    juce::AudioProcessorValueTreeState& parameters;
    juce::ValueTree& slots;
    int& current;

    std::atomic<float>* const chordValue;
    std::atomic<float>* const midiModeValue;
    std::array<std::atomic<float>*, 1 + 5 * virelune::params::id::numStrings> chordValues {};

    mutable juce::CriticalSection lock;
    bool followedMidiMode = false;
    bool restoring = false;
    std::atomic<uint64_t> noted { 0 };
    CatchUpTimer catchUpTimer { *this }; // last: stops before anything it uses goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChordMemory)
};
} // namespace virelune::state
