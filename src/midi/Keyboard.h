#pragma once

#include "Event.h"
#include "HeldNotes.h"

#include <array>
#include <cstdint>

// What the player's hands and feet are doing: the keys held with their velocities, the sustain
// pedal and the notes it holds, and each channel's wheel, pressure and registered parameters,
// including the MPE lower zone (master channel 1, its members above it).
namespace virelune::midi
{
/** Lowest and highest note the strings take, as for the held notes; notes outside are ignored
    (note 0 below is the chord capture's key switch). */
inline constexpr int lowestNote = lowestHeldNote;
inline constexpr int highestNote = highestHeldNote;

inline constexpr int numMidiChannels = 16;

/** Pitch-wheel range of MPE member channels until the zone says otherwise. */
inline constexpr double defaultMemberBendRange = 48.0;

class Keyboard
{
public:
    Keyboard() noexcept;

    struct Note
    {
        bool keyDown = false;     // the key is held
        bool pedalHeld = false;   // the key is up, the pedal holds the note
        int velocity = 0;         // of its latest strike
        int channel = 0;          // the channel of its latest strike
        std::uint32_t strike = 0; // a count that changes with every strike of this note
    };

    /** Follows one event. Notes: a note-on (velocity above 0, note lowestNote..highestNote)
        strikes its note, also one that is held already (struck again, it restarts); a note-off on
        any channel lets go of the note's key, and the note goes on sounding, held by the pedal,
        while the pedal is down. Controllers: 64 at 64 or more puts the pedal down, below 64 lifts
        it and ends every note it held; 123 (all notes off) lets go of every key, as note-offs do;
        120 (all sound off) ends every note, held by a key or the pedal; 121 (reset all
        controllers) lifts the pedal and centres every wheel and pressure; 100, 101, 6 and 38 set
        registered parameters (see memberBendRange and memberChannels). Pitch bend and channel
        pressure are kept per channel. Every other event changes nothing. */
    void apply (const Event& event) noexcept;

    const Note& note (int number) const noexcept;
    bool isSounding (int number) const noexcept;
    bool isPedalHeld (int number) const noexcept;
    bool pedalDown() const noexcept { return pedal; }

    /** The count of the latest note-on taken, and its note (-1 before the first). */
    std::uint32_t strikeCount() const noexcept { return strikes; }
    int lastStruckNote() const noexcept { return lastStruck; }

    /** The channel's wheel as -1..1 and its pressure 0..127 (127 until the channel sends any). */
    double bend (int channel) const noexcept;
    int pressure (int channel) const noexcept;

    /** The MPE lower zone: member channels 2 .. 1 + memberChannels() (channel indices 1 ..
        memberChannels()). 15 until an MPE configuration message (registered parameter 6 on
        channel 1) sets another number; 0 turns the zone off, and every channel is then a plain
        one. */
    int memberChannels() const noexcept { return members; }
    bool isMember (int channel) const noexcept { return channel >= 1 && channel <= members; }
    bool isMaster (int channel) const noexcept { return channel == 0 && members > 0; }

    /** The wheel's range in semitones on the member channels: 48 until registered parameter 0
        (pitch-bend sensitivity) on a member channel sets it (semitones and cents, up to 96);
        an MPE configuration message sets it back to 48. */
    double memberBendRange() const noexcept { return memberRange; }

private:
    void release (int number) noexcept;
    void liftPedal() noexcept;
    void controller (int channel, int number, int value) noexcept;
    void dataEntry (int channel) noexcept;

    std::array<Note, 128> notes {};
    bool pedal = false;
    std::uint32_t strikes = 0;
    int lastStruck = -1;

    std::array<int, numMidiChannels> wheels {};
    std::array<int, numMidiChannels> pressures {};

    // Registered-parameter selection (controllers 101 and 100) and the data entered for it
    // (controllers 6 and 38), per channel; 127 is "none selected".
    std::array<int, numMidiChannels> rpnMsb {}, rpnLsb {}, dataMsb {}, dataLsb {};

    int members = 15;
    double memberRange = defaultMemberBendRange;
};
} // namespace virelune::midi
