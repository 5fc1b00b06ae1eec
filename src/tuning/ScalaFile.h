#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The Scala scale (.scl) and keyboard mapping (.kbm) formats, read from their text. A reader
// either gives the whole file or refuses it with the line and the reason; nothing is half read.
namespace virelune::tuning
{
/** The largest file the readers take, in bytes. Real scale files are a few kilobytes; the text
    also travels in the host's state block and in presets. */
inline constexpr std::size_t maxFileBytes = 64 * 1024;

/** The most pitches a scale may have and the most entries a keyboard mapping may have. */
inline constexpr int maxNotes = 1024;

/** The widest pitch a scale may name, in cents either way from 1/1 (ten octaves). */
inline constexpr double maxPitchCents = 12000.0;

/** A scale as the file gives it. The unison 1/1 is implied and not listed; `pitches` are the
    file's degrees 1..n in cents above it, in the file's order, and the last is the period (the
    interval after which the scale repeats; 1200 for an octave scale). */
struct Scale
{
    std::string description;
    std::vector<double> pitches;

    int noteCount() const noexcept { return static_cast<int> (pitches.size()); }
    double period() const noexcept { return pitches.empty() ? 0.0 : pitches.back(); }

    /** Cents above degree 0 of any degree, wrapping by the period for degrees outside 0..n-1. */
    double degreeCents (long long degree) const noexcept;
};

/** A keyboard mapping: which scale degree each MIDI key plays and what frequency anchors it. */
struct KeyboardMapping
{
    /** The pattern's length in keys; 0 maps the keys to consecutive degrees with no entries. */
    int size = 0;
    int firstNote = 0;
    int lastNote = 127;
    /** The key that plays the pattern's first entry (degree 0 when the mapping is linear). */
    int middleNote = 60;
    int referenceNote = 60;
    /** The reference key's frequency in Hz. The default is middle C in equal temperament at
        A4 = 440 Hz, so a scale without a mapping starts on the C it is written from. */
    double referenceFrequency = 261.62556530059862;
    /** The degree whose pitch separates one repetition of the pattern from the next. */
    int octaveDegree = 0;

    /** The pattern: per entry a degree, or `unmapped`; entries the file leaves out at the end
        are unmapped too. */
    static constexpr int unmapped = -1;
    std::vector<int> entries;
    /** The file's line of each entry, to name it when the entry does not fit a scale. */
    std::vector<int> entryLines;
};

/** Why a file was refused: its 1-based line (0 for the file as a whole) and the reason in plain
    words. */
struct ReadError
{
    int line = 0;
    std::string reason;

    /** "line 4: ..." or the bare reason for the file as a whole. */
    std::string describe() const;
};

template <typename Value>
struct ReadResult
{
    Value value {};
    bool ok = false;
    ReadError error;
};

/** Reads a .scl file: comment lines ("!" first) anywhere; the description line (may be empty);
    the number of pitches; then one pitch per line: cents when the value has a period ("701.955",
    "-3.5"), else a ratio n/d or a whole number n (n/1), with anything after the value (past a
    blank, a tab or "!") ignored. Lines after the last pitch may only be comments or blank.
    Refuses a file that is larger than maxFileBytes, is not UTF-8 text, or does not follow that. */
ReadResult<Scale> readScale (std::string_view text);

/** Reads a .kbm file: comment lines anywhere; the map size, first note, last note, middle note,
    reference note, reference frequency and formal octave degree, a line each; then up to `size`
    entries, each a degree or "x" for an unmapped key; trailing entries may be left out. Lines
    after that may only be comments or blank. Checks the file on its own; mappingFitsScale checks
    it against a scale. */
ReadResult<KeyboardMapping> readKeyboardMapping (std::string_view text);

/** Whether a mapping can play a scale: every entry names a degree of the scale (0..n-1) and the
    reference key is mapped. An empty reason means it fits; else the error names the mapping's
    line. */
ReadError mappingFitsScale (const KeyboardMapping& mapping, const Scale& scale);
} // namespace virelune::tuning
