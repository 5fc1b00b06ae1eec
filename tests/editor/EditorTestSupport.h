// Shared pieces of the editor's end-to-end tests: the display, the message loop, the page archive
// of this process, an editor opened the way a host opens it, page script, and process bookkeeping.
//
// CTest runs every test in a process of its own (tests/editor/run-editor-test.sh): its own Xvfb,
// and HOME / XDG_DATA_HOME in a fresh temporary folder, so the product folder starts empty. The
// editor opens the page archive once per process, so a process serves one archive state only.

#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "ProcessSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <vector>

namespace editortest
{
namespace web = weblayer;

//==============================================================================
/** What Data/dist.zip in the product folder holds for the whole of this process. */
enum class Archive
{
    realPage, // the built editor page
    none,     // no archive at all
    custom    // written by the test (fixture archives)
};

/** The archive file the editor serves the page from. */
juce::File archiveFile();

/** Puts the archive state in place the first time it is asked for in this process (for custom,
    'write' is called with the file to create). Returns an empty text when the state is in place,
    else the reason why this process cannot have it: the test then skips. */
std::string useArchive (Archive state, const std::function<void (const juce::File&)>& write = {});

#define EDITOR_TEST_USE_ARCHIVE(...)                                             \
 if (const auto reason = editortest::useArchive (__VA_ARGS__); ! reason.empty()) \
 GTEST_SKIP() << reason

//==============================================================================
/** Counts the change gestures a host sees, by parameter index. */
class GestureCounter : private juce::AudioProcessorListener
{
public:
    explicit GestureCounter (juce::AudioProcessor&);
    ~GestureCounter() override;

    int begins (int index) const;
    int ends (int index) const;
    void reset();

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    juce::AudioProcessor& processor;
    std::map<int, int> beginCounts, endCounts;
};

//==============================================================================
/** A parameter's value in its own units, and setting one as a host does. */
juce::RangedAudioParameter& parameter (OrlindelAudioProcessor&, const juce::String& id);
float plainValue (OrlindelAudioProcessor&, const juce::String& id);
void setPlainValue (OrlindelAudioProcessor&, const juce::String& id, float value);

/** The parameters the page controls (those with a page relay in the table), in host order. */
juce::StringArray controlledIDs();
bool isToggle (const juce::String& id);

/** Page and parameter agree: the same toggle state, or slider values within a small fraction of
    the parameter's range. 'pageValue' is what window.virelune.get answered. */
bool samePageValue (OrlindelAudioProcessor&, const juce::String& id, const juce::var& pageValue, float expected);

//==============================================================================
/** The processor's editor, created as a host creates it and shown in a window of its own. */
class OpenEditor
{
public:
    explicit OpenEditor (OrlindelAudioProcessor&, juce::Point<int> screenPosition = { 0, 0 });
    ~OpenEditor();

    OrlindelAudioProcessorEditor& editor() { return *editorComponent; }
    web::WebBrowserComponent& webView() { return *browser; }

    /** Waits until the page's script interface is up and shows every parameter's current value. */
    bool waitForPage (int timeoutMs = 20000);

    /** Evaluates 'script' in the page and waits for its result; fails the test on an error. */
    juce::var evaluate (const juce::String& script, int timeoutMs = 10000);

    /** Polls 'condition' (a script expression) until it is true. */
    bool waitForScript (const juce::String& condition, int timeoutMs = 10000);

    /** Calls a native function from page script, the way the page library does (an
        "__juce__invoke" event), and waits for its answer. Returns nothing when no answer came. */
    std::optional<juce::var> callNative (const juce::String& name, const juce::Array<juce::var>& args, int timeoutMs = 5000);

    /** Starts a native call from page script without waiting; 'pendingCallSettled' tells later
        whether it was answered. */
    int startNativeCall (const juce::String& name, const juce::Array<juce::var>& args);
    bool pendingCallSettled (int callId);

    /** Every control's value as the page shows it: id -> value (own units, or true/false). */
    std::map<juce::String, juce::var> pageValues();

    /** Ids of the controls whose page value differs from the parameter (empty when they agree). */
    juce::StringArray controlsDifferingFromParameters();

private:
    OrlindelAudioProcessor& processor;
    std::unique_ptr<OrlindelAudioProcessorEditor> editorComponent;
    web::WebBrowserComponent* browser = nullptr;
};

/** A script text literal ('...') for 's'. */
juce::String scriptString (const juce::String& s);

} // namespace editortest
