/*
 * Shows a web page that runs in a separate helper process and relays traffic between that page and
 * the owning component. Calls such as goToURL() become frames written to a socket, while frames
 * coming back are decoded in handleFrame() and turned into virtual calls, resource lookups,
 * evaluation callbacks or page events. Page events reach listeners by name, and native function
 * calls travel the same route as one reserved event. The nested backend can end up without a
 * window or connection, so its methods check for both. Handlers may destroy the component, so code
 * that goes on after them first checks a SafePointer.
 */
#include "WebBrowserComponent.h"

#include "detail/HelperProcess.h"
#include "detail/XDisplay.h"
#include "detail/PageProtocol.h"
#include "helper/Protocol.h"

#include <unistd.h>

namespace weblayer
{
namespace
{
    /** What the page is told of the options' native side (PageProtocol.h). */
    detail::PageIntegration describePage (const WebBrowserComponent::Options& options)
    {
        // Only the names of functions and events go to the page side; the callables stay in this
        // process and are looked up by name when a message arrives.
        detail::PageIntegration page;
        page.nativeIntegration = options.getNativeIntegrationsEnabled();

        for (const auto& f : options.getNativeFunctions())
            page.functionNames.add (f.first.toString());

        page.initialisationData = options.getInitialisationData();

        for (const auto& l : options.getEventListeners())
            page.listenedEventIds.add (l.first.toString());

        page.userScripts = options.getUserScripts();
        return page;
    }
} // namespace

//==============================================================================
/** The Linux backend: the page lives in a helper process whose GtkPlug is embedded here. */
class WebBrowserComponent::Backend
{
public:
    // Each early return leaves the later members null, which is the blank state the other methods
    // check for. The owner's options must already be filled in, because they are read here.
    explicit Backend (WebBrowserComponent& ownerIn) : owner (ownerIn)
    {
        // Without a display there is nothing to embed into (and JUCE's XEmbed code needs one):
        // the component then stays blank.
        if (! detail::connectToDisplay())
            return;

        // Every view of this process shares one helper (and its web engine's network process).
        // Started first: it takes longest, and the first look at the displays below can take tens
        // of milliseconds of its own (JUCE asks the desktop for its scale).
        helperProcess = detail::SharedHelper::acquire (detail::getHelperExecutable());

        // With no display listed, the helper reference is given back and no embed component is
        // made.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            helperProcess.reset();
            return;
        }

        // The embedded window may take keyboard focus but may not resize this component: sizes go
        // from the owner to the client, never back.
        embed = std::make_unique<juce::XEmbedComponent> (true, false);
        owner.addAndMakeVisible (*embed);
        resized();

        if (helperProcess == nullptr)
            return;

        // The helper embeds its window into ours as soon as it hears of it: ours must exist on the
        // X server by then (Xlib queues the request that creates it; a helper of its own took long
        // enough to start that the queue had long been sent, a running one does not).
        detail::syncDisplay();

        // The helper gets the X window to embed into and hands back this view's own socket; a
        // negative number means that the view could not be opened.
        const auto socket = helperProcess->openView (static_cast<unsigned long> (embed->getHostWindowID()));

        if (socket < 0)
        {
            helperProcess.reset();
            return;
        }

        // Both callbacks capture this, so the connection has to go before the rest of the backend;
        // the destructor resets it explicitly for that reason.
        connection = std::make_unique<detail::HelperConnection> (
            socket,
            [this] (std::string payload) { handleFrame (payload); },
            [this] (bool violation) { handleClosed (violation); });

        const auto& ownerOptions = owner.options;
        const auto scripts = detail::getDocumentStartScripts (describePage (ownerOptions), "linux");

        // A development server may be navigated to only in development builds.
#if JUCE_DEBUG
        const auto devOrigin = ownerOptions.getAllowedOrigin().value_or (juce::String());
#else
        // Empty in release builds, although the allowed origin is still sent as a field of its own
        // below.
        const juce::String devOrigin;
#endif

        // The fields have no names, so their order is the contract with the helper: flags, user
        // agent, development origin, allowed origin, script count, scripts. With two scripts the
        // frame ends in 2 followed by two strings. It is sent during construction and so precedes
        // any navigation.
        wire::Writer configure (wire::Type::configure);
        configure.u32 (ownerOptions.getNativeIntegrationsEnabled() ? wire::nativeIntegration : 0u)
            .str (ownerOptions.getUserAgent().toStdString())
            .str (devOrigin.toStdString())
            .str (ownerOptions.getAllowedOrigin().value_or (juce::String()).toStdString())
            .u32 (std::uint32_t (scripts.size()));

        for (const auto& s : scripts)
            configure.str (s.toStdString());

        connection->send (configure.finish());
    }

    // The order matters: say quit while the socket is still open, close it so that no callback can
    // reach this object, release the helper, then answer whoever still waits for a result.
    ~Backend()
    {
        if (connection != nullptr)
        {
            connection->send (wire::Writer (wire::Type::quit).finish());
            connection.reset();
        }

        helperProcess.reset(); // the last view ends the helper
        // The error callbacks are posted, not run here, and hold nothing of this object, so they
        // can run after it is gone.
        failPendingEvaluations();

        if (embed != nullptr)
            owner.removeChildComponent (embed.get());
    }

    // Writes the header count ahead of the headers so that the reader knows how many strings
    // follow. Without a connection the request is dropped silently.
    void navigate (const juce::String& url, const juce::StringArray& headers)
    {
        wire::Writer w (wire::Type::navigate);
        w.str (url.toStdString()).u32 (std::uint32_t (headers.size()));

        for (const auto& h : headers)
            w.str (h.toStdString());

        send (w.finish());
    }

    void command (wire::Command c)
    {
        send (wire::Writer (wire::Type::command).u32 (std::uint32_t (c)).finish());
    }

    // Sends a script and, if there is a callback, files it under a fresh id that the reply will
    // carry. Failures are reported through the callback, later, and not by a return value.
    void evaluate (const juce::String& script, EvaluationCallback callback)
    {
        // Zero means that nobody waits for the result, so it is never given to a stored callback.
        std::uint32_t id = 0;

        if (callback != nullptr)
        {
            if (connection == nullptr || ! connection->isOpen())
            {
                failLater (std::move (callback));
                return;
            }

            // Ids run 1, 2, 3 and so on. After 4294967295 the counter wraps to 0 and is moved on
            // to 1, which keeps 0 reserved.
            id = nextEvaluationId++;

            if (nextEvaluationId == 0)
                nextEvaluationId = 1;

            // Filed before the frame is sent, so that a reply always finds its entry.
            pendingEvaluations[id] = std::move (callback);
        }

        // If sending fails, the entry is taken out again, so that a later failPendingEvaluations()
        // does not answer the same callback twice. A script without a callback fails silently.
        if (! send (wire::Writer (wire::Type::evaluate).u32 (id).str (script.toStdString()).finish()) && id != 0)
        {
            auto cb = std::move (pendingEvaluations[id]);
            pendingEvaluations.erase (id);
            failLater (std::move (cb));
        }
    }

    /** Under load the helper's plug window sometimes stays at GTK's default 200 x 200: it sizes
        itself around the moment XEmbedComponent takes it over, and no later resize comes. Once the
        helper is up, and after each page load, the window is given the component's size again. */
    void refitEmbeddedWindow()
    {
        if (embed != nullptr)
            embed->updateEmbeddedBounds();
    }

    // An owner of 0 x 300 gives a client of 1 x 300.
    void resized()
    {
        // X refuses windows of zero size; an empty component keeps a one-pixel client.
        if (embed != nullptr)
            embed->setBounds (owner.getLocalBounds().withSizeKeepingCentre (juce::jmax (1, owner.getWidth()),
                                                                            juce::jmax (1, owner.getHeight())));
    }

    void grabFocus()
    {
        if (embed != nullptr)
            embed->grabKeyboardFocus();
    }

private:
    // False covers both a missing connection and one that did not accept the frame.
    bool send (const std::string& frame)
    {
        return connection != nullptr && connection->send (frame);
    }

    // Posting the error means that evaluate() returns before its callback runs, so callers need
    // not expect to be re-entered. The callback must not be empty, as it is called unchecked.
    void failLater (EvaluationCallback callback)
    {
        juce::MessageManager::callAsync ([cb = std::move (callback)] {
            cb (EvaluationResult (EvaluationResult::Error { EvaluationResult::Error::Type::unknown, "the web view is not running" }));
        });
    }

    void failPendingEvaluations()
    {
        // The map is emptied before anything is posted, so a second call finds nothing and no
        // callback is failed twice. A moved-from map has no guaranteed content, hence the clear().
        auto pending = std::move (pendingEvaluations);
        pendingEvaluations.clear();

        for (auto& p : pending)
            failLater (std::move (p.second));
    }

    // The helper is shared, so killing it ends the other views of this process too. The connection
    // object stays in place, which is why evaluate() asks isOpen() and does not only test for
    // null.
    void handleClosed (bool protocolViolation)
    {
        // The view's socket closed (the helper ended, or closed this view) and the area stays
        // blank. A helper that broke the protocol is not trusted with any view.
        if (protocolViolation && helperProcess != nullptr)
            helperProcess->kill();

        failPendingEvaluations();
    }

    // Decodes one frame. Fields must be read in the order in which they were written, and
    // complete() is checked before their values are used, so a truncated frame has no effect
    // beyond a refit of the window.
    void handleFrame (const std::string& payload)
    {
        wire::Reader r (payload);
        // Lives on the stack, so it can still be read after a handler has destroyed the owner and
        // this backend with it.
        juce::Component::SafePointer<WebBrowserComponent> safeOwner (&owner);

        switch (r.type())
        {
            // The number in this frame is read but not used; what counts is that the helper is now
            // up and its window can be sized.
            case wire::Type::ready:
                r.u64();
                refitEmbeddedWindow();
                return;

            case wire::Type::pageMessage:
            {
                const auto text = r.str();

                if (r.complete())
                    owner.handlePageMessage (text.data(), text.size());

                return;
            }

            // The id is echoed in the reply so that the helper can match it to its request.
            case wire::Type::resourceRequest:
            {
                const auto id = r.u32();
                const auto path = r.str();

                if (! r.complete())
                    return;

                std::optional<Resource> resource;

                // The provider is a copy, so it stays alive while it runs even if it destroys the
                // component that held the options.
                if (auto provider = owner.options.getResourceProvider())
                    resource = provider (juce::String::fromUTF8 (path.data(), (int) path.size()));

                if (safeOwner == nullptr)
                    return;

                wire::Writer reply (wire::Type::resourceReply);
                reply.u32 (id);

                // The 4096 bytes held back leave space in the frame for the id, status and MIME
                // type. Data at or above the limit is answered like a missing resource, with
                // status 0 and empty fields, so the request still gets a reply.
                if (resource.has_value() && resource->data.size() < wire::maxFrameBytes - 4096)
                    reply.u32 (1).str (resource->mimeType.toStdString()).bytes (resource->data.data(), resource->data.size());
                else
                    reply.u32 (0).str ({}).str ({});

                send (reply.finish());
                return;
            }

            case wire::Type::evaluateResult:
            {
                const auto id = r.u32();
                const auto status = wire::EvaluationStatus (r.u32());
                const auto text = r.str();

                if (! r.complete())
                    return;

                // An id that is not on file, such as one already answered, is ignored.
                const auto it = pendingEvaluations.find (id);

                if (it == pendingEvaluations.end())
                    return;

                // Taken out of the map before it runs: the callback may start another evaluation
                // or destroy the component, and nothing here is touched after it.
                auto callback = std::move (it->second);
                pendingEvaluations.erase (it);

                const auto message = juce::String::fromUTF8 (text.data(), (int) text.size());

                if (status == wire::EvaluationStatus::ok)
                {
                    // An empty text gives a void var; otherwise the text is JSON, so 42 arrives as
                    // a number and "42" in quotes as a string.
                    callback (EvaluationResult (message.isEmpty() ? juce::var() : juce::JSON::fromString (message)));
                    return;
                }

                using ErrorType = EvaluationResult::Error::Type;
                // The status is cast without a range check, so any number not named here ends up
                // as unknown.
                const auto type = status == wire::EvaluationStatus::javascriptException ? ErrorType::javascriptException
                    : status == wire::EvaluationStatus::unsupportedReturnType           ? ErrorType::unsupportedReturnType
                                                                                        : ErrorType::unknown;
                callback (EvaluationResult (EvaluationResult::Error { type, message }));
                return;
            }

            case wire::Type::navigationRequest:
            {
                const auto id = r.u32();
                const auto url = r.str();

                if (! r.complete())
                    return;

                const auto allow = owner.pageAboutToLoad (juce::String::fromUTF8 (url.data(), (int) url.size()));

                // The decision is sent as 1 or 0 under the request's id, unless the handler has
                // destroyed the component and thereby this backend.
                if (safeOwner != nullptr)
                    send (wire::Writer (wire::Type::navigationDecision).u32 (id).u32 (allow ? 1u : 0u).finish());

                return;
            }

            case wire::Type::pageFinished:
            {
                const auto url = r.str();

                // Done before the handler is called, since that may destroy this object.
                refitEmbeddedWindow();

                if (r.complete())
                    owner.pageFinishedLoading (juce::String::fromUTF8 (url.data(), (int) url.size()));

                return;
            }

            case wire::Type::loadError:
            {
                // The first string is not used but must be read to get to the message behind it.
                r.str();
                const auto message = r.str();

                if (r.complete())
                    owner.pageLoadHadNetworkError (juce::String::fromUTF8 (message.data(), (int) message.size()));

                return;
            }

            case wire::Type::newWindowRequest:
            {
                const auto url = r.str();

                if (r.complete())
                    owner.newWindowAttemptingToLoad (juce::String::fromUTF8 (url.data(), (int) url.size()));

                return;
            }

            case wire::Type::windowCloseRequest:
                owner.windowCloseRequest();
                return;

            default:
                return;
        }
    }

    WebBrowserComponent& owner;
    std::unique_ptr<juce::XEmbedComponent> embed;
    std::shared_ptr<detail::SharedHelper> helperProcess;
    std::unique_ptr<detail::HelperConnection> connection;
    // Holds only non-empty callbacks, each until its reply, a failed send or the end of the
    // connection.
    std::map<std::uint32_t, EvaluationCallback> pendingEvaluations;
    std::uint32_t nextEvaluationId = 1;
};

//==============================================================================
WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options {}) {}

// The lookup tables are filled before the backend exists, because page messages are dispatched
// through them. With native integration off they stay empty and page messages find no listener.
WebBrowserComponent::WebBrowserComponent (const Options& optionsIn)
    : options (optionsIn)
{
    JUCE_ASSERT_MESSAGE_THREAD
    setOpaque (true);

    if (options.getNativeIntegrationsEnabled())
    {
        for (const auto& l : options.getEventListeners())
            listenersByEvent[l.first.toString()].push_back (l.second);

        // A name registered twice keeps the later function, whereas listeners for the same event
        // all stay, in the order they were added.
        for (const auto& f : options.getNativeFunctions())
            nativeFunctionsByName[f.first.toString()] = f.second;

        // The page calls native functions by sending this event, so such calls take the same path
        // as ordinary events.
        listenersByEvent["__juce__invoke"].push_back ([this] (const juce::var& payload) { handleNativeFunctionCall (payload); });
    }

    backend = std::make_unique<Backend> (*this);

    // Told last, when the backend is in place and the component can be used.
    for (auto* l : options.getWebViewLifetimeListeners())
        if (l != nullptr)
            l->webViewConstructed (this);
}

WebBrowserComponent::~WebBrowserComponent()
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (auto* l : options.getWebViewLifetimeListeners())
        if (l != nullptr)
            l->webViewDestructed (this);

    // Ended explicitly while the owner is still whole, as the backend removes its child component
    // from it.
    backend.reset();
}

void WebBrowserComponent::goToURL (const juce::String& url, const juce::StringArray* headers, const juce::MemoryBlock*)
{
    // Request bodies are not sent: the only allowed targets are the resource provider (which
    // answers by path) and, in development builds, a local page server.
    lastURL = url;
    // Kept along with the address so that a reload after hiding sends the same headers.
    lastHeaders = headers != nullptr ? *headers : juce::StringArray();
    blankPageShown = false;
    navigate (lastURL, lastHeaders);
}

// Leaves lastURL alone, so that the blank page never replaces the address to return to.
void WebBrowserComponent::navigate (const juce::String& url, const juce::StringArray& headers)
{
    backend->navigate (url, headers);
}

void WebBrowserComponent::stop() { backend->command (wire::Command::stop); }
void WebBrowserComponent::goBack() { backend->command (wire::Command::goBack); }
void WebBrowserComponent::goForward() { backend->command (wire::Command::goForward); }
void WebBrowserComponent::refresh() { backend->command (wire::Command::reload); }

void WebBrowserComponent::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    backend->evaluate (script, std::move (callback));
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! isShowing() || blankPageShown)
        return;

    backend->evaluate (detail::getEmitScript (eventId, object), nullptr);
}

bool WebBrowserComponent::pageAboutToLoad (const juce::String&) { return true; }
void WebBrowserComponent::pageFinishedLoading (const juce::String&) {}
void WebBrowserComponent::windowCloseRequest() {}
void WebBrowserComponent::newWindowAttemptingToLoad (const juce::String&) {}
bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&) { return true; }

void WebBrowserComponent::paint (juce::Graphics& g)
{
    // The component is declared opaque, so it has to fill its whole area itself, also when there
    // is no embedded window.
    g.fillAll (juce::Colours::white);
}

void WebBrowserComponent::resized()
{
    backend->resized();
}

void WebBrowserComponent::visibilityChanged() { checkWindowAssociation(); }
void WebBrowserComponent::parentHierarchyChanged() { checkWindowAssociation(); }

void WebBrowserComponent::focusGained (FocusChangeType)
{
    backend->grabFocus();
}

// After goToURL (A), hiding loads about:blank and sets the flag, and showing clears it and loads A
// again. The flag makes repeated notifications harmless; with no address requested yet there is
// nothing to swap.
void WebBrowserComponent::checkWindowAssociation()
{
    if (backend == nullptr || options.keepsPageLoadedWhenBrowserIsHidden())
        return;

    // While hidden, the page is swapped for a blank one (so that it stops running), and the last
    // address is loaded again when the component is shown.
    if (isShowing())
    {
        if (blankPageShown)
        {
            blankPageShown = false;
            navigate (lastURL, lastHeaders);
        }
    }
    else if (! blankPageShown && lastURL.isNotEmpty())
    {
        blankPageShown = true;
        navigate ("about:blank", {});
    }
}

//==============================================================================
void WebBrowserComponent::handlePageMessage (const char* utf8, size_t size)
{
    auto event = detail::parsePageMessage (utf8, size);

    if (! event.has_value())
        return;

    const auto it = listenersByEvent.find (event->eventId);

    if (it == listenersByEvent.end())
        return;

    // A listener may destroy this component (closing an editor, say).
    const auto listeners = it->second;
    // The list above is a copy, so the function being run survives even if the map it came from is
    // destroyed. Once self is null the remaining listeners are skipped.
    juce::Component::SafePointer<WebBrowserComponent> self (this);

    for (const auto& l : listeners)
    {
        l (event->payload);

        if (self == nullptr)
            return;
    }
}

void WebBrowserComponent::handleNativeFunctionCall (const juce::var& payload)
{
    auto call = detail::parseFunctionCall (payload);

    if (! call.has_value())
        return;

    const auto it = nativeFunctionsByName.find (call->name);

    if (it == nativeFunctionsByName.end())
        return;

    // Copied out of the map because the function may destroy this component while it is running.
    const auto function = it->second;
    juce::Component::SafePointer<WebBrowserComponent> self (this);
    const auto resultId = call->resultId;

    // The completion may be called long after this method has returned and from another thread. It
    // therefore carries its own copies and looks at self only inside complete, which runs on the
    // message thread.
    function (call->params, [self, resultId] (juce::var result) {
        auto complete = [self, resultId, result] {
            if (self == nullptr)
                return;

            auto object = std::make_unique<juce::DynamicObject>();
            object->setProperty ("promiseId", resultId);
            object->setProperty ("result", result);
            // The promise id tells the page which call is answered. The var takes over the
            // released object by reference counting. Being an ordinary event, the answer is
            // dropped while the component is not showing.
            self->emitEventIfBrowserIsVisible ("__juce__complete", juce::var (object.release()));
        };

        if (juce::MessageManager::existsAndIsCurrentThread())
            complete();
        else
            juce::MessageManager::callAsync (std::move (complete));
    });
}

} // namespace weblayer
