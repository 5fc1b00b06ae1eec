// The message loop for tests that link the plug-in's library.
//
// The plug-in is built without JUCE's modal loops (a plug-in never runs one inside its host), so the
// JUCE compiled into its library lacks MessageManager::runDispatchLoopUntil. Tests compile with
// JUCE_MODAL_LOOPS_PERMITTED=1 and pump the loop with it; this is that one function, as JUCE 7
// defines it (juce_MessageManager.cpp), on top of the system queue that the library does have.
// Test executables whose JUCE already has modal loops (the hosted tests) do not link this.

#include <juce_events/juce_events.h>

#if ! JUCE_MODAL_LOOPS_PERMITTED
 #error "tests that link the plug-in's library compile with JUCE_MODAL_LOOPS_PERMITTED=1"
#endif

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);

bool MessageManager::runDispatchLoopUntil (int millisecondsToRunFor)
{
    jassert (isThisTheMessageThread());

    const auto endTime = Time::currentTimeMillis() + millisecondsToRunFor;

    while (quitMessageReceived.get() == 0)
    {
        if (! dispatchNextMessageOnSystemQueue (millisecondsToRunFor >= 0))
            Thread::sleep (1);

        if (millisecondsToRunFor >= 0 && Time::currentTimeMillis() >= endTime)
            break;
    }

    return quitMessageReceived.get() == 0;
}
} // namespace juce
