#pragma once

// Pieces that the hosted tests share: the built VST3 loaded and prepared, parameters set in their
// own units through the host.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

namespace hostedtest
{
/** The built VST3 (or $VIRELUNE_VST3), loaded through JUCE's VST3 hosting and prepared to play;
    null, with the reason as a test failure, when it cannot be loaded. */
inline std::unique_ptr<juce::AudioPluginInstance> loadPreparedVst3 (double sampleRate, int blockSize)
{
    auto loaded = hosting::load (hosting::builtVst3 (VIRELUNE_BUILT_VST3), hosting::Format::vst3, sampleRate, blockSize);
    EXPECT_NE (loaded.instance, nullptr) << loaded.error;

    if (loaded.instance != nullptr)
        loaded.instance->prepareToPlay (sampleRate, blockSize);

    return std::move (loaded.instance);
}

/** The built LV2 bundle copied to ~/.lv2, where JUCE's LV2 hosting looks for it (HOME points into
    the build tree for tests), for hosting::load; a file that does not exist, with the reason as a
    test failure, when it cannot be copied. */
inline juce::File installBuiltLv2()
{
    const juce::File built (VIRELUNE_BUILT_LV2);
    EXPECT_TRUE (built.isDirectory()) << built.getFullPathName();

    const auto installed = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".lv2/Virelune.lv2");
    (void) installed.deleteRecursively();
    const bool copied = installed.getParentDirectory().createDirectory() && built.copyDirectoryTo (installed);
    EXPECT_TRUE (copied) << installed.getFullPathName();
    return copied ? installed : juce::File();
}

/** Sets a parameter to a value in its own units through the host; fails the test if it cannot. */
inline void setPlain (juce::AudioPluginInstance& instance, const juce::String& parameterID, float value)
{
    auto* parameter = hosting::findParameter (instance, parameterID);
    ASSERT_NE (parameter, nullptr) << parameterID;
    ASSERT_TRUE (hosting::setPlainValue (*parameter, value)) << parameterID;
}
} // namespace hostedtest
