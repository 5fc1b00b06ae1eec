#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// Every parameter identifier of the plug-in, in one place. Version hint 1 for all of them.
namespace ParameterIDs
{
inline constexpr int numStrings = 7;
inline constexpr int versionHint = 1;

// Global group, in the order the host sees them.
inline constexpr const char* midiMode = "MidiMode";
inline constexpr const char* on = "On";
inline constexpr const char* squareMode = "SquareMode";
inline constexpr const char* feedback = "Feedback";
inline constexpr const char* dryGain = "DryGain";
inline constexpr const char* wetGain = "WetGain";
inline constexpr const char* color = "Color";
inline constexpr const char* delaySamples = "DelaySamples";
inline constexpr const char* chord = "Chord";

// Local group: the base note, then five parameters per string.
inline constexpr const char* noteNumber = "NoteNumber";

// Prefixes of the per-string parameters; the identifier is the prefix followed by the string
// number 1..7 in decimal ("Pitch3").
inline constexpr const char* enabled = "Enabled";
inline constexpr const char* fine = "Fine";
inline constexpr const char* pan = "Pan";
inline constexpr const char* individualGain = "IndividualGain";
inline constexpr const char* pitch = "Pitch";

// Last of all, after the strings: the string engine, a choice of these, Classic first (the default).
inline constexpr const char* engine = "Engine";
inline constexpr std::array<const char*, 2> engineChoices { "Classic", "Refined" };

// The per-string prefixes in the order in which each string's parameters are created.
inline constexpr std::array<const char*, 5> perStringPrefixes { enabled, fine, pan, individualGain, pitch };

/** The identifier of a per-string parameter: prefix + string number (1..7). */
inline juce::String forString (const char* prefix, int stringNumber)
{
    return juce::String (prefix) + juce::String (stringNumber);
}

/** Every identifier in host order: the 45 of the chord engine, then Engine. */
inline juce::StringArray all()
{
    juce::StringArray ids { midiMode, on, squareMode, feedback, dryGain, wetGain, color, delaySamples, chord, noteNumber };

    for (int n = 1; n <= numStrings; ++n)
        for (auto* prefix : perStringPrefixes)
            ids.add (forString (prefix, n));

    ids.add (engine);
    return ids;
}
} // namespace ParameterIDs
