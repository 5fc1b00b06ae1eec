// The factory preset names compiled into the plug-in are exactly the presets in presets/.
#include <FactoryPresetNames.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

TEST (FactoryPresetNames, AreThePresetFilesOfThePresetsFolder)
{
    juce::StringArray files, compiled;

    for (const auto& f : juce::File (VIRELUNE_SOURCE_DIR).getChildFile ("presets").findChildFiles (juce::File::findFiles, false, "*.preset"))
        files.add (f.getFileNameWithoutExtension());

    for (const auto* name : factorypresets::names)
        compiled.add (juce::String::fromUTF8 (name));

    files.sort (false);
    ASSERT_FALSE (files.isEmpty());
    EXPECT_EQ (compiled, files) << "compiled in sorted order, one per preset file";
}
