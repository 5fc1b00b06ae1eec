#pragma once

namespace weblayer::detail
{
/** Sends what JUCE has queued for the X server and waits until the server has done it: a window
    that was just created exists for other processes once this returns. */
void syncDisplay();

/** JUCE's connection to the X display, opened if need be (without the look at the screens and
    their scale that JUCE's display list takes); false when there is no display. */
bool connectToDisplay();
} // namespace weblayer::detail
