// A stored state that lacks a parameter (a project or preset saved before the parameter existed)
// loads it as the value the parameter table gives for that case, for every parameter: whatever
// the instance held before, and through both ways in, the host's state block and a preset file.
#include "../presets/PresetTestSupport.h"
#include "StateTestSupport.h"

#include "params/Parameters.h"

#include <gtest/gtest.h>

using namespace statetest;

namespace
{
/** A value of the parameter's range as far from `from` as the range allows (one of its ends). */
float farFrom (const virelune::params::Row& r, float from)
{
    return from - r.min < r.max - from ? r.max : r.min;
}
} // namespace

TEST (AbsentParameter, AStateBlockOrPresetWithoutAParameterLoadsItAsTheTableSays)
{
    for (const auto& p : virelune::params::all())
    {
        SCOPED_TRACE (p.id.toStdString());
        const auto& r = p.entry();
        const float other = farFrom (r, r.whenAbsent);
        ASSERT_NE (other, r.whenAbsent);

        {
            OrlindelAudioProcessor processor;
            const auto block = withoutParameter (save (processor), p.id);
            set (processor, p.id, other);
            ASSERT_NEAR (raw (processor, p.id), other, 1.0e-5f * (r.max - r.min)); // (a skewed range may round a step off)

            restore (processor, block);
            EXPECT_EQ (raw (processor, p.id), r.whenAbsent) << "host state block";
        }

        {
            presettest::PresetRig rig;
            rig.store().savePreset ("Saved");
            auto xml = juce::parseXML (rig.presetFile ("Saved"));
            ASSERT_NE (xml, nullptr);
            auto* element = xml->getChildByAttribute ("id", p.id);
            ASSERT_NE (element, nullptr);
            xml->removeChildElement (element, true);
            ASSERT_TRUE (xml->writeTo (rig.presetFile ("Older")));
            ASSERT_TRUE (rig.chordFile ("Saved").copyFileTo (rig.chordFile ("Older")));

            rig.set (p.id, other);
            rig.store().loadPreset ("Older");
            EXPECT_EQ (rig.get (p.id), r.whenAbsent) << "preset file";
        }
    }
}
