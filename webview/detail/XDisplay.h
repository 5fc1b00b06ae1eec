#pragma once

namespace weblayer::detail
{
/** Sends what JUCE has queued for the X server and waits until the server has done it: a window
    that was just created exists for other processes once this returns. */
void syncDisplay();
} // namespace weblayer::detail
