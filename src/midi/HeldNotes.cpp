/*
 * Keeps a duplicate-free list of held notes from raw MIDI bytes and picks the lowest ones from it
 * without disturbing its arrival order.
 */
#include "HeldNotes.h"

#include <algorithm>

namespace virelune::midi
{
void applyMidiEvent (std::vector<int>& heldNotes, const std::uint8_t* data, int numBytes)
{
    if (data == nullptr || numBytes < 2)
        return;

    const int kind = data[0] & 0xf0;
    const int note = data[1];
    const bool hasVelocity = numBytes >= 3;

    if (kind == 0x80 || (kind == 0x90 && hasVelocity && data[2] == 0))
    {
        // Needs no window check: a note that was never added is simply not found.
        heldNotes.erase (std::remove (heldNotes.begin(), heldNotes.end(), note), heldNotes.end());
        return;
    }

    if (kind == 0x90 && hasVelocity
        && note >= lowestHeldNote && note <= highestHeldNote
        && std::find (heldNotes.begin(), heldNotes.end(), note) == heldNotes.end())
    {
        heldNotes.push_back (note);
    }
}

int lowestNotes (const std::vector<int>& heldNotes, int* lowest, int capacity) noexcept
{
    if (capacity <= 0)
        return 0;

    const auto end = std::partial_sort_copy (heldNotes.begin(), heldNotes.end(), lowest, lowest + capacity);
    // The copy stops at the shorter of the two ranges, so 3 held notes with capacity 7 return 3.
    return static_cast<int> (end - lowest);
}
} // namespace virelune::midi
