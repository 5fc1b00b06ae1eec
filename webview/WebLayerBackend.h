// What the web layer's Linux backend needs beyond the framework's classes: its helper process.

#pragma once

#include <juce_core/juce_core.h>

/** Defined by this layer only (JUCE 8's own web views have no helper): code that reports on the
    helper compiles it under #if WEBLAYER_HAS_HELPER_PROCESS. */
#define WEBLAYER_HAS_HELPER_PROCESS 1

namespace weblayer
{
/** The helper process that shows the web views, and what keeps it from starting. */
struct BackendStatus
{
    juce::File helper;    // where it is looked for: beside the binary that holds this layer
    juce::String problem; // empty when it is there and may be run
};

BackendStatus getBackendStatus();
} // namespace weblayer
