#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Turning a parameter tree that was read from outside (a host state block, a preset file) into
    parameter values: the one place that decides which elements set a parameter and to what.

    The parameter state applies the value of any child of a restored tree whose "id" names a
    parameter, whatever the child's type, keeps every child in its tree (so they go into the next
    preset file), and skips a value that equals the one it holds after conversion (so a parameter
    whose raw value lies between its steps keeps that raw value where the snapped one was saved).
    The tree built here holds only what belongs in the parameter tree, and applying it leaves every
    parameter at exactly the value the tree gives it. */
namespace virelune::state::ParameterTree
{
/** The tree to hand to the parameter state, built from a document's root: the root's type and
    attributes, and for each parameter of `state` that one or more PARAM children name, the last
    of them (where the parameter state binds it), with its attributes. Everything else (other
    elements, PARAM elements naming no parameter, their children) is left out. A value that is not
    a finite number ("nan", "inf", "1e999") is replaced by the last finite value an earlier PARAM
    of the same id gave, else by the parameter's current value; a value that the parameter would
    not hold as it is (between its steps, beyond its range or the float range) is written as the
    value it takes, so the tree always says what the parameter holds. */
juce::ValueTree fromXml (const juce::XmlElement& root, const juce::AudioProcessorValueTreeState& state);

/** The value, in the parameter's own units and snapped to its legal values, that applying `tree`
    (from fromXml) gives the parameter: that of its PARAM child; when the child has no value or the
    tree does not name the parameter, the value the parameter table gives for a stored state
    that lacks it (its default unless the table says otherwise). */
float valueOf (const juce::ValueTree& tree, const juce::RangedAudioParameter& parameter);

/** Replaces the parameter state's tree with `tree` (from fromXml), then sets every parameter whose
    normalised value is not exactly that of valueOf, notifying the host. */
void apply (juce::AudioProcessorValueTreeState& state, const juce::ValueTree& tree);
} // namespace virelune::state::ParameterTree
