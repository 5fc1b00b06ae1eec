// A loaded Scala scale through a preset: saved in the preset file, loaded into another instance
// with the same pitches; presets without one, and files of older builds, load as they always did.
#include "PresetTestSupport.h"

#include "PluginProcessor.h"
#include "state/ParameterTree.h"

#include <gtest/gtest.h>

namespace
{
const char* const sevenLimit = "! 7-limit.scl\nA 7-limit twelve-note scale\n12\n"
                               "15/14\n8/7\n6/5\n5/4\n4/3\n7/5\n3/2\n8/5\n5/3\n7/4\n15/8\n2/1\n";
const char* const a432 = "! A4 = 432 Hz\n12\n0\n127\n60\n69\n432.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n";

void choose (OrlindelAudioProcessor& p, const char* text)
{
    auto* tuning = p.apvts.getParameter ("Tuning");
    tuning->setValueNotifyingHost (tuning->getValueForText (text));
}

juce::String tuningText (OrlindelAudioProcessor& p) { return p.apvts.getParameter ("Tuning")->getCurrentValueAsText(); }
} // namespace

TEST (TuningPresets, AScaleTravelsThroughAPresetIntoAnotherInstance)
{
    presettest::TempFolder temp;
    const auto folder = temp.root.getChildFile ("presets");

    OrlindelAudioProcessor a;
    auto storeA = a.createPresetManager (folder);
    virelune::tuning::ScalaTuning scale;
    ASSERT_FALSE (readScalaTuning ("7-limit", sevenLimit, a432, scale).refused());
    a.tuning.set (scale);
    choose (a, "Scala");
    storeA->savePreset ("Seven");

    choose (a, "Just");
    storeA->savePreset ("Plain Just");
    a.tuning.clear();
    storeA->savePreset ("No Scale");

    OrlindelAudioProcessor b;
    auto storeB = b.createPresetManager (folder);
    storeB->loadPreset ("Seven");
    EXPECT_EQ (tuningText (b), "Scala");
    const auto loaded = b.tuning.get();
    EXPECT_EQ (loaded.name, "7-limit");
    EXPECT_EQ (loaded.scaleText, sevenLimit);
    EXPECT_EQ (loaded.mappingText, a432);
    EXPECT_EQ (loaded.keys.frequency, scale.keys.frequency);
    EXPECT_DOUBLE_EQ (loaded.keys.frequency[69], 432.0);

    // A preset saved with the same scale loaded carries it too; one saved without a scale leaves
    // the loaded one as it is.
    storeB->loadPreset ("Plain Just");
    EXPECT_EQ (tuningText (b), "Just");
    storeB->loadPreset ("No Scale");
    EXPECT_EQ (b.tuning.get().name, "7-limit");

    // The scale is an element of the preset file that the parameter reading of every build
    // skips: the file's parameters read as they would without it.
    const auto xml = juce::parseXML (folder.getChildFile ("Seven.preset"));
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("Scala"), nullptr);
    const auto parameters = virelune::state::ParameterTree::fromXml (*xml, b.apvts);
    EXPECT_FALSE (parameters.getChildWithName ("Scala").isValid());
}

TEST (TuningPresets, PresetsWithoutTuningLoadAsEqual)
{
    presettest::TempFolder temp;
    const auto folder = temp.root.getChildFile ("presets");

    OrlindelAudioProcessor a;
    auto store = a.createPresetManager (folder);
    store->savePreset ("Old");

    // As an older build wrote it: no Tuning parameter, no scale.
    auto xml = juce::parseXML (folder.getChildFile ("Old.preset"));
    ASSERT_NE (xml, nullptr);
    xml->removeChildElement (xml->getChildByAttribute ("id", "Tuning"), true);
    ASSERT_TRUE (xml->writeTo (folder.getChildFile ("Old.preset")));

    choose (a, "Meantone");
    store->loadPreset ("Old");
    EXPECT_EQ (tuningText (a), "Equal");
}

TEST (TuningState, AStateBlockCarriesTheScaleAndABlockWithoutOneUnloadsIt)
{
    // A block with a scale and a mapping (the state fuzzer's seed), restored: the scale plays;
    // saved again, it comes back the same; a block of an older build leaves no scale loaded.
    juce::MemoryBlock block;
    ASSERT_TRUE (juce::File (VIRELUNE_SOURCE_DIR "/fuzz/corpus/state/18-scala-scale-with-mapping.block").loadFileAsData (block));

    OrlindelAudioProcessor p;
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (p.tuning.get().name, "7-limit");
    EXPECT_DOUBLE_EQ (p.tuning.get().keys.frequency[69], 432.0);
    EXPECT_EQ (p.tuning.get().keys.frequency[63], 0.0); // "x" in the mapping

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    OrlindelAudioProcessor q;
    q.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (q.tuning.get().scaleText, p.tuning.get().scaleText);
    EXPECT_EQ (q.tuning.get().mappingText, p.tuning.get().mappingText);

    juce::MemoryBlock older;
    ASSERT_TRUE (juce::File (VIRELUNE_SOURCE_DIR "/fuzz/corpus/state/01-new-instance.block").loadFileAsData (older));
    q.setStateInformation (older.getData(), static_cast<int> (older.getSize()));
    EXPECT_TRUE (q.tuning.get().empty());
    EXPECT_EQ (tuningText (q), "Equal");
}
