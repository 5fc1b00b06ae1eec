// Test helpers that need no plug-in code: the display, the message loop, the processes this test
// process started, and screenshots. Used by the in-process editor tests and the hosted ones.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "ProcessTree.h"

#include <functional>
#include <string>
#include <vector>

namespace editortest
{
/** True when windows can be opened (xvfb-run gave this process a display). */
bool haveDisplay();

#define EDITOR_TEST_REQUIRE_DISPLAY() \
 if (! editortest::haveDisplay())     \
 GTEST_SKIP() << "no X display: the editor tests open windows (ctest runs them under xvfb-run)"

/** Runs the message loop until 'condition' holds or the time is up; returns the condition. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000);
void pumpFor (int ms);

//==============================================================================
/** Child processes of this test process and their descendants (orphans included: the test
    process is made a child subreaper, so WebKit's processes stay countable after their helper
    ended), not counting zombies. */
using processtree::becomeSubreaper;
using processtree::describe;
using processtree::listDescendants;
using processtree::ProcessInfo;

/** Waits until no descendant process is left (reaping orphaned WebKit zombies); true when none is. */
bool waitForNoDescendants (int timeoutMs = 10000);

/** Runs a command line tool to its end (killed after 5 s); true when it exits with 0. */
bool runTool (const juce::StringArray& command);

/** A screenshot of the whole X screen, cropped to 'area' (screen pixels), as PNG. */
bool takeScreenshot (const juce::File& pngFile, juce::Rectangle<int> area);

/** The folder for artefacts the tests keep (screenshots): <build>/artifacts. */
juce::File artifactsFolder();

/** How many distinct colours the image has in 'area' (a blank view has one or two). */
int countColours (const juce::Image& image, juce::Rectangle<int> area);

} // namespace editortest
