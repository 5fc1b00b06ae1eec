#include "ParameterTree.h"

#include "params/Parameters.h"

#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace virelune::state::ParameterTree
{
namespace
{
// The parameter state's own names for a parameter's child tree and its properties.
const juce::Identifier paramType ("PARAM");
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

constexpr auto largestFloat = static_cast<double> (std::numeric_limits<float>::max());

const juce::ValueTree childFor (const juce::ValueTree& tree, const juce::String& parameterID)
{
    for (const auto& child : tree)
        if (child[idProperty].toString() == parameterID)
            return child;

    return {};
}
} // namespace

juce::ValueTree fromXml (const juce::XmlElement& root, const juce::AudioProcessorValueTreeState& state)
{
    juce::ValueTree tree (root.getTagName());

    for (int i = 0; i < root.getNumAttributes(); ++i)
        tree.setProperty (root.getAttributeName (i), root.getAttributeValue (i), nullptr);

    // The last PARAM of each parameter, and the last finite value any PARAM of it gave.
    std::map<juce::String, const juce::XmlElement*> last;
    std::map<juce::String, double> lastFinite;

    for (auto* child : root.getChildWithTagNameIterator (paramType.toString()))
    {
        const auto parameterID = child->getStringAttribute (idProperty);

        if (state.getParameter (parameterID) == nullptr)
            continue;

        if (child->hasAttribute (valueProperty))
        {
            const auto number = child->getDoubleAttribute (valueProperty);

            if (std::isfinite (number))
                lastFinite[parameterID] = juce::jlimit (-largestFloat, largestFloat, number);
        }

        last[parameterID] = child;
    }

    for (auto* child : root.getChildWithTagNameIterator (paramType.toString()))
    {
        const auto parameterID = child->getStringAttribute (idProperty);
        const auto found = last.find (parameterID);

        if (found == last.end() || found->second != child)
            continue;

        juce::ValueTree param (paramType);

        for (int i = 0; i < child->getNumAttributes(); ++i)
            param.setProperty (child->getAttributeName (i), child->getAttributeValue (i), nullptr);

        if (param.hasProperty (valueProperty))
        {
            auto number = static_cast<double> (param[valueProperty]);

            if (! std::isfinite (number))
            {
                const auto earlier = lastFinite.find (parameterID);
                number = earlier != lastFinite.end() ? earlier->second
                                                     : static_cast<double> (state.getRawParameterValue (parameterID)->load());
            }

            // The tree says what the parameter will hold: a value between the steps or beyond the
            // range is written as the parameter takes it (else the text would stay or be replaced
            // depending on what the parameter state had written before, and two saves of the same
            // values could differ).
            const auto* parameter = state.getParameter (parameterID);
            const auto value = static_cast<float> (juce::jlimit (-largestFloat, largestFloat, number));
            const auto snapped = parameter->convertFrom0to1 (parameter->convertTo0to1 (value));

            if (! std::isfinite (static_cast<double> (param[valueProperty])) || static_cast<float> (static_cast<double> (param[valueProperty])) != snapped)
                param.setProperty (valueProperty, snapped, nullptr);
        }

        tree.appendChild (param, nullptr);
    }

    return tree;
}

float valueOf (const juce::ValueTree& tree, const juce::RangedAudioParameter& parameter)
{
    const auto child = childFor (tree, parameter.paramID);

    // A parameter the tree does not name (one added since it was written) takes the value that
    // sounds as the plug-in did before it existed.
    if (! child.isValid() || ! child.hasProperty (valueProperty))
    {
        const auto defaultValue = parameter.convertFrom0to1 (parameter.getDefaultValue());
        const auto absent = virelune::params::whenAbsent (parameter.paramID, defaultValue);
        return parameter.convertFrom0to1 (parameter.convertTo0to1 (absent));
    }

    const auto value = static_cast<float> (static_cast<double> (child[valueProperty]));
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
}

void apply (juce::AudioProcessorValueTreeState& state, const juce::ValueTree& tree)
{
    // The values are taken first: once replaced, the tree is the parameter state's own, which its
    // timer writes on the message thread.
    std::vector<std::pair<juce::RangedAudioParameter*, float>> targets;

    for (auto* p : state.processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p); parameter != nullptr && state.getParameter (parameter->paramID) == parameter)
            targets.emplace_back (parameter, parameter->convertTo0to1 (valueOf (tree, *parameter)));

    // A parameter the tree does not name (one added since it was written, such as Engine) takes
    // the value it loads as when absent (valueOf), and a PARAM in the state says so: else the parameter state would keep one
    // without a value, and the next save would write it so.
    auto full = tree.createCopy();

    for (const auto& [parameter, normalised] : targets)
        if (! childFor (full, parameter->paramID).isValid())
            full.appendChild (juce::ValueTree (paramType, { { idProperty, parameter->paramID }, { valueProperty, parameter->convertFrom0to1 (normalised) } }), nullptr);

    state.replaceState (full);

    for (const auto& [parameter, normalised] : targets)
        if (parameter->getValue() != normalised)
            parameter->setValueNotifyingHost (normalised);
}
} // namespace virelune::state::ParameterTree
