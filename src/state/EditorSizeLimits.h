#pragma once

#include <juce_core/juce_core.h>

namespace virelune::state
{
/** The sizes the editor window may take, in pixels: from half its design size (600 x 400) up to
    what fits a 4K screen. A size restored from a host state block is brought within these before
    anything uses it (a window of 30000 x 20000 pixels, or 0 x 0, is of no use to anyone). */
struct EditorSizeLimits
{
    static constexpr int minWidth = 300;
    static constexpr int minHeight = 200;
    static constexpr int maxWidth = 3840;
    static constexpr int maxHeight = 2160;

    static int clampWidth (int width) noexcept { return juce::jlimit (minWidth, maxWidth, width); }
    static int clampHeight (int height) noexcept { return juce::jlimit (minHeight, maxHeight, height); }
};
} // namespace virelune::state
