// The string engine choice in saved state: a host state block or a preset written before Engine
// existed loads as Classic (whatever the instance played before), one with Engine round-trips,
// and files that name Engine still load in a build whose layout has no such parameter.
#include "../presets/PresetTestSupport.h"
#include "StateTestSupport.h"

#include "BareProcessor.h"

#include <gtest/gtest.h>

using namespace statetest;

namespace
{
constexpr float classic = 0.0f, refined = 1.0f;

/** A processor whose layout is the plug-in's without Engine (same identifiers, ranges and
    defaults, in the same order), with a preset store on `folder`: what a build from before the
    engine choice loads presets with. */
struct LayoutWithoutEngine final : testing_support::BareProcessor
{
    explicit LayoutWithoutEngine (const juce::File& folder)
        : apvts (*this, nullptr, "Parameters", layout()),
          store (apvts, chordStates, folder)
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        OrlindelAudioProcessor model;
        juce::AudioProcessorValueTreeState::ParameterLayout l;

        for (auto* p : model.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (ranged == nullptr || ranged->paramID == virelune::params::id::engine)
                continue;

            const auto range = ranged->getNormalisableRange();
            l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ranged->paramID, 1 }, ranged->getName (64), range,
                                                                range.convertFrom0to1 (ranged->getDefaultValue())));
        }

        return l;
    }

    const juce::String getName() const override { return "without Engine"; }

    juce::AudioProcessorValueTreeState apvts;
    juce::ValueTree chordStates { "ChordStates" };
    PresetManager store;
};
} // namespace

TEST (EngineState, HostStateRoundTripsEitherEngineAndAnOldBlockLoadsAsClassic)
{
    for (const float engine : { classic, refined })
    {
        SCOPED_TRACE (engine);
        OrlindelAudioProcessor source;
        set (source, "Engine", engine);
        set (source, "Feedback", 0.9f);
        const auto block = save (source);

        // Into an instance playing the other engine.
        OrlindelAudioProcessor target;
        set (target, "Engine", 1.0f - engine);
        restore (target, block);
        EXPECT_EQ (raw (target, "Engine"), engine);

        // The same block as a build without Engine wrote it: Classic, and the rest as saved.
        OrlindelAudioProcessor old;
        set (old, "Engine", refined);
        restore (old, withoutParameter (block, "Engine"));
        EXPECT_EQ (raw (old, "Engine"), classic);
        EXPECT_FLOAT_EQ (raw (old, "Feedback"), 0.9f);
    }
}

TEST (EngineState, EngineIsNoPartOfTheChordMemory)
{
    OrlindelAudioProcessor p;
    set (p, "Engine", refined);
    set (p, "Chord", 2.0f);
    set (p, "Chord", 1.0f);

    EXPECT_EQ (raw (p, "Engine"), refined);

    for (int n = 1; n <= 9; ++n)
        EXPECT_FALSE (slot (p, n).hasProperty ("Engine")) << n;
}

TEST (EngineState, PresetsRoundTripEitherEngineAndAnOldPresetLoadsAsClassic)
{
    presettest::PresetRig rig;

    rig.set ("Engine", refined);
    rig.store().savePreset ("Bright");
    rig.set ("Engine", classic);
    rig.store().savePreset ("Plain");

    rig.store().loadPreset ("Bright");
    EXPECT_EQ (rig.get ("Engine"), refined);
    rig.store().loadPreset ("Plain");
    EXPECT_EQ (rig.get ("Engine"), classic);

    // A preset file written before Engine existed.
    auto xml = juce::parseXML (rig.presetFile ("Bright"));
    ASSERT_NE (xml, nullptr);
    auto* engine = xml->getChildByAttribute ("id", "Engine");
    ASSERT_NE (engine, nullptr);
    xml->removeChildElement (engine, true);
    ASSERT_TRUE (xml->writeTo (rig.presetFile ("Old")));
    ASSERT_TRUE (rig.chordFile ("Bright").copyFileTo (rig.chordFile ("Old")));

    rig.set ("Engine", refined);
    rig.store().loadPreset ("Old");
    EXPECT_EQ (rig.get ("Engine"), classic);
    EXPECT_EQ (rig.current(), "Old");
}

TEST (EngineState, FactoryPresetsLoadInALayoutWithoutEngine)
{
    const juce::File factory { VIRELUNE_SOURCE_DIR "/presets" };
    LayoutWithoutEngine old (factory);
    const auto names = old.store.getAllPresets();
    ASSERT_FALSE (names.isEmpty());

    for (const auto& name : names)
    {
        SCOPED_TRACE (name);

        // Every file names Engine, which the old layout does not know.
        const auto file = juce::parseXML (factory.getChildFile (name + ".preset"));
        ASSERT_NE (file, nullptr);
        ASSERT_NE (file->getChildByAttribute ("id", "Engine"), nullptr);

        // What the current build loads from it is what the old layout loads, parameter by parameter.
        OrlindelAudioProcessor current;
        PresetManager store (current.apvts, current.chordStates, factory);
        store.loadPreset (name);
        old.store.loadPreset (name);

        EXPECT_EQ (old.apvts.state["presetName"].toString(), name);
        EXPECT_EQ (old.apvts.getParameter ("Engine"), nullptr);

        for (const auto& paramID : virelune::params::id::all())
        {
            if (paramID == virelune::params::id::engine)
                continue;

            EXPECT_EQ (old.apvts.getRawParameterValue (paramID)->load(), current.apvts.getRawParameterValue (paramID)->load()) << paramID;
        }

        EXPECT_TRUE (old.chordStates.isEquivalentTo (current.chordStates));
    }
}
