#pragma once

#include "ChordMemory.h"
#include "midi/CapturedChord.h"
#include "midi/PublishedNotes.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>

namespace virelune::state
{

/** Stores the notes held on the MIDI keyboard into a chord slot (see CapturedChord.h), from the
    editor's Capture action or, with no editor open, from MIDI on any channel: a note-on of note 0
    (a key switch below every note MIDI mode plays, which VST3 hosts pass on like any note), or
    controller 102 with a value of 64 or more, in every format (VST3 hosts send it to the wrapper
    as a change of the parameter it maps the controller to). The trigger is only noted on
    the audio thread, with the notes held at that moment (the key switch itself is no held note);
    a timer of its own carries the capture out on the message thread, into the slot the Chord
    parameter selects. The chord memory stores it (ChordMemory::storeCaptured); with no note held
    nothing changes. */
class ChordCapture : private juce::Timer
{
public:
    static constexpr int triggerNote = 0;
    static constexpr int triggerController = 102;

    /** True for a note-on (velocity above 0) of note 0, and for controller 102 with a value of 64
        or more, on any channel. */
    static bool isTrigger (const std::uint8_t* data, int numBytes) noexcept;

    /** Both must outlive this object; the timer starts here. */
    ChordCapture (ChordMemory& memory, const juce::AudioProcessorValueTreeState& parameters);
    ~ChordCapture() override;

    /** Audio thread: a capture of these notes is wanted. Lock- and allocation-free. */
    void request (const virelune::midi::NoteSet& held) noexcept;

    struct Result
    {
        int slot = 0;                        // the slot written, or 0 when none was
        virelune::midi::CapturedChord chord; // chord.count == 0: no note held, nothing stored
        bool busy = false;                   // a state save or restore on another thread holds the chord
                                             // memory: nothing was done, try again shortly
    };

    /** Message thread: stores `held` into chord slot 1..8, under the chord memory's lock (never
        waiting for it: a host thread's state call may hold it). */
    Result capture (int slot, const virelune::midi::NoteSet& held);

    /** The slot the Chord parameter selects (1..8). */
    int selectedSlot() const;

private:
    void timerCallback() override;

    ChordMemory& memory;
    const std::atomic<float>& chordValue;
    virelune::midi::PublishedNotes requestedNotes;
    std::atomic<std::uint32_t> requests { 0 };
    std::uint32_t handled = 0; // message thread
};
} // namespace virelune::state
