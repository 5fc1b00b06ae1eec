/*
 * Fits the lowest held notes into the chord parameters' reach by octave shifts: first the base
 * note, then every string's offset from that shifted base.
 */
#include "CapturedChord.h"

#include <cstddef>

namespace virelune::midi
{
CapturedChord captureChord (const NoteSet& held) noexcept
{
    CapturedChord chord;
    std::array<int, capturedStrings> notes {};
    chord.count = held.lowest (notes.data(), capturedStrings);

    if (chord.count == 0)
        return chord;

    int base = notes[0];

    while (base < lowestBaseNote)
        base += 12;

    while (base > highestBaseNote)
        base -= 12;

    chord.baseNote = base;

    for (int i = 0; i < chord.count; ++i)
    {
        int offset = notes[static_cast<std::size_t> (i)] - base;

        // With 40 and 100 held, the offset 60 drops to 48, 36 and then 24, so that string sounds
        // 64.
        while (offset > largestOffset)
            offset -= 12;

        while (offset < -largestOffset)
            offset += 12;

        chord.enabled[static_cast<std::size_t> (i)] = true;
        chord.offsets[static_cast<std::size_t> (i)] = offset;
        chord.notes[static_cast<std::size_t> (i)] = base + offset;
    }

    return chord;
}
} // namespace virelune::midi
