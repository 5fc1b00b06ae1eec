// The checks on page messages and function calls, without a browser.

#include "TestSupport.h"

#include "../../webview/detail/PageProtocol.h"

using weblayer::detail::parseFunctionCall;
using weblayer::detail::parsePageMessage;

namespace
{
std::optional<weblayer::detail::PageEvent> parse (const std::string& s) { return parsePageMessage (s.data(), s.size()); }

std::string nested (int depth, const std::string& inner = "")
{
    return std::string (size_t (depth), '[') + inner + std::string (size_t (depth), ']');
}
} // namespace

TEST (PageMessage, OnlyObjectsWithAStringEventIdAreAccepted)
{
    struct Case
    {
        std::string text;
        bool accepted;
    };

    const Case cases[] = {
        { R"({"eventId": "a", "payload": {"x": [1, 2]}})", true },
        { R"({"eventId": "a"})", true }, // payload void
        { R"({"payload": 1})", false },
        { R"({"eventId": 1, "payload": 1})", false },
        { R"({"eventId": "", "payload": 1})", false },
        { R"({"eventId": ["a"]})", false },
        { R"({"eventId": null})", false },
        { R"(["eventId", "a"])", false },
        { R"("a")", false },
        { "42", false },
        { "", false },
        { "not json", false },
        { R"({"eventId": "a", "payload": )", false },
        { R"({"eventId": "a"} trailing)", false },
        { std::string ("{\"eventId\": \"a\xff\xfe\"}"), false }, // not UTF-8
        { R"({"eventId": "a", "payload": )" + nested (63) + "}", true },
        { R"({"eventId": "a", "payload": )" + nested (64) + "}", false },
        { R"({"eventId": "a", "payload": ")" + std::string (5000, '[') + R"("})", true }, // brackets in a string
        { R"({"eventId": "a", "payload": "\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\\"})", true },
        { nested (100000), false }, // would overflow the parser's stack
    };

    for (const auto& c : cases)
        EXPECT_EQ (parse (c.text).has_value(), c.accepted) << c.text.substr (0, 120);

    const auto e = parse (R"({"eventId": "__juce__slidergain", "payload": {"eventType": "valueChanged", "value": 0.5}})");
    ASSERT_TRUE (e.has_value());
    EXPECT_EQ (e->eventId, "__juce__slidergain");
    EXPECT_EQ ((double) e->payload["value"], 0.5);
}

TEST (PageMessage, FunctionCallsNeedANameAnArrayOfParamsAndANumericResultId)
{
    struct Case
    {
        const char* payload;
        bool accepted;
    };

    const Case cases[] = {
        { R"({"name": "f", "params": [1, "a"], "resultId": 3})", true },
        { R"({"name": "f", "resultId": 0})", true }, // no params: none passed
        { R"({"name": "f", "params": [], "resultId": 2.0})", true },
        { R"({"name": "f", "params": "x", "resultId": 1})", false },
        { R"({"name": "f", "params": {}, "resultId": 1})", false },
        { R"({"name": "f", "params": []})", false },
        { R"({"name": "f", "params": [], "resultId": "1"})", false },
        { R"({"name": 7, "params": [], "resultId": 1})", false },
        { R"({"name": "", "params": [], "resultId": 1})", false },
        { R"({"params": [], "resultId": 1})", false },
        { R"([1, 2])", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseFunctionCall (juce::JSON::fromString (c.payload)).has_value(), c.accepted) << c.payload;

    const auto call = parseFunctionCall (juce::JSON::fromString (R"({"name": "f", "params": [1, "a"], "resultId": 3})"));
    ASSERT_TRUE (call.has_value());
    EXPECT_EQ (call->name, "f");
    EXPECT_EQ (call->params.size(), 2);
    EXPECT_EQ ((int) call->resultId, 3);
}

TEST (PageScripts, TheInitialisationDataFollowsTheDescriptionInOrder)
{
    weblayer::detail::PageIntegration page;
    page.nativeIntegration = true;
    page.functionNames = { "savePreset", "loadPreset" };
    page.initialisationData = { { "__juce__sliders", "Feedback" }, { "__juce__toggles", "On" }, { "__juce__sliders", "Color" } };
    page.listenedEventIds = { "__juce__slider", "__juce__slider", "__juce__toggle" };
    page.userScripts = { "window.user = 1;" };

    const auto scripts = weblayer::detail::getDocumentStartScripts (page, "linux");
    ASSERT_EQ (scripts.size(), 3);
    EXPECT_EQ (scripts[0], juce::String (weblayer::detail::getIntegrationScript()));
    EXPECT_EQ (scripts[2], "window.user = 1;");

    // One line per key in order of first appearance, values gathered under it; each listened id once.
    const auto lines = juce::StringArray::fromLines (scripts[1].trimEnd());
    ASSERT_EQ (lines.size(), 5);
    EXPECT_EQ (lines[0], R"(window.__JUCE__.initialisationData["__juce__platform"] = ["linux"];)");
    EXPECT_EQ (lines[1], R"(window.__JUCE__.initialisationData["__juce__functions"] = ["savePreset", "loadPreset"];)");
    EXPECT_EQ (lines[2], R"(window.__JUCE__.initialisationData["__juce__sliders"] = ["Feedback", "Color"];)");
    EXPECT_EQ (lines[3], R"(window.__JUCE__.initialisationData["__juce__toggles"] = ["On"];)");
    EXPECT_EQ (lines[4], R"(window.__JUCE__.initialisationData["__juce__registeredGlobalEventIds"] = ["__juce__slider", "__juce__toggle"];)");

    // Without native integration the page gets its user scripts only.
    page.nativeIntegration = false;
    EXPECT_EQ (weblayer::detail::getDocumentStartScripts (page, "linux"), juce::StringArray { "window.user = 1;" });
}
