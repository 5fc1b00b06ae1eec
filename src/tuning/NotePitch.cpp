/*
 * Works out the frequency of a key in equal temperament, in three twelve-note tunings built on a
 * tonic, and in a loaded Scala scale. The twelve-note tunings are tables of cents above the tonic,
 * and keyPitch shifts the key's equal frequency by the difference between its degree and the equal
 * one. A Scala scale is instead turned into one table of frequencies by makeKeyTable beforehand,
 * leaving keyPitch a lookup. stringPitch builds on keyPitch and adds fine tuning and the square
 * mode's doubling.
 */
#include "tuning/NotePitch.h"

#include <cmath>

namespace virelune::tuning
{
namespace
{
double ratioCents (double numerator, double denominator) noexcept
{
    return 1200.0 * std::log2 (numerator / denominator);
}

/** The degrees of a chain of fifths from five below the tonic to six above, octave-reduced. */
std::array<double, 12> chainOfFifths (double fifthCents) noexcept
{
    std::array<double, 12> degrees {};

    for (int position = -5; position <= 6; ++position)
    {
        // A fifth is seven semitones, and since 7 and 12 share no factor the twelve positions fill
        // each step once. The added 12 makes up for C++ remainders being negative: position -5
        // gives -35 % 12 = -11, hence step 1.
        const int step = ((position * 7) % 12 + 12) % 12;
        const double cents = position * fifthCents;
        // Using floor folds negative sums upwards too: one pure fifth down, about -701.96 cents,
        // becomes 498.04, the fourth.
        degrees[static_cast<std::size_t> (step)] = cents - 1200.0 * std::floor (cents / 1200.0);
    }

    return degrees;
}

std::array<double, 12> equalDegrees() noexcept
{
    std::array<double, 12> degrees {};

    for (int step = 0; step < 12; ++step)
        degrees[static_cast<std::size_t> (step)] = 100.0 * step;

    return degrees;
}

std::array<double, 12> justDegrees() noexcept
{
    constexpr double ratios[12][2] = { { 1, 1 }, { 16, 15 }, { 9, 8 }, { 6, 5 }, { 5, 4 }, { 4, 3 }, { 45, 32 }, { 3, 2 }, { 8, 5 }, { 5, 3 }, { 9, 5 }, { 15, 8 } };
    std::array<double, 12> degrees {};

    for (std::size_t step = 0; step < 12; ++step)
        degrees[step] = ratioCents (ratios[step][0], ratios[step][1]);

    return degrees;
}
// Computed once when the library loads, so that the audio thread never runs their initialisation.
const std::array<double, 12> equalTable = equalDegrees();
const std::array<double, 12> justTable = justDegrees();
const std::array<double, 12> pythagoreanTable = chainOfFifths (ratioCents (3.0, 2.0));
// A quarter-comma fifth: four of them make a pure major third two octaves up (5^(1/4)).
const std::array<double, 12> meantoneTable = chainOfFifths (1200.0 * std::log2 (5.0) / 4.0);
} // namespace

TuningKind tuningKindFromIndex (int index) noexcept
{
    return index >= 0 && index < tuningKindCount ? static_cast<TuningKind> (index) : TuningKind::equal;
}

const std::array<double, 12>& twelveNoteDegrees (TuningKind kind) noexcept
{
    switch (kind)
    {
        case TuningKind::just: return justTable;
        case TuningKind::pythagorean: return pythagoreanTable;
        case TuningKind::meantone: return meantoneTable;
        case TuningKind::equal:
        case TuningKind::scala: break;
    }

    return equalTable;
}

double equalFrequency (int key) noexcept
{
    return 440.0 * std::pow (2.0, (key - 69) / 12.0);
}

KeyTable makeKeyTable (const Scale& scale, const KeyboardMapping& mapping)
{
    KeyTable table;

    if (scale.noteCount() == 0)
        return table;

    // The degree a key plays and how many formal octaves it is shifted by; false when unmapped.
    auto degreeOf = [&] (int key, long long& degree, long long& octaves) {
        if (key < mapping.firstNote || key > mapping.lastNote)
            return false;

        const long long offset = key - mapping.middleNote;

        // A mapping of size zero is linear: each key is one degree from the next and the entries
        // are not consulted. It must be handled before the divisions below.
        if (mapping.size == 0)
        {
            degree = offset;
            octaves = 0;
            return true;
        }

        octaves = offset / mapping.size;
        auto index = offset % mapping.size;

        // Turns C++'s rounding towards zero into rounding down. With size 12, the key just below
        // the middle note has offset -1, giving octave 0 and index -1, corrected to index 11 one
        // octave lower.
        if (index < 0)
        {
            index += mapping.size;
            --octaves;
        }

        if (static_cast<std::size_t> (index) >= mapping.entries.size())
            return false;

        degree = mapping.entries[static_cast<std::size_t> (index)];
        return degree != KeyboardMapping::unmapped;
    };

    auto keyCents = [&] (long long degree, long long octaves) {
        // The formal octave is whatever octaveDegree measures in this scale, so it need not be
        // 1200 cents.
        return scale.degreeCents (degree) + static_cast<double> (octaves) * scale.degreeCents (mapping.octaveDegree);
    };

    long long referenceDegree = 0;
    long long referenceOctaves = 0;

    // Without a degree for the reference note there is nothing to anchor the other keys to, so
    // none is filled in.
    if (! degreeOf (mapping.referenceNote, referenceDegree, referenceOctaves))
        return table;

    const double referenceCents = keyCents (referenceDegree, referenceOctaves);

    for (int key = 0; key < keyCount; ++key)
    {
        long long degree = 0;
        long long octaves = 0;

        if (! degreeOf (key, degree, octaves))
            continue;

        // Only the distance from the reference counts, so the reference key gets exactly
        // referenceFrequency; with 440 Hz there, a key 1200 cents higher gets 880.
        const double frequency = mapping.referenceFrequency
            * std::pow (2.0, (keyCents (degree, octaves) - referenceCents) / 1200.0);

        if (std::isfinite (frequency) && frequency >= 1.0e-3 && frequency <= 1.0e7)
            table.frequency[static_cast<std::size_t> (key)] = frequency;
    }

    return table;
}

KeyPitch keyPitch (TuningKind kind, int tonicPitchClass, const KeyTable* scala, int key) noexcept
{
    const double equal = equalFrequency (key);

    if (kind == TuningKind::scala)
    {
        if (scala == nullptr || key < 0 || key >= keyCount)
            return {};

        const double frequency = scala->frequency[static_cast<std::size_t> (key)];

        // Written as a negation so that a NaN is turned away along with zero, before the
        // logarithm.
        if (! (frequency > 0.0))
            return {};

        return { frequency, 1200.0 * std::log2 (frequency / equal) };
    }

    if (kind == TuningKind::equal)
        return { equal, 0.0 };

    const int tonic = ((tonicPitchClass % 12) + 12) % 12;
    const auto step = static_cast<std::size_t> ((((key - tonic) % 12) + 12) % 12);
    // In just intonation with tonic 0, key 64 is step 4: 386.31 - 400 = -13.69 cents. Step 0 gives
    // 0, so the tonic keeps its equal pitch and key 69 may move off 440 Hz.
    const double cents = twelveNoteDegrees (kind)[step] - 100.0 * static_cast<double> (step);
    return { equal * std::pow (2.0, cents / 1200.0), cents };
}
} // namespace virelune::tuning

namespace virelune::tuning
{
StringPitch stringPitch (TuningKind kind, int tonicPitchClass, const KeyTable* scala, int key, int fine,
                         bool squareMode) noexcept
{
    const auto pitch = keyPitch (kind, tonicPitchClass, scala, key);

    if (! pitch.sounds())
        return {};

    // Here fine is in cents. Key 69 in equal temperament with fine 0 and squareMode on gives 880
    // and 440: the second value takes neither adjustment.
    const double loop = pitch.frequency * std::pow (2.0, fine / 1200.0) * (squareMode ? 2.0 : 1.0);
    return { loop, pitch.frequency };
}
} // namespace virelune::tuning
