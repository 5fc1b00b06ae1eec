#pragma once

#include "Instrument.h"
#include "RingBlend.h"
#include "dsp/RefinedString.h"
#include "dsp/StringLoop.h"

#include <array>
#include <cstdint>

// The instrument's rings played on the in-tune strings: ring n is string n's delay line. Between
// two events (or short steps while a pitch or level moves) the bank asks for the strings' state
// at that point: each ring's string is started, stopped or retuned, and its output set from the
// settings of the string its rank names, its velocity and pressure.
namespace virelune::midi
{
/** What the strings share in a block: the loop's colour, the signed loop gain, square mode, the
    wet gain (linear), and each string's Fine, pan and gain. */
struct RingStringSettings
{
    float colour = 0.5f;
    float coefficient = 0.0f;
    bool squareMode = false;
    float wetGain = 1.0f;
    std::array<StringSettings, numRings> strings {};
};

class RingStrings
{
public:
    void prepare (double sampleRate) noexcept;

    /** Brings the strings up to date with the instrument at the current point: a ring that holds
        no note releases its string; one that has taken a note since the last call starts its
        string from silence (releasing it first if it still sounded); every ringing one is tuned
        to its pitch plus its string's Fine and gets its output. outputs[n] is what string n runs
        with (kept for a string that releases). */
    void update (const Instrument& instrument, const RingStringSettings& settings,
                 std::array<engine::RefinedString, numRings>& strings,
                 std::array<engine::StringOutput, numRings>& outputs) noexcept;

    /** Moves the settings' blends on; true while any moves (see RingBlend). */
    void advance (int numSamples) noexcept { blend.advance (numSamples); }
    bool isMoving() const noexcept { return blend.isMoving(); }

    /** The frequency in Hz that a ring's loop is tuned to for a pitch (a fractional note number),
        an octave above in square mode, whose negative loop gain brings it down again. */
    static double loopFrequency (double pitch, bool squareMode) noexcept;

private:
    RingBlend blend;
    std::array<std::uint32_t, numRings> seenStarts {};
};
} // namespace virelune::midi
