#pragma once

#include "tuning/ScalaFile.h"

#include <array>

// What pitch a MIDI key plays under each tuning: equal temperament, the three built-in twelve-note
// tunings on a tonic, or a Scala scale with its keyboard mapping.
namespace virelune::tuning
{
/** The tunings, in the order of the choice that selects them. */
enum class TuningKind : int
{
    equal = 0,
    just,
    pythagorean,
    meantone,
    scala
};

inline constexpr int tuningKindCount = 5;

/** A choice index as a tuning; an index that is none reads as equal temperament. */
TuningKind tuningKindFromIndex (int index) noexcept;

/** The cents above the tonic of the twelve degrees of a built-in tuning (degree 0 is 0). Just is
    5-limit (16/15, 9/8, 6/5, 5/4, 4/3, 45/32, 3/2, 8/5, 5/3, 9/5, 15/8); Pythagorean and
    quarter-comma meantone are chains of their fifths from five below the tonic to six above, so
    all three spell the degrees alike: minor second, minor third, augmented fourth, minor sixth,
    minor seventh. Equal (and Scala, which has no twelve degrees of its own) gives 100 per step. */
const std::array<double, 12>& twelveNoteDegrees (TuningKind kind) noexcept;

inline constexpr int keyCount = 128;

/** A Scala scale laid out on the 128 MIDI keys: each key's frequency, or 0 for a key the mapping
    leaves unmapped (or outside its first..last note, or so far out that it is no frequency). A
    plain value, so it can be copied to the audio thread. */
struct KeyTable
{
    std::array<double, keyCount> frequency {};
};

/** The key table of a scale under a mapping that fits it (mappingFitsScale). A key k plays the
    pattern entry (k - middle) mod size, shifted by as many formal octaves as whole patterns lie
    between it and the middle note (consecutive degrees when the size is 0); the reference key
    sounds the reference frequency and every other key the interval between their degrees. */
KeyTable makeKeyTable (const Scale& scale, const KeyboardMapping& mapping);

/** The frequency of a key in equal temperament with A4 (key 69) at 440 Hz. */
double equalFrequency (int key) noexcept;

/** A key's pitch: its frequency in Hz (0 when the key is unmapped: it does not sound) and its
    cents against the key in equal temperament. */
struct KeyPitch
{
    double frequency = 0.0;
    double centsFromEqual = 0.0;

    bool sounds() const noexcept { return frequency > 0.0; }
};

/** The pitch of a key under a tuning. The built-in tunings put degree 0 on the keys of
    tonicPitchClass (0 = C .. 11 = B), which keep their equal-tempered pitch; Scala takes the key
    table (a key outside 0..127, or no table, is unmapped). Equal ignores both. */
KeyPitch keyPitch (TuningKind kind, int tonicPitchClass, const KeyTable* scala, int key) noexcept;
} // namespace virelune::tuning

namespace virelune::tuning
{
/** What a string tuned to a key plays. */
struct StringPitch
{
    /** The frequency to give the string's loop: the key's pitch with `Fine` on top, an octave
        higher in square mode (whose negative loop gain sounds an octave below its loop). 0 when
        the key does not sound. */
    double loopFrequency = 0.0;

    /** The tuning's own pitch of the key, without Fine and square mode's octave: what a readout
        compares the sounding string with. 0 when the key does not sound. */
    double target = 0.0;
};

/** A string on `key` (NoteNumber + Pitch in chord mode, the held note in MIDI mode) with `fine`
    cents, under a tuning (see keyPitch). */
StringPitch stringPitch (TuningKind kind, int tonicPitchClass, const KeyTable* scala, int key, int fine,
                         bool squareMode) noexcept;
} // namespace virelune::tuning
