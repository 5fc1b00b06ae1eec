// What hosts see of the parameters: for each one, in host order, its index, identifier, name,
// kind, range, step, skew, default (normalised, plain and as text), the texts at both ends, the
// step count, its group and its version hint. Compared line by line with a list written by the
// build that hosts and saved projects first saw, so that a change to how the parameters are
// declared cannot move, rename, re-range or re-default one of them unnoticed. Parameters appended
// later add lines at the end of the list; a changed line is a fault.
//
// VIRELUNE_WRITE_PARAMETER_LIST=path writes the list as this build sees it, for a deliberate
// change.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
juce::String groupPathOf (const juce::AudioProcessorParameterGroup& root, const juce::AudioProcessorParameter* parameter)
{
    for (const auto* node : root)
    {
        if (auto* group = node->getGroup())
        {
            if (group->getParameters (true).contains (const_cast<juce::AudioProcessorParameter*> (parameter)))
            {
                const auto inner = groupPathOf (*group, parameter);
                const auto here = group->getID() + " (" + group->getName() + ")";
                return inner.isEmpty() ? here : here + " / " + inner;
            }
        }
    }

    return {};
}

juce::String kindOf (const juce::AudioProcessorParameter* p)
{
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (p))
        return "choice [" + choice->choices.joinIntoString (", ") + "]";
    if (dynamic_cast<const juce::AudioParameterBool*> (p) != nullptr)
        return "bool";
    if (dynamic_cast<const juce::AudioParameterInt*> (p) != nullptr)
        return "int";
    if (dynamic_cast<const juce::AudioParameterFloat*> (p) != nullptr)
        return "float";
    return "other";
}

juce::String number (double value)
{
    return juce::String (value, 9, false);
}

juce::StringArray hostParameterList()
{
    OrlindelAudioProcessor processor;
    juce::StringArray lines;

    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        juce::String line;
        line << p->getParameterIndex() << " | " << (withId != nullptr ? withId->paramID : juce::String ("?"))
             << " | " << p->getName (1024) << " | " << kindOf (p);

        if (ranged != nullptr)
        {
            const auto& range = ranged->getNormalisableRange();
            line << " | range " << number (range.start) << " .. " << number (range.end) << " step " << number (range.interval)
                 << " skew " << number (range.skew) << (range.symmetricSkew ? " symmetric" : "")
                 << " | default " << number (p->getDefaultValue()) << " = " << number (ranged->convertFrom0to1 (p->getDefaultValue()));
        }

        line << " (" << p->getText (p->getDefaultValue(), 1024) << ")"
             << " | ends " << p->getText (0.0f, 1024) << " / " << p->getText (1.0f, 1024)
             << " | steps " << p->getNumSteps() << (p->isDiscrete() ? " discrete" : "") << (p->isBoolean() ? " boolean" : "")
             << " | label '" << p->getLabel() << "'"
             << " | automatable " << (p->isAutomatable() ? "yes" : "no")
             << " | group " << groupPathOf (processor.getParameterTree(), p)
             << " | version " << (withId != nullptr ? withId->getVersionHint() : -1);
        lines.add (line);
    }

    return lines;
}

juce::File fixture()
{
    return juce::File (VIRELUNE_SOURCE_DIR).getChildFile ("tests/processor/fixtures/host-parameters.txt");
}
} // namespace

TEST (HostParameterList, EveryParameterIsAsHostsFirstSawIt)
{
    const auto lines = hostParameterList();

    if (const auto* out = std::getenv ("VIRELUNE_WRITE_PARAMETER_LIST"))
        juce::File (juce::String (out)).replaceWithText (lines.joinIntoString ("\n") + "\n");

    juce::StringArray expected;
    fixture().readLines (expected);
    expected.removeEmptyStrings();
    ASSERT_FALSE (expected.isEmpty()) << fixture().getFullPathName();

    // Every line of the first list stays as it was; lines after it are appended parameters.
    ASSERT_GE (lines.size(), expected.size());

    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (lines[i], expected[i]) << "host index " << i;
}
