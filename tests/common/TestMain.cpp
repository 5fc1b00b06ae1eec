// Shared test main: JUCE's message manager and GUI support exist for the whole run.
#include <gtest/gtest.h>

#include <cstdlib>

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>

// A bare X server (Xvfb without a window manager) lacks the atoms that JUCE asks for; JUCE installs
// its own forgiving error handlers only in standalone applications, so test binaries that open
// windows would die on the first BadAtom. Ignore X protocol errors as JUCE's applications do.
static int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
#endif

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

#if JUCE_LINUX
    // With DISPLAY unset JUCE opens ":0.0", which may be an X server that another test started
    // and stops in the middle of this run, taking this process down with it. Tests that want a
    // display get one from xvfb-run; all others run headless on an address where nothing answers.
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        setenv ("DISPLAY", ":999", 1);
#endif

#if JUCE_LINUX
    XSetErrorHandler (ignoreXErrors);
#endif

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
