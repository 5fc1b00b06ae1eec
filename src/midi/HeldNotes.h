#pragma once

#include <cstdint>
#include <vector>

// The list of MIDI notes held in MIDI mode, kept from raw MIDI bytes.
namespace virelune::midi
{
/** Lowest and highest note that MIDI mode takes; notes outside are ignored. */
inline constexpr int lowestHeldNote = 12;
inline constexpr int highestHeldNote = 95;

/** Updates the held notes (in order of arrival, each at most once) from one MIDI event given as
    raw bytes: a note-off (0x8n, or 0x9n with velocity 0) removes its note; a note-on with a
    velocity above 0 appends its note when it is in the window and not yet held; anything else
    (controllers, system exclusive of any length, truncated events) changes nothing. The channel
    is not looked at. Appends within the vector's capacity when that holds the 84 notes of the
    window, so reserving them once keeps this free of allocation. */
void applyMidiEvent (std::vector<int>& heldNotes, const std::uint8_t* data, int numBytes);

/** Copies the up to `capacity` lowest held notes into `lowest`, ascending, and returns how many. */
int lowestNotes (const std::vector<int>& heldNotes, int* lowest, int capacity) noexcept;
} // namespace virelune::midi
