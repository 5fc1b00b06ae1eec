#pragma once

// The parameter table (ParameterTable.h) made into JUCE parameters: the processor's layout, the
// identifiers in host order, the values the audio path reads and the value a parameter that a
// stored state lacks loads as.

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace virelune::params
{
/** One parameter as hosts see it: its row, its string (1..7; 0 for a row that is not per string),
    its place in host order, identifier and name. */
struct Parameter
{
    int row = 0;
    int stringNumber = 0;
    int hostIndex = 0;
    juce::String id;
    juce::String name;

    const Row& entry() const noexcept { return table[static_cast<std::size_t> (row)]; }
};

/** Every parameter in host order. */
const std::array<Parameter, numParameters()>& all();

/** The identifier of a row's parameter (of string 1..7 for a per-string row). */
juce::String idOf (int row, int stringNumber = 1);

/** The processor's parameter layout, groups and parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** The value, in its own units, that the parameter with this identifier takes when a stored
    state block or preset lacks it; `otherwise` for an identifier that is not in the table. */
float whenAbsent (const juce::String& parameterID, float otherwise);

/** The raw values of every parameter, looked up once (the audio path never looks a parameter up
    by name). */
class Values
{
public:
    explicit Values (juce::AudioProcessorValueTreeState&);

    float get (int row, int stringNumber = 1) const noexcept
    {
        return raw[static_cast<std::size_t> (hostIndex (row, stringNumber))]->load (std::memory_order_relaxed);
    }

    juce::RangedAudioParameter& parameter (int row, int stringNumber = 1) const noexcept
    {
        return *parameters[static_cast<std::size_t> (hostIndex (row, stringNumber))];
    }

private:
    std::array<std::atomic<float>*, numParameters()> raw {};
    std::array<juce::RangedAudioParameter*, numParameters()> parameters {};
};
} // namespace virelune::params
