// The whole-number parameters map values exactly as juce::AudioParameterInt does: every
// normalised value a host may send (ties between two whole numbers, both ends, outside 0..1,
// NaN) and every plain value (ties, outside the range) comes out the same to the bit, as do the
// texts, the step count and the default.
#include "params/IntParameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0 || (std::isnan (a) && std::isnan (b));
}
} // namespace

TEST (IntParameter, MapsEveryValueAsJucesIntParameter)
{
    struct Range
    {
        int lo, hi, def;
    };

    for (const auto& r : { Range { 1, 40000, 200 }, Range { 1, 8, 1 }, Range { 24, 72, 48 }, Range { -100, 100, 0 }, Range { -24, 24, 0 } })
    {
        SCOPED_TRACE (juce::String (r.lo) + ".." + juce::String (r.hi));
        const juce::ParameterID id { "P", 1 };
        virelune::params::IntParameter ours (id, "P", r.lo, r.hi, r.def);
        juce::AudioParameterInt juces (id, "P", r.lo, r.hi, r.def);
        juce::RangedAudioParameter& o = ours; // (AudioParameterInt's overrides are private)
        juce::RangedAudioParameter& j = juces;

        EXPECT_EQ (o.getNumSteps(), j.getNumSteps());
        EXPECT_EQ (o.getDefaultValue(), j.getDefaultValue());
        EXPECT_EQ (ours.getRange(), juces.getRange());

        std::vector<float> normalised { 0.0f, 1.0f, -0.5f, 1.5f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min() };
        const float span = static_cast<float> (r.hi - r.lo);
        for (int k = 0; k <= 4000; ++k)
            normalised.push_back (static_cast<float> (k) / 4000.0f);
        for (int k = 0; k < r.hi - r.lo; k += std::max (1, (r.hi - r.lo) / 500))
            normalised.push_back ((static_cast<float> (k) + 0.5f) / span); // halfway between two whole numbers

        for (float n : normalised)
        {
            ASSERT_TRUE (sameBits (o.convertFrom0to1 (n), j.convertFrom0to1 (n))) << "normalised " << n;
            o.setValue (n);
            j.setValue (n);
            ASSERT_EQ (ours.get(), juces.get()) << "normalised " << n;
            ASSERT_TRUE (sameBits (o.getValue(), j.getValue())) << "normalised " << n;
            ASSERT_EQ (o.getText (n, 8), j.getText (n, 8)) << "normalised " << n;
        }

        for (float plain = static_cast<float> (r.lo) - 3.0f; plain <= static_cast<float> (r.hi) + 3.0f; plain += 0.25f)
        {
            ASSERT_TRUE (sameBits (o.convertTo0to1 (plain), j.convertTo0to1 (plain))) << "plain " << plain;
            const auto text = juce::String (plain);
            ASSERT_TRUE (sameBits (o.getValueForText (text), j.getValueForText (text))) << "text " << text;
        }
    }
}
