#pragma once

#include <juce_core/juce_core.h>

namespace virelune::state
{
/** The folder that holds the presets and the editor page's archive (Data/dist.zip).

    macOS and Windows: the shared documents folder, then "Zelvane Audio"/"Virelune".
    Linux: $XDG_DATA_HOME (default ~/.local/share), then "Zelvane Audio"/"Virelune": the shared
    documents folder there is /opt, which ordinary users cannot write. */
juce::File getProductFolder();
} // namespace virelune::state
