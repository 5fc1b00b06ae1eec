#pragma once

// What the tests of the built VST3's editor share: the product folder that
// tests/editor/run-editor-test.sh gives each of them, and the built page put into it.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>

namespace hostededitor
{
/** The product folder the plug-in uses in this process (XDG_DATA_HOME from the test runner). */
inline juce::File productFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {}))
        .getChildFile ("Zelvane Audio")
        .getChildFile ("Virelune");
}

/** Why a test may not run here, "" when it may: it writes the product folder, which must be the
    temporary one that the test runner made for it. */
inline std::string whyNoTestFolder()
{
    const juce::File home (juce::SystemStats::getEnvironmentVariable ("VIRELUNE_EDITOR_TEST_HOME", {}));

    if (home.getFullPathName().isEmpty() || ! productFolder().isAChildOf (home))
        return "run through ctest: tests/editor/run-editor-test.sh gives each test a temporary product folder";

    return {};
}

/** Puts the built page archive into the product folder, so that the editor shows the real page.
    Returns why not, "" once it is there: `whenNotBuilt` when the page was not built; a copy that
    fails is also a test failure. */
inline std::string installPage (const std::string& whenNotBuilt = "the editor page is not built (configure with -DVIRELUNE_BUILD_PAGE=ON)")
{
    const juce::File page (VIRELUNE_PAGE_ZIP);

    if (VIRELUNE_PAGE_ZIP[0] == 0 || ! page.existsAsFile())
        return whenNotBuilt;

    const auto archive = productFolder().getChildFile ("Data").getChildFile ("dist.zip");

    if (! archive.getParentDirectory().createDirectory() || ! page.copyFileTo (archive))
    {
        ADD_FAILURE() << "cannot copy the page archive to " << archive.getFullPathName();
        return "the page archive could not be put in the product folder";
    }

    return {};
}
} // namespace hostededitor
