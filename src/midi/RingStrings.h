#pragma once

#include "Instrument.h"
#include "RingBlend.h"
#include "dsp/RefinedString.h"
#include "dsp/StringLoop.h"
#include "tuning/NotePitch.h"

#include <array>
#include <cstdint>

// The instrument's rings played on in-tune strings. Each ring that holds a note has a string of
// its own from a small pool; a ring that takes a new note while its string still sounds the last
// one lets that string finish its release on its own and starts a silent one, so a new note is
// never kept waiting for a release. At each point where something may have changed (an event, a
// step of a moving pitch or level) the strings are brought up to date: started, released, tuned
// to their ring's pitch plus its string's Fine, their output set from the settings of the string
// their rank names, velocity and pressure.
namespace virelune::midi
{
/** What the strings share in a block: the loop's colour, the signed loop gain (or, with
    decaySeconds above 0, the seconds every fundamental takes to fall 60 dB, as the chord's strings
    take them), square mode, the bridge's coupling (0: independent strings), the wet gain
    (linear), each string's Fine, pan and gain, and the tuning its notes play in (RingPlayer
    hands it to the instrument, whose voices' pitches have it in them; here a key the tuning
    leaves unmapped does not sound). `scala` points at the owner's key table, which outlives the
    block; `scalaVersion` changes whenever that table does. */
struct RingStringSettings
{
    float colour = 0.5f;
    float coefficient = 0.0f;
    double decaySeconds = 0.0;
    bool squareMode = false;
    float coupling = 0.0f;
    float wetGain = 1.0f;
    virelune::tuning::TuningKind tuning = virelune::tuning::TuningKind::equal;
    int tonicPitchClass = 0;
    const virelune::tuning::KeyTable* scala = nullptr;
    std::uint32_t scalaVersion = 0;
    std::array<StringSettings, numRings> strings {};
};

/** Where a ring's string can begin on a ring that another loop holds (after a switch of engine,
    the line the other engine played the same note on), instead of from silence. */
class RingSource
{
public:
    virtual ~RingSource() = default;

    enum class Start
    {
        none,    // no ring there: the string starts from silence
        started, // the string has begun on it
        later    // there is one, but not now: the string stays silent until it is asked again
    };

    /** Starts `string` (silent, its target set) on the ring that `note` has elsewhere
        (RefinedString::startFrom), or says why it did not. */
    virtual Start startOn (int note, virelune::dsp::RefinedString& string) noexcept = 0;
};

class RingStrings
{
public:
    /** Strings in the pool: one for each ring, and some to finish releasing beside them. */
    static constexpr int poolSize = numRings + 4;

    /** Sizes every string's lines for lineLength samples (the only allocation) and silences them. */
    void prepare (int lineLength, double sampleRate);

    /** Brings the strings up to date with the instrument at the current point. With `release`,
        every ring counts as holding nothing: all strings release (the owner stops playing the
        instrument, and the strings fade out). With a `source`, a silent string that starts here
        is asked to begin on the ring its note has there. */
    void update (const Instrument& instrument, const RingStringSettings& settings, bool release = false,
                 RingSource* source = nullptr) noexcept;

    void advance (int numSamples) noexcept { blend.advance (numSamples); }
    bool isMoving() const noexcept { return blend.isMoving(); }

    /** The pool, and what each string runs with. */
    std::array<virelune::dsp::RefinedString, poolSize>& strings() noexcept { return pool; }
    const std::array<virelune::dsp::RefinedString, poolSize>& strings() const noexcept { return pool; }
    const virelune::dsp::StringOutput& output (int string) const noexcept { return outputs[static_cast<std::size_t> (string)]; }

    /** The string ring 0..numRings - 1 plays on, or -1. */
    int stringOf (int ring) const noexcept { return ring >= 0 && ring < numRings ? attached[static_cast<std::size_t> (ring)] : -1; }

    /** Silences every string of the pool at once (RefinedString::cut): for strings whose share
        the owner has already faded out. */
    void cut() noexcept
    {
        for (auto& string : pool)
            string.cut();
    }

    /** True while any string of the pool sounds. */
    bool isSounding() const noexcept;

    /** The frequency in Hz that a ring's loop is tuned to for a pitch (a fractional note number),
        an octave above in square mode, whose negative loop gain brings it down again. */
    static double loopFrequency (double pitch, bool squareMode) noexcept;

private:
    int freeString (int ring) const noexcept;

    std::array<virelune::dsp::RefinedString, poolSize> pool;
    std::array<virelune::dsp::StringOutput, poolSize> outputs {};
    std::array<int, numRings> attached { -1, -1, -1, -1, -1, -1, -1 };
    RingBlend blend;
    std::array<std::uint32_t, numRings> seenStarts {};
};
} // namespace virelune::midi
