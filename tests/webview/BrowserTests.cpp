// The layer in a real web engine: the fixture page, with the framework's page library unchanged,
// loaded through the resource provider into the helper and embedded in a window under X.

#include "TestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <thread>

using namespace testsupport;

namespace
{

/** A web view that records what it is told and can refuse addresses. */
class RecordingBrowser : public web::WebBrowserComponent
{
public:
    using web::WebBrowserComponent::WebBrowserComponent;

    // The address is noted before the decision, so a refused one still appears in the list. The
    // navigation test relies on this to tell an address refused here from one stopped earlier.
    bool pageAboutToLoad (const juce::String& url) override
    {
        aboutToLoad.add (url);
        return ! url.contains ("refused-by-native");
    }

    void pageFinishedLoading (const juce::String& url) override { finished.add (url); }
    bool pageLoadHadNetworkError (const juce::String& error) override
    {
        loadErrors.add (error);
        return true;
    }
    void newWindowAttemptingToLoad (const juce::String& url) override { newWindows.add (url); }

    juce::StringArray aboutToLoad, finished, loadErrors, newWindows;
};

/** A web view set up the way an editor sets up its own: relays first, then the view with the
    relays' options, native functions, a listener and the provider, then the attachments. */
struct Harness
{
    // The extra function receives the finished options and may replace any part of them before the
    // view is built, as the resource test does with the provider.
    explicit Harness (std::function<web::WebBrowserComponent::Options (web::WebBrowserComponent::Options)> extra = {})
    {
        provider.resources = loadFixturePage();

        // The native functions cover the ways a call can end: "echo" completes at once with its
        // arguments, "never" drops its completion, "later" completes from a thread of its own and
        // "keep" stores the completion. The key "answer" is given twice on purpose, to show that
        // both values are kept.
        auto options = web::WebBrowserComponent::Options {}
                           .withBackend (web::WebBrowserComponent::Options::Backend::webview2)
                           .withWinWebView2Options (web::WebBrowserComponent::Options::WinWebView2 {}
                                                        .withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)))
                           .withNativeIntegrationEnabled()
                           .withOptionsFrom (gainRelay)
                           .withOptionsFrom (stepsRelay)
                           .withOptionsFrom (bypassRelay)
                           .withOptionsFrom (smoothRelay)
                           .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, auto complete) { complete (juce::var (args)); })
                           .withNativeFunction ("never", [this] (const juce::Array<juce::var>& args, auto) { ++neverCalls; neverArgs = args; })
                           .withNativeFunction ("later", [this] (const juce::Array<juce::var>& args, auto complete) {
                               // completes from another thread
                               threads.emplace_back ([complete, v = args[0]] { complete (v); });
                           })
                           .withNativeFunction ("keep", [this] (const juce::Array<juce::var>&, auto complete) { kept = complete; })
                           .withEventListener ("fixtureFirstScript", [this] (const juce::var&) { if (firstScriptAt == 0) firstScriptAt = juce::Time::getMillisecondCounterHiRes(); })
                           .withEventListener ("fixtureReady", [this] (const juce::var& payload) { ++readyCount; readyPayload = payload; })
                           .withEventListener ("probe", [this] (const juce::var& payload) { probes.add (payload); })
                           .withInitialisationData ("answer", 42)
                           .withInitialisationData ("answer", "forty-two")
                           .withInitialisationData ("odd \"key\" \\ 'quoted'", "v")
                           .withUserScript ("window.userScriptSaw = typeof window.__JUCE__.backend.emitEvent "
                                            "+ ':' + window.__JUCE__.initialisationData.__juce__sliders.length;")
                           .withResourceProvider (provider.get(), juce::String ("http://localhost:5173"));

        if (extra)
            options = extra (options);

        constructedAt = juce::Time::getMillisecondCounterHiRes();
        browser = std::make_unique<RecordingBrowser> (options);

        // Each attachment ties one parameter to one relay, and the null argument means that no
        // undo manager takes part. The relays must already be in the view's options, because that
        // is how the page learns of them.
        gainAttachment = std::make_unique<web::WebSliderParameterAttachment> (*processor.gain, gainRelay, nullptr);
        stepsAttachment = std::make_unique<web::WebSliderParameterAttachment> (*processor.steps, stepsRelay, nullptr);
        bypassAttachment = std::make_unique<web::WebToggleButtonParameterAttachment> (*processor.bypass, bypassRelay, nullptr);
        smoothAttachment = std::make_unique<web::WebSliderParameterAttachment> (*processor.smooth, smoothRelay, nullptr);

        // The view is put in its window before it is sent to the page, so the load starts with the
        // view in place.
        window.setContent (browser.get());
        browser->goToURL (web::WebBrowserComponent::getResourceProviderRoot());
    }

    ~Harness()
    {
        // The threads are joined first, while the view that their completions answer to still
        // exists. Destroying a thread that is still joinable would end the program.
        for (auto& t : threads)
            t.join();

        // The attachments go before the view and before the relays they refer to, which are
        // members and outlive this body.
        smoothAttachment.reset();
        bypassAttachment.reset();
        stepsAttachment.reset();
        gainAttachment.reset();
        // The window was given a plain pointer, so it has to let go of the view before the view is
        // destroyed.
        window.setContent (nullptr);
        browser.reset();
    }

    // Waits for a ready event beyond those counted so far, not for the first one ever. A second
    // call therefore waits for a fresh load of the page, which the visibility test needs after
    // showing the window again.
    bool waitUntilReady (int timeoutMs = 15000)
    {
        const auto before = readyCount;
        return pumpUntil ([&] { return readyCount > before; }, timeoutMs);
    }

    juce::var js (const juce::String& script) { return evaluate (*browser, script); }

    // The order of these members matters, because they are destroyed in reverse. The processor and
    // the relays come before the view and the attachments that refer to them, and so outlive them.
    TestProcessor processor;
    web::WebSliderRelay gainRelay { "gain" };
    web::WebSliderRelay stepsRelay { "steps" };
    web::WebToggleButtonRelay bypassRelay { "bypass" };
    web::WebSliderRelay smoothRelay { "smooth" };
    MapProvider provider;

    std::unique_ptr<RecordingBrowser> browser;
    std::unique_ptr<web::WebSliderParameterAttachment> gainAttachment, stepsAttachment, smoothAttachment;
    std::unique_ptr<web::WebToggleButtonParameterAttachment> bypassAttachment;
    TestWindow window;

    double constructedAt = 0, firstScriptAt = 0;
    int readyCount = 0;
    juce::var readyPayload;
    // The payloads of the "probe" event in order of arrival. A page message that should be dropped
    // must leave no trace here.
    juce::Array<juce::var> probes;
    int neverCalls = 0;
    juce::Array<juce::var> neverArgs;
    web::WebBrowserComponent::NativeFunctionCompletion kept;
    // Filled by the "later" function, one thread for each call, and joined in the destructor.
    std::vector<std::thread> threads;
};

// Puts the value on a single line, so that whole arrays and objects can be compared with one
// literal string.
juce::String json (const juce::var& v) { return juce::JSON::toString (v, true); }

} // namespace

//==============================================================================
TEST (FixturePage, InitialisationDataAndScriptOrderSeenByThePageLibrary)
{
    REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE (h.waitUntilReady()) << "the fixture page never reported ready";

    const auto data = h.readyPayload["initialisationData"];
    EXPECT_EQ (json (data["__juce__platform"]), R"(["linux"])");
    // The ids come in the order in which the relays were added to the options. The toggle was
    // added between "steps" and "smooth" but is listed apart, by its kind.
    EXPECT_EQ (json (data["__juce__sliders"]), R"(["gain", "steps", "smooth"])");
    EXPECT_EQ (json (data["__juce__toggles"]), R"(["bypass"])");
    EXPECT_EQ (json (data["__juce__functions"]), R"(["echo", "never", "later", "keep"])");
    // A kind of control with no relay still gets an empty list, so the page can read it without a
    // check.
    EXPECT_EQ (json (data["__juce__comboBoxes"]), "[]");
    // Initialisation data is gathered in an array for each key: two values under one key give both
    // in order, and the single value below is still wrapped in an array.
    EXPECT_EQ (json (data["answer"]), R"([42, "forty-two"])");
    // The key itself holds quotes and a backslash, so keys need escaping as much as values on the
    // way into the script.
    EXPECT_EQ (json (data["odd \"key\" \\ 'quoted'"]), R"(["v"])");

    // Every native listener is announced, the relays' included, each once.
    const auto ids = data["__juce__registeredGlobalEventIds"];
    // Stops the test here if this is no array, since the loop below uses the array pointer without
    // a check.
    ASSERT_TRUE (ids.isArray());
    for (const auto* id : { "__juce__slidergain", "__juce__slidersteps", "__juce__togglebypass", "fixtureReady", "probe" })
        EXPECT_EQ (std::count (ids.getArray()->begin(), ids.getArray()->end(), juce::var (id)), 1) << id;

    // The user script ran after the integration script and the data, before the page.
    EXPECT_EQ (h.readyPayload["userScriptSaw"].toString(), "function:3");

    // The page library's own helpers agree with the native side.
    EXPECT_EQ (h.js ("fixture.Juce.getBackendResourceAddress ('a.png')").toString(), "juce://juce.backend/a.png");
    // The page lives at the root address itself, with no file name in it.
    EXPECT_EQ (h.js ("window.location.href").toString(), "juce://juce.backend/");
    EXPECT_FALSE (h.provider.calledOffMessageThread);
}

//==============================================================================
TEST (Relays, PageDragSetsTheParameterInsideExactlyOneGesture)
{
    REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE (h.waitUntilReady());
    // The page scales a normalised value by the range it was sent. Dragging before the gain's own
    // range has arrived would send values worked out from another range.
    ASSERT_TRUE (waitForScript (*h.browser, "fixture.Juce.getSliderState ('gain').properties.end === 20000"));

    int pageChanges = 0;
    // Counts the value changes that reach the parameter, apart from the gestures, which the
    // processor counts itself.
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        int& n;
        explicit Counter (int& c) : n (c) {}
        void parameterValueChanged (int, float) override { ++n; }
        void parameterGestureChanged (int, bool) override {}
    } counter (pageChanges);
    // Added after the page has loaded, so that only the drag below is counted.
    h.processor.gain->addListener (&counter);

    h.js ("const s = fixture.Juce.getSliderState ('gain');"
          "s.sliderDragStarted();"
          "s.setNormalisedValue (0.25);"
          "s.setNormalisedValue (0.5);"
          "s.setNormalisedValue (0.5);" // the same value again: the relay drops it
          "s.sliderDragEnded();");

    const auto range = h.processor.gain->getNormalisableRange();
    // Works out natively what the page should arrive at. With the range 20 to 20000, the skew 0.3
    // and the interval 0.5, the position 0.5 is 20 + 19980 * 0.5^(1/0.3), about 2002.3, which
    // snaps to 2002.5. It is far from the arithmetic middle of 10010.
    const auto expected = range.snapToLegalValue (range.convertFrom0to1 (0.5f));

    // The end of the gesture is the last message the drag sends, so the values before it have been
    // dealt with by then.
    ASSERT_TRUE (pumpUntil ([&] { return h.processor.gestureEnds[0] > 0; }));
    // Leaves time for a surplus change or gesture to turn up, which the exact counts below would
    // catch.
    pumpFor (200);
    // The listener lives in this function and is destroyed before the harness, so the parameter
    // must not keep a pointer to it.
    h.processor.gain->removeListener (&counter);

    EXPECT_NEAR (h.processor.gain->get(), expected, 0.01f);
    EXPECT_EQ (h.processor.gestureBegins[0], 1);
    EXPECT_EQ (h.processor.gestureEnds[0], 1);
    // Three values were sent: 0.25 and 0.5 each count once, and the repeated 0.5 adds nothing.
    EXPECT_EQ (pageChanges, 2);

    // No other parameter moved or saw a gesture.
    EXPECT_EQ (h.processor.gestureBegins.size(), 1u);
    EXPECT_EQ (h.processor.steps->get(), 0);
}

TEST (Relays, PageToggleSetsTheBoolParameterAsACompleteGesture)
{
    REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE (h.waitUntilReady());

    // The gesture counts are kept by parameter index, so the index is looked up and not assumed.
    const int index = h.processor.bypass->getParameterIndex();

    h.js ("fixture.Juce.getToggleState ('bypass').setValue (true);");
    ASSERT_TRUE (pumpUntil ([&] { return h.processor.bypass->get(); }));
    // A toggle has no drag start or end of its own on the page, so one change of value has to
    // bring both halves of a gesture. A begin with no end would leave a host believing that the
    // control is still held.
    EXPECT_EQ (h.processor.gestureBegins[index], 1);
    EXPECT_EQ (h.processor.gestureEnds[index], 1);

    h.js ("fixture.Juce.getToggleState ('bypass').setValue (false);");
    ASSERT_TRUE (pumpUntil ([&] { return ! h.processor.bypass->get(); }));
    // The counts are running totals, so the second change makes them 2.
    EXPECT_EQ (h.processor.gestureBegins[index], 2);
    EXPECT_EQ (h.processor.gestureEnds[index], 2);
}

TEST (Relays, NativeChangesReachThePageFromAnyThread)
{
    REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE (h.waitUntilReady());
    // The logs have to be in place before the values change, since they hold what arrives from
    // then on.
    h.js ("fixture.watchSlider ('gain'); fixture.watchSlider ('steps'); true");

    // From another thread, as automation would.
    std::thread ([&] {
        // The message thread is blocked in the join while this runs. A setter that waited for the
        // message thread would hang here, so the change has to be handed over and sent later.
        h.processor.gain->setValueNotifyingHost (h.processor.gain->convertTo0to1 (5000.0f));
        h.processor.bypass->setValueNotifyingHost (1.0f);
    }).join();

    // And from the message thread.
    h.processor.steps->setValueNotifyingHost (h.processor.steps->convertTo0to1 (7.0f));

    // Looks for the value anywhere in the log, because other values may have been recorded beside
    // it.
    EXPECT_TRUE (waitForScript (*h.browser, "fixture.sliderLog.gain.includes (5000)"))
        << json (h.js ("fixture.sliderLog"));
    EXPECT_TRUE (waitForScript (*h.browser, "fixture.sliderLog.steps.includes (7)"));
    EXPECT_TRUE (waitForScript (*h.browser, "fixture.Juce.getToggleState ('bypass').getValue() === true"));
    // The value the page holds must be exactly 5000, which lies on the gain's 0.5 grid, and not
    // merely close to it.
    EXPECT_EQ ((double) h.js ("fixture.Juce.getSliderState ('gain').getScaledValue()"), 5000.0);

    // None of this is a gesture of the page.
    EXPECT_TRUE (h.processor.gestureBegins.empty());
}

TEST (Relays, InitialUpdateSendsPropertiesThenTheValue)
{
    REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE (h.waitUntilReady());

    // Moves the value off its start, so that the reply below can be told from one that sends a
    // default. On a range of -12 to 12, -3 is the normalised value 9 / 24 = 0.375.
    h.processor.steps->setValueNotifyingHost (h.processor.steps->convertTo0to1 (-3.0f));
    // Lets the message for this change go out before the recording starts. Otherwise it would be
    // counted as part of the reply.
    pumpFor (100);

    // Asks by hand for what the page library asks for when it creates a control. Each id is
    // recorded before its request is sent, so no reply can be missed.
    h.js ("for (const id of ['__juce__slidergain', '__juce__slidersteps', '__juce__slidersmooth', '__juce__togglebypass']) {"
          "  fixture.record (id);"
          "  window.__JUCE__.backend.emitEvent (id, { eventType: 'requestInitialUpdate' });"
          "} true");

    // Four controls with two events each make eight.
    ASSERT_TRUE (waitForScript (*h.browser, "fixture.events.length >= 8"));
    // Waiting for at least eight would not notice a ninth, so surplus events get time to arrive
    // before the exact count is checked.
    pumpFor (200);
    const auto events = h.js ("fixture.events");
    ASSERT_EQ (events.size(), 8) << json (events);

    // Picks out one control's payloads and keeps their order, so the checks on the first and
    // second entry are also checks on the order of sending.
    const auto eventsFor = [&] (const juce::String& id) {
        juce::Array<juce::var> result;
        for (const auto& e : *events.getArray())
            if (e["eventId"].toString() == id)
                result.add (e["payload"]);
        return result;
    };

    struct SliderCase
    {
        const char* id;
        double start, end, skew, interval;
        int numSteps;
        const char* name;
        const char* label;
        int index;
        double value;
    };
    // The number of steps is the span over the interval plus one: 19980 / 0.5 + 1 = 39961 for the
    // gain and 24 / 1 + 1 = 25 for the steps. An interval of 0 means a continuous range, which
    // reports the framework's default number. Smooth has index 3 because the bypass sits at 2.
    const SliderCase sliders[] = {
        { "__juce__slidergain", 20.0, 20000.0, 0.3, 0.5, 39961, "Gain", "Hz", 0, 1000.0 },
        { "__juce__slidersteps", -12.0, 12.0, 1.0, 1.0, 25, "Steps", "", 1, -3.0 },
        { "__juce__slidersmooth", 0.0, 1.0, 1.0, 0.0, juce::AudioProcessor::getDefaultNumParameterSteps(), "Smooth", "", 3, 0.25 },
    };

    for (const auto& c : sliders)
    {
        const auto got = eventsFor (c.id);
        // Stops before the entries are read by position below.
        ASSERT_EQ (got.size(), 2) << c.id;
        const auto& props = got[0];
        EXPECT_EQ (props["eventType"].toString(), "propertiesChanged") << c.id;
        EXPECT_NEAR ((double) props["start"], c.start, 1e-6) << c.id;
        EXPECT_NEAR ((double) props["end"], c.end, 1e-3) << c.id;
        EXPECT_NEAR ((double) props["skew"], c.skew, 1e-6) << c.id;
        EXPECT_NEAR ((double) props["interval"], c.interval, 1e-9) << c.id;
        EXPECT_EQ ((int) props["numSteps"], c.numSteps) << c.id;
        EXPECT_EQ (props["name"].toString(), c.name) << c.id;
        EXPECT_EQ (props["label"].toString(), c.label) << c.id;
        EXPECT_EQ ((int) props["parameterIndex"], c.index) << c.id;

        // The value has to follow the properties, because the page needs the range in order to
        // place it.
        EXPECT_EQ (got[1]["eventType"].toString(), "valueChanged") << c.id;
        EXPECT_NEAR ((double) got[1]["value"], c.value, 1e-6) << c.id;
    }

    const auto toggle = eventsFor ("__juce__togglebypass");
    ASSERT_EQ (toggle.size(), 2);
    EXPECT_EQ (toggle[0]["eventType"].toString(), "propertiesChanged");
    EXPECT_EQ (toggle[0]["name"].toString(), "Bypass");
    EXPECT_EQ ((int) toggle[0]["parameterIndex"], 2);
    // Exactly the event type, the name and the index: a toggle carries none of the range
    // properties of a slider.
    EXPECT_EQ (toggle[0].getDynamicObject()->getProperties().size(), 3);
    EXPECT_EQ (json (toggle[1]), R"({"eventType": "valueChanged", "value": false})");
}

//==============================================================================
TEST (NativeFunctions, ResolveWithTheCompletionValueOrStayPending)
{
    REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE (h.waitUntilReady());

    // A text that needs every kind of escaping on its way back to the page.
    const juce::String tricky ("it's a \"test\" \\ back\\slash\nnew line \xc3\xbc \xf0\x9d\x84\x9e \xe2\x80\xa8 end");
    // JSON text is used as a script literal here, which takes care of the quotes, the backslashes
    // and the line break.
    h.js ("window.tricky = " + juce::JSON::toString (tricky) + "; true");

    // The first argument is the name the result is kept under, the second the native function, and
    // the rest are its arguments. The call that is dropped and the one with an unknown name sit
    // among good ones, so either would show if it held up the others.
    h.js ("fixture.call ('never', 'never', 'x', 2);"
          "fixture.call ('echo', 'echo', 1, 'two', { three: 3 }, [4], window.tricky);"
          "fixture.call ('later', 'later', 'from another thread');"
          "fixture.call ('unknown', 'noSuchFunction', 1);"
          "true");

    ASSERT_TRUE (waitForScript (*h.browser, "fixture.calls.echo.state === 'resolved'"));
    // This completion is called away from the message thread and still has to reach the page's
    // promise.
    ASSERT_TRUE (waitForScript (*h.browser, "fixture.calls.later.state === 'resolved'"));

    EXPECT_EQ (json (h.js ("fixture.calls.echo.value.slice (0, 4)")), R"([1, "two", {"three": 3}, [4]])");
    // Compared inside the page, so that the way the test fetches results cannot hide or cause a
    // difference in the text.
    EXPECT_TRUE ((bool) h.js ("fixture.calls.echo.value[4] === window.tricky"));
    EXPECT_EQ (h.js ("fixture.calls.later.value").toString(), "from another thread");

    // Give the other two every chance, then check they are still pending and nothing broke.
    h.js ("fixture.call ('echo2', 'echo', 'again'); true");
    // This call was made after the other two, so once it has resolved, a reply to them would have
    // had its chance. Without it, "pending" could simply mean "too early".
    ASSERT_TRUE (waitForScript (*h.browser, "fixture.calls.echo2.state === 'resolved'"));
    EXPECT_EQ (h.js ("fixture.calls.never.state").toString(), "pending");
    EXPECT_EQ (h.js ("fixture.calls.unknown.state").toString(), "pending");
    EXPECT_EQ (h.neverCalls, 1);
    // The arguments arrive without the function's name and in their order and types, the 2 still
    // being a number.
    EXPECT_EQ (json (juce::var (h.neverArgs)), R"(["x", 2])");
}

//==============================================================================
TEST (PageMessages, MalformedWrongAndHugeMessagesAreIgnored)
{
    REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE (h.waitUntilReady());

    // Compared exactly at the end, since no message below may move the gain.
    const auto gainBefore = h.processor.gain->get();

    // Posts raw text, because the page library would build only well-formed messages. The groups
    // are text that is not a JSON object, ids of the wrong type or unknown, nesting that is too
    // deep, broken function calls, control values of the wrong type, and posts that are not
    // strings. The last three probes are one over the size bound, one large but within it, and a
    // small one that marks the end.
    h.js (R"js(
        const post = (s) => window.__JUCE__.postMessage (s);
        const send = (o) => post (JSON.stringify (o));
        post ("not json at all");
        post ("");
        post ("[1, 2, 3]");
        post ("\"just a string\"");
        post ("{}");
        post ('{"eventId": "probe", "payload": ');
        send ({ eventId: 5, payload: 1 });
        send ({ eventId: "", payload: 1 });
        send ({ eventId: ["probe"], payload: 1 });
        send ({ payload: "no id" });
        send ({ eventId: "noSuchEvent", payload: 1 });
        post ("[".repeat (200000) + "]".repeat (200000));
        post ('{"eventId": "probe", "payload": ' + "[".repeat (100) + "]".repeat (100) + "}");
        send ({ eventId: "__juce__invoke", payload: 7 });
        send ({ eventId: "__juce__invoke", payload: { name: 5, params: [], resultId: 1 } });
        send ({ eventId: "__juce__invoke", payload: { name: "echo", params: "x", resultId: 1 } });
        send ({ eventId: "__juce__invoke", payload: { name: "echo", params: [] } });
        send ({ eventId: "__juce__invoke", payload: { name: "echo", params: [], resultId: "1" } });
        send ({ eventId: "__juce__invoke", payload: { name: "nope", params: [], resultId: 1 } });
        send ({ eventId: "__juce__slidergain", payload: { eventType: "valueChanged", value: "123" } });
        send ({ eventId: "__juce__slidergain", payload: { eventType: "valueChanged", value: null } });
        send ({ eventId: "__juce__slidergain", payload: { eventType: "valueChanged" } });
        send ({ eventId: "__juce__slidergain", payload: { eventType: 3, value: 100 } });
        send ({ eventId: "__juce__slidergain", payload: "valueChanged" });
        send ({ eventId: "__juce__togglebypass", payload: { eventType: "valueChanged", value: "yes" } });
        send ({ eventId: "__juce__togglebypass", payload: { eventType: "valueChanged", value: {} } });
        window.webkit.messageHandlers.__juce__.postMessage ({ eventId: "probe", payload: "not a string" });
        window.webkit.messageHandlers.__juce__.postMessage (42);
        send ({ eventId: "probe", payload: "x".repeat (20 * 1024 * 1024) });   // over the page bound
        send ({ eventId: "probe", payload: "y".repeat (4 * 1024 * 1024) });    // large but allowed
        send ({ eventId: "probe", payload: "last" });
        true
    )js");

    // The marker is sent last, so its arrival shows that the earlier messages have been handled.
    // The long limit allows for the megabytes before it.
    ASSERT_TRUE (pumpUntil ([&] { return h.probes.size() >= 2 && h.probes.getLast() == juce::var ("last"); }, 20000))
        << h.probes.size() << " probes arrived";
    pumpFor (300);

    // Only the 4 MiB text and the marker may arrive. The cut-off probe, the one nested 100 deep,
    // the one posted as an object and the 20 MiB one were addressed to the same listener and must
    // not be here.
    ASSERT_EQ (h.probes.size(), 2);
    // Length and content together show that the large text was neither cut short nor altered.
    EXPECT_EQ (h.probes[0].toString().length(), 4 * 1024 * 1024);
    EXPECT_TRUE (h.probes[0].toString().containsOnly ("y"));

    EXPECT_EQ (h.processor.gain->get(), gainBefore);
    EXPECT_FALSE (h.processor.bypass->get());
    // A refused control message must not open a gesture either, even if it leaves the value alone.
    EXPECT_TRUE (h.processor.gestureBegins.empty());
    EXPECT_EQ (h.neverCalls, 0);

    // The channel still works both ways.
    h.js ("fixture.call ('after', 'echo', 'still here'); true");
    EXPECT_TRUE (waitForScript (*h.browser, "fixture.calls.after.value && fixture.calls.after.value[0] === 'still here'"));
}

//==============================================================================
TEST (Resources, ProviderBytesTypesHeadersAndMissingEntries)
{
    REQUIRE_DISPLAY();

    // Holds all 256 byte values 1000 times over, 256000 bytes, so zero bytes and bytes that are
    // not valid text are covered.
    juce::MemoryBlock allBytes;
    for (int repeat = 0; repeat < 1000; ++repeat)
        for (int b = 0; b < 256; ++b)
            allBytes.append (&b, 1);

    // Several megabytes with 7 odd bytes at the end, so a transfer in blocks of a round size
    // finishes on a partial one. The varied contents make a lost or repeated block show in the
    // checksum.
    juce::MemoryBlock big (6 * 1024 * 1024 + 7);
    for (size_t i = 0; i < big.getSize(); ++i)
        big[i] = char ((i * 2654435761u) >> 13);

    // Multiplies by 31 and adds the byte, modulo 2^32, so the order of the bytes counts: 1, 2
    // gives 33 and 2, 1 gives 63. The cast keeps bytes above 127 from being added as negative
    // numbers. The script below does the same sum and must stay in step with this one.
    const auto checksum = [] (const juce::MemoryBlock& m) {
        juce::uint32 sum = 0;
        for (size_t i = 0; i < m.getSize(); ++i)
            sum = sum * 31u + (juce::uint8) m[i];
        return sum;
    };

    // Declared before the harness because the provider writes to it through a reference until the
    // view is gone.
    juce::StringArray requested;

    // Wraps the provider that the harness has set and notes each path before passing it on. The
    // inner provider is copied into the function, since the options it came from do not last.
    Harness h ([&] (web::WebBrowserComponent::Options o) {
        return o.withResourceProvider ([&, inner = o.getResourceProvider()] (const juce::String& path) {
            requested.add (path);
            return inner (path);
        },
                                       juce::String ("http://localhost:5173"));
    });

    // Added after the view was built, which works because the provider looks in this map when a
    // request comes.
    h.provider.resources["/data/all.bin"] = makeResource (allBytes, "application/octet-stream");
    h.provider.resources["/big.bin"] = makeResource (big, "application/octet-stream");
    // A resource may have an empty type, and it must still be served.
    h.provider.resources["/LICENSE"] = makeResource (juce::String ("no type"), "");
    h.provider.resources["/q.txt"] = makeResource (juce::String ("query"), "text/plain");
    ASSERT_TRUE (h.waitUntilReady());

    // Each fetch records its outcome under the path as asked for, whether it succeeds or fails.
    // Math.imul and the unsigned shift keep the sum within 32 bits, as the native checksum does.
    h.js (R"js(
        window.fetched = {};
        const sum = (buf) => { let s = 0; for (const b of new Uint8Array (buf)) s = (Math.imul (s, 31) + b) >>> 0; return s; };
        for (const path of ["data/all.bin", "big.bin", "LICENSE", "q.txt?x=1#frag", "missing.js", "Index.html"]) {
          fetch (path).then (async (r) => {
            const buf = await r.arrayBuffer();
            fetched[path] = { status: r.status, type: r.headers.get ("content-type"),
                              cors: r.headers.get ("access-control-allow-origin"),
                              size: buf.byteLength, sum: sum (buf) };
          }, (e) => { fetched[path] = { error: String (e) }; });
        }
        true
    )js");

    // Six entries mean that each fetch has settled, one way or the other.
    ASSERT_TRUE (waitForScript (*h.browser, "Object.keys (fetched).length === 6")) << json (h.js ("fetched"));
    const auto f = h.js ("fetched");

    EXPECT_EQ ((int) f["data/all.bin"]["status"], 200);
    EXPECT_EQ (f["data/all.bin"]["type"].toString(), "application/octet-stream");
    EXPECT_EQ ((int) f["data/all.bin"]["size"], 256000);
    // The sum uses all 32 bits and may not fit a signed int, so both sides are compared as 64-bit
    // numbers.
    EXPECT_EQ ((juce::int64) f["data/all.bin"]["sum"], (juce::int64) checksum (allBytes));
    // The origin given along with the provider comes back in this header, which lets a page from
    // that address read the resources.
    EXPECT_EQ (f["data/all.bin"]["cors"].toString(), "http://localhost:5173");

    EXPECT_EQ ((int) f["big.bin"]["size"], (int) big.getSize());
    EXPECT_EQ ((juce::int64) f["big.bin"]["sum"], (juce::int64) checksum (big));

    EXPECT_EQ ((int) f["LICENSE"]["status"], 200);
    EXPECT_EQ ((int) f["LICENSE"]["size"], 7);

    // The result is stored under the full text, but the provider is asked for "/q.txt" alone, as
    // checked below.
    EXPECT_EQ ((int) f["q.txt?x=1#frag"]["status"], 200);
    // An entry that is not there arrives as a proper response with status 404, not as a failed
    // fetch, so the page can tell the two apart.
    EXPECT_EQ ((int) f["missing.js"]["status"], 404);
    EXPECT_EQ ((int) f["Index.html"]["status"], 404);

    // The provider sees paths from the root, without query or fragment, on the message thread.
    EXPECT_TRUE (requested.contains ("/"));
    EXPECT_TRUE (requested.contains ("/juce/index.js"));
    EXPECT_TRUE (requested.contains ("/data/all.bin"));
    EXPECT_TRUE (requested.contains ("/q.txt"));
    // The provider may use data that belongs to the message thread, so no request may reach it
    // from another one.
    EXPECT_FALSE (h.provider.calledOffMessageThread);
}

//==============================================================================
namespace
{
/** A TCP listener on the loopback interface that counts the connections it is offered. */
struct Listener
{
    Listener()
    {
        // Non-blocking, so that accepting ends when no connection is waiting instead of hanging
        // the test.
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which asks the system for a free one. Test runs
        // side by side do not collide that way.
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        ::listen (fd, 16);
        // Reads back the port that the system chose, which the addresses below need.
        socklen_t len = sizeof (a);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &len);
        port = ntohs (a.sin_port);
    }

    ~Listener() { ::close (fd); }

    // The system completes connections and queues them while nobody accepts, up to the backlog.
    // One call at the end of a test therefore finds attempts made earlier. The total is kept
    // across calls.
    int acceptAll()
    {
        // A negative result ends the loop, in the normal case because the queue is empty.
        for (int c; (c = ::accept (fd, nullptr, nullptr)) >= 0;)
        {
            ++accepted;
            ::close (c);
        }

        return accepted;
    }

    juce::String url (const juce::String& path = "/") const { return "http://127.0.0.1:" + juce::String (port) + path; }

    int fd = -1, port = 0, accepted = 0;
};
} // namespace

TEST (Navigation, OutsideAddressesAreRefusedAndNothingIsFetched)
{
    REQUIRE_DISPLAY();
    // Listens before the page exists, so an attempt at any moment would be counted.
    Listener outside;
    Harness h;
    ASSERT_TRUE (h.waitUntilReady());
    // A mark on the window object is lost when another document replaces this one, so finding it
    // later proves that the page stayed.
    h.js ("window.stillTheSamePage = true");

    // From the native side.
    h.browser->goToURL (outside.url ("/native"));
    // Local files are as much outside the provider as the network is.
    h.browser->goToURL ("file:///etc/hostname");

    // From the page: navigation, new windows, frames, images, scripts and fetches.
    h.js ("const u = '" + outside.url() + "';"
                                          "window.open (u + 'popup');"
                                          "const f = document.createElement ('iframe'); f.src = u + 'frame'; document.body.appendChild (f);"
                                          "const g = document.createElement ('iframe'); g.src = 'file:///etc/hostname'; document.body.appendChild (g);"
                                          "const i = new Image(); i.src = u + 'image.png';"
                                          "const s = document.createElement ('script'); s.src = u + 'script.js'; document.head.appendChild (s);"
                                          "window.fetchResult = 'pending'; fetch (u + 'fetch').then (() => fetchResult = 'loaded', () => fetchResult = 'failed');"
                                          "true");
    // Sent as a script of its own, after the others, because a navigation that went through would
    // take the page and its pending requests away.
    h.js ("window.location.href = '" + outside.url ("/location") + "'; true");

    // An allowed address that the component itself refuses.
    h.js ("setTimeout (() => { window.location.href = 'juce://juce.backend/refused-by-native.html'; }, 10); true");

    // The address has the allowed root, so it gets as far as the component, where it is noted and
    // turned down. The timer in the script lets the script return before the navigation starts.
    pumpUntil ([&] { return h.browser->aboutToLoad.contains ("juce://juce.backend/refused-by-native.html"); }, 5000);
    // Proving that nothing happens takes time: a connection that did get out has this long to
    // reach the listener.
    pumpFor (1500);

    EXPECT_EQ (outside.acceptAll(), 0) << "the page reached an outside address";
    EXPECT_TRUE ((bool) h.js ("window.stillTheSamePage === true"));
    EXPECT_EQ (h.js ("window.location.href").toString(), "juce://juce.backend/");
    // The fetch must be turned down and reported to the page, not left pending.
    EXPECT_EQ (h.js ("fetchResult").toString(), "failed");
    // A second ready event would mean that the page had been loaded again.
    EXPECT_EQ (h.readyCount, 1);

    // Refused addresses never reach pageAboutToLoad; the refused juce:// one did, and stayed refused.
    for (const auto& url : h.browser->aboutToLoad)
        EXPECT_TRUE (url.startsWith ("juce://juce.backend/")) << url;

    // The popup was not opened, but the component was told of it, so an editor can decide what to
    // do with such an address.
    EXPECT_TRUE (h.browser->newWindows.contains (outside.url ("/popup")));
}

//==============================================================================
TEST (Embedding, ScreenshotShowsThePageInsideTheWindow)
{
    REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE (h.waitUntilReady());
    pumpFor (700); // let the first frame reach the screen

    const auto file = getOutputFolder().getChildFile ("embedded-page.png");
    // The picture comes from an outside program, so a missing tool stops the test here with a
    // message.
    ASSERT_TRUE (takeScreenshot (file)) << "ImageMagick's import is needed for this test";

    const auto image = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (image.isValid());

    // The picture is of the screen, not of the window, so positions within the window have to be
    // shifted by its corner.
    const auto origin = h.window.getScreenPosition();
    const auto colourAt = [&] (int x, int y) { return image.getPixelAt (origin.x + x, origin.y + y); };
    // Allows a difference of up to 11 in each colour channel, since the colours on the screen need
    // not match the page's values exactly.
    const auto near = [] (juce::Colour a, juce::Colour b) {
        return std::abs (a.getRed() - b.getRed()) < 12 && std::abs (a.getGreen() - b.getGreen()) < 12
            && std::abs (a.getBlue() - b.getBlue()) < 12;
    };

    const juce::Colour background (0xff1e64c8), box (0xffe03c28);
    const int w = h.window.getWidth(), ht = h.window.getHeight();

    // The page's red box fills the top-left quarter, its blue background the rest: the page is
    // drawn, and drawn exactly over the component.
    EXPECT_TRUE (near (colourAt (w / 4, ht / 4), box)) << colourAt (w / 4, ht / 4).toDisplayString (false);
    // Three quarters across and down is the middle of the bottom-right quarter, well away from the
    // box.
    EXPECT_TRUE (near (colourAt (3 * w / 4, 3 * ht / 4), background)) << colourAt (3 * w / 4, 3 * ht / 4).toDisplayString (false);
    // Points two pixels in from opposite corners show that the page reaches the edges, with no
    // margin and no offset.
    EXPECT_TRUE (near (colourAt (2, 2), box));
    EXPECT_TRUE (near (colourAt (w - 3, ht - 3), background));

    // After a resize the page follows.
    h.window.setSize (600, 400);
    pumpFor (800);
    ASSERT_TRUE (takeScreenshot (file));
    const auto resized = juce::ImageFileFormat::loadFrom (file);
    EXPECT_TRUE (near (resized.getPixelAt (origin.x + 290, origin.y + 190), box));
    EXPECT_TRUE (near (resized.getPixelAt (origin.x + 597, origin.y + 397), background));
}

//==============================================================================
TEST (Visibility, HiddenViewUnloadsThePageAndShowsCurrentValuesWhenShownAgain)
{
    REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE (h.waitUntilReady());

    // The helper starts a view's web engine ahead on a blank page of its own: the component hears
    // of its own page only, and of no failure.
    pumpUntil ([&] { return h.browser->finished.size() > 0; }, 5000);
    // Exactly one finished load, with the page's own address and nothing before or after it.
    EXPECT_EQ (h.browser->finished.joinIntoString (", "), "juce://juce.backend/");
    EXPECT_TRUE (h.browser->loadErrors.isEmpty()) << h.browser->loadErrors.joinIntoString ("; ");

    // Hiding the window makes the view leave its page for a blank one, which discards the page's
    // state.
    h.window.setVisible (false);
    ASSERT_TRUE (waitForScript (*h.browser, "window.location.href === 'about:blank'"));
    // Its own blank page, by contrast, is its own load.
    EXPECT_TRUE (pumpUntil ([&] { return h.browser->finished.contains ("about:blank"); }, 5000)) << h.browser->finished.joinIntoString (", ");

    // Changed while hidden: nothing can be sent, and the reloaded page asks for it.
    h.processor.gain->setValueNotifyingHost (h.processor.gain->convertTo0to1 (250.0f));
    // Gives a message for the change the chance to be sent, wrongly, while the blank page is
    // showing.
    pumpFor (100);

    h.window.setVisible (true);
    // Counts from the first ready event, so this is met only by the page loading again.
    ASSERT_TRUE (h.waitUntilReady());
    // The new page starts with no values and asks for them, so it must end up with the 250 set
    // while it was away.
    EXPECT_TRUE (waitForScript (*h.browser, "fixture.Juce.getSliderState ('gain').getScaledValue() === 250"));
}

TEST (Visibility, KeptPageReceivesNothingWhileHidden)
{
    REQUIRE_DISPLAY();
    // The one difference from the test above is this option, which keeps the page alive while it
    // is hidden.
    Harness h ([] (web::WebBrowserComponent::Options o) { return o.withKeepPageLoadedWhenBrowserIsHidden(); });
    ASSERT_TRUE (h.waitUntilReady());
    h.js ("fixture.watchSlider ('gain'); window.kept = true");

    h.window.setVisible (false);
    // Set while hidden, and not to be delivered later either.
    h.processor.gain->setValueNotifyingHost (h.processor.gain->convertTo0to1 (300.0f));
    pumpFor (300);

    // The page still answers scripts, so it is alive, and the empty log means that the change was
    // held back and not that the page was gone.
    EXPECT_TRUE ((bool) h.js ("window.kept === true && fixture.sliderLog.gain.length === 0"));

    h.window.setVisible (true);
    // A fresh change after showing proves that delivery has resumed.
    h.processor.gain->setValueNotifyingHost (h.processor.gain->convertTo0to1 (400.0f));
    EXPECT_TRUE (waitForScript (*h.browser, "fixture.sliderLog.gain.includes (400)"));
    // The 400 has arrived by now, so a queued 300 sent ahead of it would already be in the log.
    EXPECT_FALSE ((bool) h.js ("fixture.sliderLog.gain.includes (300)"));
    // Still the first load: showing the window again did not reload the page.
    EXPECT_EQ (h.readyCount, 1);
}
