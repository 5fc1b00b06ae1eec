#pragma once

// The identifiers the code names, checked against the parameter table (ParameterTable.h), which
// declares every parameter. Version hint 1 for all of them.

#include "ParameterTable.h"
#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace virelune::params::id
{
inline constexpr int numStrings = virelune::params::numStrings;
inline constexpr int versionHint = virelune::params::versionHint;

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

// After the strings: the string engine, a choice of these, Classic first.
inline constexpr const char* engine = "Engine";
inline constexpr const auto& engineChoices = virelune::params::engineChoices;

// After the engine: the strings' decay (by Feedback or in seconds), their coupling at a shared
// bridge and the output limiter.
inline constexpr const char* decayMode = "DecayMode";
inline constexpr const auto& decayModeChoices = virelune::params::decayModeChoices;
inline constexpr const char* decay = "Decay";
inline constexpr const char* coupling = "Coupling";
inline constexpr const char* limiter = "Limiter";

namespace detail
{
constexpr std::array<const char*, virelune::params::numPerStringRows()> perStringPrefixes()
{
    std::array<const char*, virelune::params::numPerStringRows()> prefixes {};

    for (int i = 0; i < virelune::params::numPerStringRows(); ++i)
        prefixes[static_cast<std::size_t> (i)] = virelune::params::table[static_cast<std::size_t> (virelune::params::firstPerStringRow() + i)].id;

    return prefixes;
}

constexpr bool named (std::initializer_list<const char*> ids)
{
    for (auto* id : ids)
        if (virelune::params::rowOf (id) < 0)
            return false;

    return true;
}
} // namespace detail

static_assert (detail::named ({ midiMode, on, squareMode, feedback, dryGain, wetGain, color, delaySamples, chord, noteNumber,
                                enabled, fine, pan, individualGain, pitch, engine, decayMode, decay, coupling, limiter }),
               "every identifier named here is a row of the parameter table");

// The per-string prefixes in the order in which each string's parameters are created.
inline constexpr auto perStringPrefixes = detail::perStringPrefixes();

/** The identifier of a per-string parameter: prefix + string number (1..7). */
inline juce::String forString (const char* prefix, int stringNumber)
{
    return juce::String (prefix) + juce::String (stringNumber);
}

/** Every identifier in host order. */
inline juce::StringArray all()
{
    juce::StringArray ids;

    for (const auto& p : virelune::params::all())
        ids.add (p.id);

    return ids;
}
} // namespace virelune::params::id
