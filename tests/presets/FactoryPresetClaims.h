#pragma once

// What each factory preset claims to be, written down from the chords' names (not taken from the
// generator): the MIDI notes that the shown chord sounds, and those of one more chord-memory slot.
// Notes are NoteNumber + Pitch of every enabled string, in string order.
#include <vector>

namespace factory
{
struct Claim
{
    const char* name;
    bool midiMode;
    bool squareMode;
    std::vector<int> shownNotes; // chord mode: the chord the parameters show (slot 1)
    int otherSlot;
    std::vector<int> otherSlotNotes;
    std::vector<int> fine {}; // cents of the first strings, where the preset detunes them
    const char* tuning = "Equal";
    const char* scale = ""; // the Scala scale it carries, by name
};

inline const std::vector<Claim>& claims()
{
    static const std::vector<Claim> all {
        { "Major Triad", false, false, { 48, 55, 60, 64, 67 }, 3, { 45, 52, 57, 60, 64 } },        // C, then Am
        { "Minor Triad", false, false, { 45, 52, 57, 60, 64 }, 7, { 40, 47, 52, 56, 59 } },        // Am, then E
        { "Major Seventh", false, false, { 48, 55, 59, 64, 67 }, 4, { 43, 50, 53, 59, 62 } },      // Cmaj7, G7
        { "Minor Seventh", false, false, { 45, 52, 55, 60, 64 }, 7, { 40, 47, 50, 56, 59 } },      // Am7, E7
        { "Dominant Seventh", false, false, { 45, 52, 55, 61, 64 }, 2, { 50, 57, 60, 66, 69 } },   // A7, D7
        { "Sus2", false, false, { 50, 57, 62, 64, 69 }, 2, { 45, 52, 57, 59, 64 } },               // Dsus2, Asus2
        { "Sus4", false, false, { 48, 55, 60, 65, 67 }, 2, { 48, 55, 60, 64, 67 } },               // Csus4, C
        { "Power Chord", false, false, { 40, 52, 59, 64 }, 4, { 36, 48, 55, 60 } },                // E5, C5
        { "Open Fifths", false, false, { 36, 43, 50, 57 }, 8, { 48, 55, 62, 69 } },                // C fifths, C fifths
        { "Add9", false, false, { 48, 55, 60, 62, 64 }, 3, { 45, 52, 57, 59, 60 } },               // Cadd9, Am(add9)
        { "Major Ninth", false, false, { 48, 55, 59, 62, 64 }, 5, { 43, 50, 53, 57, 59 } },        // Cmaj9, G9
        { "Sixth Chord", false, false, { 48, 55, 57, 60, 64 }, 3, { 50, 57, 59, 62, 65 } },        // C6, Dm6
        { "Diminished", false, false, { 47, 50, 53, 56, 59, 62 }, 2, { 48, 51, 54, 57, 60, 63 } }, // Bdim7, Cdim7
        { "Augmented", false, false, { 48, 52, 56, 60, 64, 68 }, 2, { 49, 53, 57, 61, 65, 69 } },  // C+, C#+
        { "Quartal", false, false, { 50, 55, 60, 65, 69 }, 4, { 48, 53, 58, 63, 67 } },            // fourths on D, C
        { "Drone Octaves", false, false, { 36, 48, 60, 72 }, 2, { 38, 50, 62, 74 } },              // C, D
        { "Drone Fifths Detuned", false, false, { 48, 48, 55, 55, 60, 60 }, 3, { 41, 41, 48, 48, 53, 53 }, { -6, 6, -5, 5 } },
        { "Unison Chorus", false, false, { 48, 48, 48, 48, 48, 48, 48 }, 8, { 60, 60, 60, 60, 60, 60, 60 }, { -12, -8, -4, 0, 4, 8, 12 } },
        { "Scale Cluster", false, false, { 48, 50, 52, 53, 55, 57, 59 }, 7, { 47, 49, 51, 52, 54, 56, 58 } },                                     // C major, B
        { "Square Hollow", false, true, { 36, 48, 55, 60 }, 3, { 40, 52, 59, 64 } },                                                              // C5, E5
        { "Sympathetic Drone", false, false, { 48, 55, 60, 67, 72 }, 5, { 43, 50, 55, 62, 67 } },                                                 // C drone, G
        { "Even Pad", false, false, { 48, 55, 59, 62, 64 }, 5, { 43, 50, 53, 57, 59 } },                                                          // Cmaj9, G9
        { "Tuned Drum Decay", false, false, { 28, 40, 47, 52 }, 4, { 36, 48, 55, 60 } },                                                          // E5 low, C5
        { "Coupled Octaves", false, false, { 36, 48, 60, 72 }, 2, { 38, 50, 62, 74 } },                                                           // C, D
        { "Blooming Fifths", false, false, { 36, 43, 50, 57 }, 8, { 48, 55, 62, 69 } },                                                           // C fifths, C
        { "Harmonic Bells", false, false, { 36, 48, 55, 60, 64, 67 }, 5, { 31, 43, 50, 55, 59, 62 } },                                            // C partials, G
        { "Just Major Pad", false, false, { 48, 55, 60, 64, 67 }, 4, { 45, 52, 57, 61, 64 }, {}, "Just" },                                        // C, A
        { "Just Minor Pad", false, false, { 45, 52, 57, 60, 64 }, 2, { 50, 57, 62, 65, 69 }, {}, "Just" },                                        // Am, Dm
        { "Harmonic Drone", false, false, { 36, 48, 55, 60, 64, 67, 70 }, 4, { 43, 55, 62, 67, 71, 74, 77 }, { 0, 0, 0, 0, 0, 0, -49 }, "Just" }, // partials 1-7 of C, G
        { "Nineteen Tone Triads", false, false, { 29, 48, 54, 59, 67 }, 2, { 32, 51, 56, 62, 70 }, {}, "Scala", "19-tone equal" },                // 19-tone major, minor
        { "MIDI Start", true, false, {}, 1, { 48, 55, 60, 64, 67 } },                                                                             // slot 1: C
    };

    return all;
}
} // namespace factory
