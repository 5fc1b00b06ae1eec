// The page side of native integration: the scripts injected before any page script, and the
// checks applied to every message the page sends.

#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace weblayer::detail
{

/** What the page is told of its native side, as plain data (the browser component describes its
    options so): whether native integration is on, the native functions' names, the initialisation
    data, the ids the native side listens for (repeats allowed) and the user scripts, each in the
    order given. */
struct PageIntegration
{
    bool nativeIntegration = false;
    juce::StringArray functionNames;
    std::vector<std::pair<juce::String, juce::var>> initialisationData;
    juce::StringArray listenedEventIds;
    juce::StringArray userScripts;
};

/** Defines window.__JUCE__.initialisationData (six empty lists) and window.__JUCE__.backend with
    addEventListener, removeEventListener, emitEvent and emitByBackend, unless they exist already. */
const char* getIntegrationScript();

/** One line per initialisation-data key, in order of first appearance:
    window.__JUCE__.initialisationData["KEY"] = [v1,v2,...];
    "__juce__platform" comes first, then "__juce__functions" (the native function names), then the
    integration's own data, then "__juce__registeredGlobalEventIds" (the ids listened for, each
    once). */
juce::String getInitialisationScript (const PageIntegration& page, const juce::String& platform);

/** The scripts to inject at document start, in order. Empty without native integration apart
    from the user scripts. */
juce::StringArray getDocumentStartScripts (const PageIntegration& page, const juce::String& platform);

/** The script that delivers one event to the page. */
juce::String getEmitScript (const juce::Identifier& eventId, const juce::var& payload);

struct PageEvent
{
    juce::String eventId;
    juce::var payload;
};

/** Deepest nesting of arrays and objects that a page message may have. */
constexpr int maxMessageNesting = 64;

/** Parses one page message: a JSON object with a string "eventId" and any "payload". Anything
    else (not UTF-8, not JSON, nested too deeply, not an object, missing or empty eventId, or an
    eventId that is not a string) gives no value. */
std::optional<PageEvent> parsePageMessage (const char* utf8, size_t size);

struct FunctionCall
{
    juce::String name;
    juce::Array<juce::var> params;
    juce::var resultId;
};

/** Checks the payload of "__juce__invoke": {name: string, params: array (or absent), resultId:
    number}. Anything else gives no value. */
std::optional<FunctionCall> parseFunctionCall (const juce::var& payload);

} // namespace weblayer::detail
