#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace virelune::params
{
/** A juce::AudioParameterInt that maps between its normalised and plain values with the range's
    own linear formulas, so that setting it calls one std::function (the rounding to a whole
    number) where juce::AudioParameterInt's range calls two, and reading it back one instead of
    two. Every value comes out the same to the bit: the linear formulas are juce's own lambdas'
    (the same product and sum, clamped alike) and the rounding is the same roundToInt. It matters
    for DelaySamples, which the audio thread sets for every playing string of every block. */
class IntParameter : public juce::AudioParameterInt
{
public:
    IntParameter (const juce::ParameterID& parameterID, const juce::String& parameterName, int minValue, int maxValue, int initialValue)
        : juce::AudioParameterInt (parameterID, parameterName, minValue, maxValue, initialValue),
          linear (static_cast<float> (minValue), static_cast<float> (maxValue), nullptr, nullptr,
                  [] (float start, float end, float v) { return static_cast<float> (juce::roundToInt (juce::jlimit (start, end, v))); })
    {
        linear.interval = 1.0f;
    }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return linear; }

    /** The stored value is always a whole number in range, which the rounding would leave as it
        is: its normalised value is the linear formula's alone. */
    float getValue() const override { return linear.convertTo0to1 (static_cast<float> (get())); }

private:
    juce::NormalisableRange<float> linear;
};
} // namespace virelune::params
