/*
 * Expands the parameter table into one Parameter per place in host order, and derives the layout,
 * the identifiers, the fallback values and the cached pointers from that one list. hostIndex
 * decides each position, so the list and the arrays in Values line up. Values finds its pointers
 * by identifier, so the state passed to it must already hold the parameters that createLayout
 * describes.
 */
#include "Parameters.h"

#include "IntParameter.h"

namespace virelune::params
{
namespace
{
std::unique_ptr<juce::RangedAudioParameter> create (const Parameter& p)
{
    const auto& r = p.entry();
    const juce::ParameterID pid { p.id, versionHint };

    switch (r.kind)
    {
        case Kind::toggle:
            return std::make_unique<juce::AudioParameterBool> (pid, p.name, r.defaultValue != 0.0f);

        case Kind::whole:
            return std::make_unique<IntParameter> (pid, p.name, static_cast<int> (r.min), static_cast<int> (r.max), static_cast<int> (r.defaultValue));

        case Kind::decimal:
        {
            const auto range = r.skew == 1.0f ? juce::NormalisableRange<float> (r.min, r.max, r.step)
                                              : juce::NormalisableRange<float> (r.min, r.max, r.step, r.skew);
            return std::make_unique<juce::AudioParameterFloat> (pid, p.name, range, r.defaultValue);
        }

        case Kind::choice:
            return std::make_unique<juce::AudioParameterChoice> (pid, p.name, juce::StringArray (r.choices, r.numChoices),
                                                                 static_cast<int> (r.defaultValue));
    }

    // Reached only when kind holds a value outside the four cases; the caller then gets a null
    // pointer.
    jassertfalse;
    return {};
}

std::array<Parameter, numParameters()> makeAll()
{
    std::array<Parameter, numParameters()> list;

    for (int row = 0; row < numRows; ++row)
    {
        const auto& r = table[static_cast<std::size_t> (row)];

        // A per-string row fills one place for each string, its number appended to identifier and
        // name. Any other row runs once with n = 1 but records string 0.
        for (int n = 1; n <= (r.perString ? numStrings : 1); ++n)
        {
            auto& p = list[static_cast<std::size_t> (hostIndex (row, n))];
            p.row = row;
            p.stringNumber = r.perString ? n : 0;
            p.hostIndex = hostIndex (row, n);
            p.id = r.perString ? juce::String (r.id) + juce::String (n) : juce::String (r.id);
            p.name = r.perString ? juce::String (r.name) + juce::String (n) : juce::String (r.name);
        }
    }

    return list;
}
} // namespace

const std::array<Parameter, numParameters()>& all()
{
    // Built on the first call and kept until the program ends, so references to its entries stay
    // valid.
    static const auto list = makeAll();
    return list;
}

juce::String idOf (int row, int stringNumber)
{
    return all()[static_cast<std::size_t> (hostIndex (row, stringNumber))].id;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    std::unique_ptr<juce::AudioProcessorParameterGroup> group;

    for (const auto& p : all())
    {
        const juce::String groupName (p.entry().group);

        // A group closes as soon as the name changes, so the rows of one group must be adjacent in
        // host order: A, A, B makes two groups, but A, B, A makes three, two of them with the same
        // identifier.
        if (group == nullptr || group->getID() != groupName)
        {
            if (group != nullptr)
                layout.add (std::move (group));

            group = std::make_unique<juce::AudioProcessorParameterGroup> (groupName, groupName, "|");
        }

        group->addChild (create (p));
    }

    // The loop adds a group only when the next one starts, so the last is still pending here.
    if (group != nullptr)
        layout.add (std::move (group));

    return layout;
}

float whenAbsent (const juce::String& parameterID, float otherwise)
{
    for (const auto& p : all())
        if (p.id == parameterID)
            return p.entry().whenAbsent;

    return otherwise;
}

Values::Values (juce::AudioProcessorValueTreeState& state)
{
    for (const auto& p : all())
    {
        const auto i = static_cast<std::size_t> (p.hostIndex);
        // This points at the atomic that the state itself updates, so get() sees later changes
        // without another lookup, for as long as the state lives.
        raw[i] = state.getRawParameterValue (p.id);
        parameters[i] = state.getParameter (p.id);
        jassert (raw[i] != nullptr && parameters[i] != nullptr);
    }
}
} // namespace virelune::params
