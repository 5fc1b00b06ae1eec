/*
 * Builds the JavaScript that connects a page to native code, and checks the messages the page
 * posts back. On the way out, getDocumentStartScripts puts the script that creates window.__JUCE__
 * before the one that fills its lists, and getEmitScript later calls the backend object so
 * created. On the way in, the page's emitEvent posts JSON with an eventId and a payload;
 * parsePageMessage turns that text into a PageEvent, and parseFunctionCall can then check a
 * payload that describes a call. Nothing is stored here between calls: the registered listeners
 * live in the page.
 */
#include "PageProtocol.h"

namespace weblayer::detail
{

const char* getIntegrationScript()
{
    // Running this twice in one page is harmless: an existing backend makes it return early, so
    // listeners already added survive. emitByBackend loops over a copy of the listeners, so one
    // may remove itself while being called.
    return R"js((function () {
  if (typeof window.__JUCE__ === "undefined")
    window.__JUCE__ = { postMessage: function () {} };

  if (typeof window.__JUCE__.initialisationData === "undefined")
    window.__JUCE__.initialisationData = {
      __juce__platform: [],
      __juce__functions: [],
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: [],
    };

  if (typeof window.__JUCE__.backend !== "undefined")
    return;

  const listenersByEvent = new Map();
  let nextListenerId = 0;

  window.__JUCE__.backend = {
    addEventListener: function (eventId, fn) {
      if (! listenersByEvent.has (eventId))
        listenersByEvent.set (eventId, new Map());

      const id = nextListenerId++;
      listenersByEvent.get (eventId).set (id, fn);
      return [eventId, id];
    },

    removeEventListener: function ([eventId, id]) {
      if (listenersByEvent.has (eventId))
        listenersByEvent.get (eventId).delete (id);
    },

    emitEvent: function (eventId, object) {
      window.__JUCE__.postMessage (JSON.stringify ({ eventId: eventId, payload: object }));
    },

    emitByBackend: function (eventId, object) {
      const listeners = listenersByEvent.get (eventId);

      if (listeners === undefined)
        return;

      const payload = JSON.parse (object);

      for (const fn of Array.from (listeners.values()))
        fn (payload);
    },
  };
})();
)js";
}

juce::String getInitialisationScript (const PageIntegration& page, const juce::String& platform)
{
    // A vector rather than a map, so that keys keep the order in which they first appear.
    std::vector<std::pair<juce::String, juce::Array<juce::var>>> entries;

    // Values with the same key share one list: (a, 1), (b, 2), (a, 3) become a = [1,3] and b =
    // [2].
    const auto add = [&entries] (const juce::String& key, const juce::var& value) {
        for (auto& e : entries)
        {
            if (e.first == key)
            {
                e.second.add (value);
                return;
            }
        }

        entries.push_back ({ key, juce::Array<juce::var> { value } });
    };

    add ("__juce__platform", platform);

    // Without function names no entry is made, and the empty list from the integration script
    // stays in place.
    for (const auto& name : page.functionNames)
        add ("__juce__functions", name);

    for (const auto& d : page.initialisationData)
        add (d.first, d.second);

    juce::Array<juce::var> eventIds;

    for (const auto& eventId : page.listenedEventIds)
        if (! eventIds.contains (eventId))
            eventIds.add (eventId);

    juce::String script;

    for (const auto& e : entries)
        script << "window.__JUCE__.initialisationData[" << juce::JSON::toString (e.first) << "] = "
               << juce::JSON::toString (juce::var (e.second), true) << ";\n";

    // Assigned last, even when empty, so it replaces a list that the page's own data set under
    // this key.
    script << "window.__JUCE__.initialisationData[\"__juce__registeredGlobalEventIds\"] = "
           << juce::JSON::toString (juce::var (eventIds), true) << ";\n";

    return script;
}

juce::StringArray getDocumentStartScripts (const PageIntegration& page, const juce::String& platform)
{
    juce::StringArray scripts;

    if (page.nativeIntegration)
    {
        // Must come first, since the next script assigns into the initialisationData object
        // created here.
        scripts.add (getIntegrationScript());
        scripts.add (getInitialisationScript (page, platform));
    }

    scripts.addArray (page.userScripts);
    return scripts;
}

juce::String getEmitScript (const juce::Identifier& eventId, const juce::var& payload)
{
    const auto json = juce::JSON::toString (payload, true);
    // The JSON sits in a single-quoted literal that the page unquotes before JSON.parse sees it.
    // Backslashes are doubled first; the other way round, the backslash added before a quote would
    // be doubled too and the quote would end the literal.
    const auto escaped = json.replace ("\\", "\\\\").replace ("'", "\\'");

    return "window.__JUCE__.backend.emitByBackend(" + juce::JSON::toString (eventId.toString())
        + ", '" + escaped + "');";
}

//==============================================================================
namespace
{
    /** True when the text is one array or object (with nothing but white space after it) whose
        arrays and objects nest no deeper than 'limit': JUCE's parser recurses, and ignores
        whatever follows the first value. */
    bool shapeIsAcceptable (const char* text, size_t size, int limit)
    {
        int depth = 0;
        bool inString = false, escaped = false, closed = false;

        for (size_t i = 0; i < size; ++i)
        {
            // Looking at single bytes is enough for UTF-8, as no byte of a multi-byte character
            // equals an ASCII one.
            const auto c = text[i];

            if (closed)
            {
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                    return false;

                continue;
            }

            // Brackets inside strings don't count: {"a":"]"} closes only at its last brace.
            if (inString)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;

                continue;
            }

            if (c == '"')
                inString = true;
            else if (c == '[' || c == '{')
            {
                if (++depth > limit)
                    return false;
            }
            else if (c == ']' || c == '}')
            {
                if (--depth < 0)
                    return false;

                // With [[1]] depth goes 1, 2, 1, 0, and only the last step closes the value.
                closed = (depth == 0);
            }
        }

        // Unfinished text such as [1 also ends here; syntax is left to the parser.
        return true;
    }
} // namespace

std::optional<PageEvent> parsePageMessage (const char* utf8, size_t size)
{
    // The order matters: the size is checked before it is cast to int, and the nesting before the
    // recursive parser runs.
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max()
        || ! juce::CharPointer_UTF8::isValidString (utf8, (int) size)
        || ! shapeIsAcceptable (utf8, size, maxMessageNesting))
        return std::nullopt;

    juce::var parsed;

    if (juce::JSON::parse (juce::String::fromUTF8 (utf8, (int) size), parsed).failed())
        return std::nullopt;

    auto* object = parsed.getDynamicObject();

    if (object == nullptr)
        return std::nullopt;

    // A missing property reads as a void var, which fails the string test below.
    const auto& eventId = object->getProperty ("eventId");

    if (! eventId.isString() || eventId.toString().isEmpty())
        return std::nullopt;

    return PageEvent { eventId.toString(), object->getProperty ("payload") };
}

std::optional<FunctionCall> parseFunctionCall (const juce::var& payload)
{
    auto* object = payload.getDynamicObject();

    if (object == nullptr)
        return std::nullopt;

    const auto& name = object->getProperty ("name");
    const auto& params = object->getProperty ("params");
    const auto& resultId = object->getProperty ("resultId");

    if (! name.isString() || name.toString().isEmpty())
        return std::nullopt;

    // Void stands for absent params, which leave the call with an empty array.
    if (! (params.isVoid() || params.isArray()))
        return std::nullopt;

    if (! (resultId.isInt() || resultId.isInt64() || resultId.isDouble()))
        return std::nullopt;

    FunctionCall call { name.toString(), {}, resultId };

    if (auto* array = params.getArray())
        call.params = *array;

    return call;
}

} // namespace weblayer::detail
