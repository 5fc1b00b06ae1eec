// Shared pieces of the web layer's tests: a display, the message loop, the fixture page, a small
// processor with parameters, and process bookkeeping.

#pragma once

#include <WebLayer.h>

#include "BareProcessor.h"
#include "ProcessTree.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport
{

namespace web = weblayer;

/** True when tests can open windows (a display exists or Xvfb was started for them). */
bool haveDisplay();

#define REQUIRE_DISPLAY()          \
 if (! testsupport::haveDisplay()) \
 GTEST_SKIP() << "no X display and no Xvfb to start: this test needs one"

/** Runs the message loop until 'condition' holds or the time is up; returns the condition. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

/** Runs the message loop for a while. */
void pumpFor (int ms);

//==============================================================================
/** Files served to the web view, keyed by path ("/index.html"). */
using ResourceMap = std::map<juce::String, web::WebBrowserComponent::Resource>;

web::WebBrowserComponent::Resource makeResource (const juce::String& text, const juce::String& mime);
web::WebBrowserComponent::Resource makeResource (const juce::MemoryBlock& bytes, const juce::String& mime);

/** The fixture page (fixture/page) plus the page library from fixture/node_modules, unchanged,
    under /juce/. Fails the current test when `npm ci` has not been run in the fixture folder. */
ResourceMap loadFixturePage();

/** A provider over a map; "/" serves "/index.html". Counts its calls and checks the thread. */
struct MapProvider
{
    ResourceMap resources;
    int calls = 0;
    bool calledOffMessageThread = false;

    web::WebBrowserComponent::ResourceProvider get();
};

//==============================================================================
/** A plug-in processor with three parameters, counting the host-visible gestures. */
class TestProcessor : public testing_support::BareProcessor,
                      private juce::AudioProcessorListener
{
public:
    TestProcessor();
    ~TestProcessor() override;

    juce::AudioParameterFloat* gain = nullptr;   // "Gain", 20..20000 Hz, skewed, interval 0.5
    juce::AudioParameterInt* steps = nullptr;    // "Steps", -12..12
    juce::AudioParameterBool* bypass = nullptr;  // "Bypass"
    juce::AudioParameterFloat* smooth = nullptr; // "Smooth", 0..1, no interval

    std::map<int, int> gestureBegins, gestureEnds; // by parameter index

    const juce::String getName() const override { return "TestProcessor"; }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++gestureBegins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++gestureEnds[index]; }
};

//==============================================================================
/** A top-level window on the desktop holding one web view, like an editor in a host. */
class TestWindow : public juce::Component
{
public:
    explicit TestWindow (int width = 480, int height = 320);
    ~TestWindow() override;

    void setContent (juce::Component* c);
    void resized() override;
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

private:
    juce::Component* content = nullptr;
};

/** Evaluates a script and waits for its result; fails the test on an error or time-out. */
juce::var evaluate (web::WebBrowserComponent& browser, const juce::String& script, int timeoutMs = 10000);

/** Like evaluate, but returns the result's error (or nothing). */
std::optional<web::WebBrowserComponent::EvaluationResult::Error> evaluateForError (web::WebBrowserComponent& browser,
                                                                                   const juce::String& script);

/** Polls a script until it yields true. */
bool waitForScript (web::WebBrowserComponent& browser, const juce::String& condition, int timeoutMs = 10000);

//==============================================================================
/** Processes of this test process's tree (children and their descendants, orphans included when
    this process is a child subreaper), not counting zombies; makes orphaned descendants (WebKit's
    processes after their helper ended) children of this process so that listDescendants() sees
    them; reaps those that end. */
using processtree::becomeSubreaper;
using processtree::listDescendants;
using processtree::ProcessInfo;
inline void reapOrphans() { processtree::reapOrphanedZombies(); }

/** The helper processes started by this process that are still running. */
std::vector<pid_t> runningHelpers();

/** Writes a screenshot of the whole screen to 'file' (PNG). */
bool takeScreenshot (const juce::File& file);

juce::File getOutputFolder();

} // namespace testsupport
