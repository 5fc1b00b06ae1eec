#pragma once

// Pieces that the hosted tests share: the built VST3 loaded and prepared, parameters set in their
// own units through the host.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

namespace detail
{
/** Whether two bundle folders hold the same files with the same contents. */
inline bool sameBundle (const juce::File& a, const juce::File& b)
{
    const auto filesIn = [] (const juce::File& folder) {
        juce::StringArray names;

        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
            names.add (f.getRelativePathFrom (folder));

        names.sort (false);
        return names;
    };

    const auto names = filesIn (a);

    if (names.isEmpty() || names != filesIn (b))
        return false;

    for (const auto& name : names)
        if (! a.getChildFile (name).hasIdenticalContentTo (b.getChildFile (name)))
            return false;

    return true;
}
} // namespace detail

/** The built LV2 bundle as installed in ~/.lv2, where JUCE's LV2 hosting looks for it (HOME
    points into the build tree for tests), for hosting::load; a file that does not exist, with the
    reason as a test failure, when it is not there.

    Under CTest the bundle is installed once before the hosted tests start (the fixture
    hosted.install_lv2), and the tests only read it: all of them share that home, and a test that
    replaced the bundle while another one loaded it crashed that one. A test run by hand installs
    it when the copy there is missing or not the built one, the same way as the fixture: copied
    beside it and renamed into place. */
inline juce::File installBuiltLv2()
{
    const juce::File built (VIRELUNE_BUILT_LV2);
    EXPECT_TRUE (built.isDirectory()) << built.getFullPathName();

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto installed = home.getChildFile (".lv2/Virelune.lv2");

    if (detail::sameBundle (built, installed))
        return installed;

    const auto tag = juce::String (::getpid()) + "-" + juce::String::toHexString (juce::Random().nextInt64());
    const auto staging = home.getChildFile (".lv2-staging-" + tag);
    const auto retired = home.getChildFile (".lv2-retired-" + tag);
    const bool copied = installed.getParentDirectory().createDirectory() && built.copyDirectoryTo (staging);

    if (copied && installed.exists())
        (void) installed.moveFileTo (retired);

    // Another process may have put its copy in place first: that one is as good.
    const bool inPlace = copied && (staging.moveFileTo (installed) || detail::sameBundle (built, installed));
    (void) staging.deleteRecursively();
    (void) retired.deleteRecursively();

    EXPECT_TRUE (inPlace) << "cannot install the built LV2 bundle as " << installed.getFullPathName();
    return inPlace ? installed : juce::File();
}

/** Sets a parameter to a value in its own units through the host; fails the test if it cannot. */
inline void setPlain (juce::AudioPluginInstance& instance, const juce::String& parameterID, float value)
{
    auto* parameter = hosting::findParameter (instance, parameterID);
    ASSERT_NE (parameter, nullptr) << parameterID;
    ASSERT_TRUE (hosting::setPlainValue (*parameter, value)) << parameterID;
}
} // namespace hostedtest
