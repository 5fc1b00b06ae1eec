#include "ProductFolder.h"

namespace virelune::state
{
juce::File getProductFolder()
{
#if JUCE_LINUX || JUCE_BSD
    auto base = juce::File();
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    // Only an absolute path counts, as the XDG base directory rules say.
    if (juce::File::isAbsolutePath (xdg))
        base = juce::File (xdg);
    else
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
#else
    const auto base = juce::File::getSpecialLocation (juce::File::commonDocumentsDirectory);
#endif

    return base.getChildFile ("Zelvane Audio").getChildFile ("Virelune");
}
} // namespace virelune::state
