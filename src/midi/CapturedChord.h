#pragma once

#include "NoteSet.h"

#include <array>

// A chord taken from the notes held on a keyboard: what the chord's parameters become.
namespace virelune::midi
{
inline constexpr int capturedStrings = 7;

/** Reach of the chord parameters: the base note and the per-string semitone offset. */
inline constexpr int lowestBaseNote = 24;
inline constexpr int highestBaseNote = 72;
inline constexpr int largestOffset = 24;

struct CapturedChord
{
    /** How many strings took a note (0 when no note was held: then nothing else is set). */
    int count = 0;
    int baseNote = 48;
    /** Per string: on for strings 1..count, off beyond. */
    std::array<bool, capturedStrings> enabled {};
    /** Per string: semitones above (or below) the base note; 0 for strings that are off. */
    std::array<int, capturedStrings> offsets {};
    /** The notes the strings sound after the chord is recalled: baseNote + offsets. */
    std::array<int, capturedStrings> notes {};
};

/** The lowest held note goes on string 1 and upwards, up to seven notes. The base note is the
    lowest note, moved by octaves into 24..72; each note's offset from it is moved by octaves into
    -24..24, so that a note out of reach keeps its pitch class. Strings without a note are off. */
CapturedChord captureChord (const NoteSet& held) noexcept;
} // namespace virelune::midi
