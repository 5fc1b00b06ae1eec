// The X display that JUCE's windows use, for the one call that needs Xlib itself. Kept in a file
// of its own: Xlib's headers define macros (None, Bool, Status...) that nothing else should see.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XDisplay.h"

namespace weblayer::detail
{
void syncDisplay()
{
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* display = windowSystem->getDisplay())
            juce::X11Symbols::getInstance()->xSync (display, False);
}

bool connectToDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    return windowSystem != nullptr && windowSystem->getDisplay() != nullptr;
}
} // namespace weblayer::detail
