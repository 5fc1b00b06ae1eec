#pragma once

#include "Keyboard.h"

#include <array>
#include <cstdint>

// Which string's ring each sounding note rings on. A note keeps its ring for as long as it sounds,
// whatever is played below or above it; its rank among the sounding notes (0 for the lowest) says
// whose settings (the string of that number) it takes. The lowest numRings sounding notes ring; a
// note pushed out by lower ones gives up its ring and, when it comes back in, starts afresh.
namespace virelune::midi
{
inline constexpr int numRings = 7;

struct Ring
{
    bool active = false;      // holds a note
    int note = -1;            // the note it rings (its last one once released)
    int rank = -1;            // 0..numRings - 1 among the ringing notes, lowest first; -1 when not active
    std::uint32_t strike = 0; // the keyboard's strike of the note it took
    std::uint32_t starts = 0; // changes every time the ring takes a note: it starts from silence
    std::uint32_t freedAt = 0;
};

class RingAssigner
{
public:
    /** Brings the rings up to date with the keyboard. A ring whose note stopped sounding, was
        struck again or was pushed above the lowest numRings is freed; a ringing note without a
        ring takes the free ring that has been free longest (the lowest-numbered first), so that a
        ring just freed can finish its release while another starts. A note struck again with
        every other ring taken starts again on its own. Ranks are set for all. */
    void update (const Keyboard& keys) noexcept;

    const Ring& ring (int index) const noexcept { return rings[static_cast<std::size_t> (index)]; }

    /** The ring that holds note, or -1. */
    int ringOf (int note) const noexcept;

private:
    std::array<Ring, numRings> rings {};
    std::uint32_t clock = 0;
};
} // namespace virelune::midi
