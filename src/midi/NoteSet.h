#pragma once

#include <cstdint>

// A set of MIDI note numbers 0..127 in two 64-bit words: what a keyboard holds, kept without
// allocation on the audio thread and small enough to hand across threads.
namespace virelune::midi
{
struct NoteSet
{
    std::uint64_t low = 0;  // notes 0..63
    std::uint64_t high = 0; // notes 64..127

    bool contains (int note) const noexcept
    {
        if (note < 0 || note > 127)
            return false;

        return (((note < 64 ? low : high) >> (note & 63)) & 1u) != 0;
    }

    void set (int note, bool held) noexcept
    {
        if (note < 0 || note > 127)
            return;

        auto& word = note < 64 ? low : high;
        const auto bit = std::uint64_t { 1 } << (note & 63);
        word = held ? (word | bit) : (word & ~bit);
    }

    bool empty() const noexcept { return low == 0 && high == 0; }

    /** Copies the up to `capacity` lowest notes into `notes`, ascending, and returns how many. */
    int lowest (int* notes, int capacity) const noexcept
    {
        int count = 0;

        for (int n = 0; n < 128 && count < capacity; ++n)
            if (contains (n))
                notes[count++] = n;

        return count;
    }

    bool operator== (const NoteSet& other) const noexcept { return low == other.low && high == other.high; }
    bool operator!= (const NoteSet& other) const noexcept { return ! (*this == other); }
};

/** Follows one MIDI event given as raw bytes, on any channel: a note-on with a velocity above 0
    adds its note, a note-off (or a note-on with velocity 0) removes it, and "all notes off"
    (controller 123) or "all sound off" (120) empties the set. Anything else changes nothing. */
inline void applyKeyboardEvent (NoteSet& notes, const std::uint8_t* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes < 3)
        return;

    const auto status = data[0] & 0xf0;
    const int note = data[1] & 0x7f;

    if (status == 0x90 && (data[2] & 0x7f) != 0)
        notes.set (note, true);
    else if (status == 0x80 || status == 0x90)
        notes.set (note, false);
    else if (status == 0xb0 && (note == 123 || note == 120))
        notes = {};
}
} // namespace virelune::midi
