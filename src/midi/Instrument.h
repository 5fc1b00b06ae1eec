#pragma once

#include "Keyboard.h"
#include "Ramp.h"
#include "Rings.h"
#include "tuning/NotePitch.h"

#include <array>
#include <cstdint>

// The keyboard played as an instrument: which ring sounds which note, at what pitch (the note, the
// wheel, glide) and at what level (velocity, MPE pressure), as it moves through a block. The
// owner feeds it the block's events at their positions (BlockSplitter) and advances it by the
// samples between them; each ring's voice then says what its string plays. Allocation-free.
namespace virelune::midi
{
/** The performance controls, in their own units. Values that are not numbers read as the
    default; others are held to their ranges (bendRange to whole semitones). */
struct Controls
{
    float velocity = 0.0f;     // 0..1: how much velocity (and MPE pressure) sets the level
    float bendRange = 2.0f;    // 0..24 semitones: the wheel's range outside MPE member channels (0: no bend at all)
    float glideSeconds = 0.0f; // 0..2: time a newly struck note takes from the previous note's pitch
};

/** Seconds over which a wheel or pressure change is spread, so that it moves without steps. */
inline constexpr double wheelSmoothingSeconds = 0.01;

struct Voice
{
    bool active = false;
    int note = -1;
    int rank = -1;            // whose string's settings apply (0: string 1)
    std::uint32_t starts = 0; // changes when the ring takes a note and must start from silence
    double pitch = 0.0;       // the sounding pitch as a fractional note number (the key's tuning in it)
    float gain = 1.0f;        // linear level: velocity and pressure
    int glideSource = -1;     // while it glides in: the ring whose note it glides from (whose Fine sounded)
    int glideSamples = 0;     // samples the glide has left
};

class Instrument
{
public:
    Instrument() noexcept;

    /** Sets the smoothing and glide times for a sample rate; keeps the notes (a rate that is not
        usable reads as 44.1 kHz). Settles every ramp at its target. */
    void prepare (double sampleRate) noexcept;

    void setControls (const Controls& newControls) noexcept;
    const Controls& controls() const noexcept { return current; }

    /** The tuning the keys play in (see tuning::keyPitch; `scala` must outlive its use): a voice's
        pitch is its key's, and a glide runs from the pitch the previous note sounded to the new
        key's, both as tuned. A key the tuning leaves unmapped counts at its equal-tempered pitch.
        Equal temperament (the default) leaves every pitch the note's to the bit. */
    void setTuning (virelune::tuning::TuningKind kind, int tonicPitchClass, const virelune::tuning::KeyTable* scala) noexcept;

    /** Follows one event given as raw bytes (see Keyboard::apply for what it does); anything
        that is not a channel message changes nothing. */
    void handle (const std::uint8_t* data, int numBytes) noexcept;
    void handle (const Event& event) noexcept;

    /** Moves the wheel, pressure and glide ramps on by numSamples. */
    void advance (int numSamples) noexcept;

    /** True while a wheel, pressure or glide ramp moves: the owner then updates the strings'
        pitch and level in short steps rather than once for a long stretch. */
    bool isMoving() const noexcept;

    /** What ring index 0..numRings - 1 plays now. */
    Voice voice (int ring) const noexcept;

    /** The ring that holds the note of rank 0..numRings - 1 (0 the lowest), or -1. */
    int ringOfRank (int rank) const noexcept;

    const Keyboard& keyboard() const noexcept { return keys; }

    /** The wheel's bend in semitones for a note struck on channel: the master channel's (channel
        1, when the MPE zone is on) times bendRange for every note, plus a member channel's times
        the members' range, or a plain channel's times bendRange, for the notes struck on it.
        Nothing at all at bendRange 0. */
    double bendSemitones (int channel) const noexcept;

private:
    void followRings (std::uint32_t strikesBefore, bool canGlide, double glideFrom, int glideSource) noexcept;

    /** The key's pitch as a fractional note number under the tuning. */
    double tunedPitch (int key) const noexcept;

    Keyboard keys;
    RingAssigner rings;
    Controls current;
    virelune::tuning::TuningKind tuningKind = virelune::tuning::TuningKind::equal;
    int tonic = 0;
    const virelune::tuning::KeyTable* scalaKeys = nullptr;
    double rate = 44100.0;
    int smoothingSamples = 441;

    std::array<Ramp, numMidiChannels> wheels {};
    std::array<Ramp, numMidiChannels> pressures {};
    std::array<Ramp, numRings> glides {}; // semitones from the ring's tuned key
    std::array<std::uint32_t, numRings> seenStarts {};
    std::array<int, numRings> glideSources { -1, -1, -1, -1, -1, -1, -1 };
    int lastStruckRing = -1; // the ring the last struck note took
};
} // namespace virelune::midi
