// A web view component with native integration: resource provider, native functions, events
// and initialisation data, with the class names, signatures and page protocol of JUCE 8's
// juce::WebBrowserComponent. On Linux the page runs in a helper process (see helper/).

#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace weblayer
{

/** Something that adds its own settings to an options object (relays use this). */
template <typename OptionsType>
class OptionsBuilder
{
public:
    virtual ~OptionsBuilder() = default;
    // Takes the options as they are and returns an extended copy; the object passed in is not
    // changed.
    virtual OptionsType buildOptions (const OptionsType& initialOptions) = 0;
};

// Declared early because the listener interface below needs only a pointer to it.
class WebBrowserComponent;

/** Told when a web view built with it is constructed and when it is destroyed. */
class WebViewLifetimeListener
{
public:
    virtual ~WebViewLifetimeListener() = default;
    // Called at the end of the WebBrowserComponent constructor. The parts of a derived class do
    // not exist yet, so virtual calls made from here reach the base versions.
    virtual void webViewConstructed (WebBrowserComponent*) = 0;
    // Called first in the destructor, while the backend still exists but the parts of a derived
    // class are already gone. The pointer must not be used after this call.
    virtual void webViewDestructed (WebBrowserComponent*) = 0;
};

//==============================================================================
class WebBrowserComponent : public juce::Component
{
public:
    using NativeFunctionArgs = juce::Array<juce::var>;
    using NativeFunctionCompletion = std::function<void (juce::var)>;
    using NativeFunction = std::function<void (const NativeFunctionArgs&, NativeFunctionCompletion)>;
    using NativeEventListener = std::function<void (juce::var)>;

    // What a resource provider returns for a path; an empty optional in its place tells the page
    // that there is no such resource.
    struct Resource
    {
        // Travels in a single frame, so data that comes too close to the frame limit is answered
        // as if it were missing.
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    using ResourceProvider = std::function<std::optional<Resource> (const juce::String&)>;

    //==============================================================================
    class Options
    {
    public:
        // Only ieBased makes a difference here: areOptionsSupported() turns it down and accepts
        // the other two.
        enum class Backend
        {
            defaultBackend,
            ieBased,
            webview2
        };

        /** WebView2 settings: kept so that code written for Windows compiles; unused elsewhere. */
        class WinWebView2
        {
        public:
            [[nodiscard]] WinWebView2 withDLLLocation (const juce::File& location) const { return with (&WinWebView2::dllLocation, location); }
            [[nodiscard]] WinWebView2 withUserDataFolder (const juce::File& folder) const { return with (&WinWebView2::userDataFolder, folder); }
            [[nodiscard]] WinWebView2 withStatusBarDisabled() const { return with (&WinWebView2::disableStatusBar, true); }
            [[nodiscard]] WinWebView2 withBuiltInErrorPageDisabled() const { return with (&WinWebView2::disableBuiltInErrorPage, true); }
            [[nodiscard]] WinWebView2 withBackgroundColour (const juce::Colour& colour) const { return with (&WinWebView2::backgroundColour, colour); }

            juce::File getDLLLocation() const { return dllLocation; }
            juce::File getUserDataFolder() const { return userDataFolder; }
            bool getIsStatusBarDisabled() const noexcept { return disableStatusBar; }
            bool getIsBuiltInErrorPageDisabled() const noexcept { return disableBuiltInErrorPage; }
            juce::Colour getBackgroundColour() const { return backgroundColour; }

        private:
            // The setters above share this: it copies the object, writes one field of the copy
            // through a pointer to member and returns it. The original stays as it was, so calls
            // can be chained but their result must be used.
            template <typename Member, typename Value>
            WinWebView2 with (Member member, const Value& value) const
            {
                auto copy = *this;
                copy.*member = value;
                return copy;
            }

            juce::File dllLocation, userDataFolder;
            bool disableStatusBar = false, disableBuiltInErrorPage = false;
            juce::Colour backgroundColour;
        };

        // Like the other with... methods, this returns a changed copy and leaves the original
        // alone. Options with a single value are replaced by a later call, while functions,
        // listeners, scripts and data add up.
        [[nodiscard]] Options withBackend (Backend b) const
        {
            auto o = *this;
            o.backend = b;
            return o;
        }
        // Turns off the swap to a blank page in checkWindowAssociation(), so the page goes on
        // running while hidden. No method here switches it back.
        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const
        {
            auto o = *this;
            o.keepPageLoaded = true;
            return o;
        }
        [[nodiscard]] Options withUserAgent (juce::String ua) const
        {
            auto o = *this;
            o.userAgent = std::move (ua);
            return o;
        }
        [[nodiscard]] Options withWinWebView2Options (const WinWebView2& w) const
        {
            auto o = *this;
            o.winWebView2 = w;
            return o;
        }
        // Needed for native functions and event listeners to be called at all: without it the
        // component leaves its lookup tables empty.
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const
        {
            auto o = *this;
            o.enableNativeIntegration = enabled;
            return o;
        }

        /** Pages served from 'allowedOrigin' (a development server) may also read these resources. */
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider,
                                                    std::optional<juce::String> allowedOriginIn = std::nullopt) const
        {
            // Provider and origin are set as a pair, so a second call without an origin also
            // clears the one given before.
            auto o = *this;
            o.resourceProvider = std::move (provider);
            o.allowedOrigin = std::move (allowedOriginIn);
            return o;
        }

        // A repeated name is kept in this list, but the component's table is filled in order and
        // so ends up with the last function.
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction callback) const
        {
            auto o = *this;
            o.nativeFunctions.emplace_back (name, std::move (callback));
            return o;
        }

        // Several listeners may share an event id; they run in the order in which they were added.
        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const
        {
            auto o = *this;
            o.eventListeners.emplace_back (eventId, std::move (listener));
            return o;
        }

        [[nodiscard]] Options withUserScript (juce::StringRef script) const
        {
            auto o = *this;
            o.userScripts.add (script);
            return o;
        }

        // The name is copied into a String, so the text passed in need not outlive the call.
        [[nodiscard]] Options withInitialisationData (juce::StringRef name, const juce::var& value) const
        {
            auto o = *this;
            o.initialisationData.emplace_back (juce::String (name), value);
            return o;
        }

        // The listener is not owned and must outlive every component built with these options,
        // since the destructor calls it too. Null entries are skipped.
        [[nodiscard]] Options withWebViewLifetimeListener (WebViewLifetimeListener* listener) const
        {
            auto o = *this;
            o.lifetimeListeners.push_back (listener);
            return o;
        }

        // Builders can be chained: the second one receives what the first one returned, including
        // its additions.
        [[nodiscard]] Options withOptionsFrom (OptionsBuilder<Options>& builder) const
        {
            return builder.buildOptions (*this);
        }

        //==============================================================================
        Backend getBackend() const noexcept { return backend; }
        const WinWebView2& getWinWebView2BackendOptions() const noexcept { return winWebView2; }
        bool keepsPageLoadedWhenBrowserIsHidden() const noexcept { return keepPageLoaded; }
        juce::String getUserAgent() const { return userAgent; }
        bool getNativeIntegrationsEnabled() const noexcept { return enableNativeIntegration; }
        // The list getters return references into this object, which are valid only as long as it
        // lives and is not assigned to.
        const auto& getNativeFunctions() const noexcept { return nativeFunctions; }
        const auto& getEventListeners() const noexcept { return eventListeners; }
        const juce::StringArray& getUserScripts() const noexcept { return userScripts; }
        const auto& getInitialisationData() const noexcept { return initialisationData; }
        const auto& getWebViewLifetimeListeners() const noexcept { return lifetimeListeners; }
        // Returns a copy, which lets the backend run the provider even if that call destroys the
        // component.
        ResourceProvider getResourceProvider() const { return resourceProvider; }
        const std::optional<juce::String>& getAllowedOrigin() const noexcept { return allowedOrigin; }

    private:
        Backend backend = Backend::defaultBackend;
        WinWebView2 winWebView2;
        bool keepPageLoaded = false;
        bool enableNativeIntegration = false;
        juce::String userAgent;
        juce::StringArray userScripts;
        // A vector of pairs and not a map, so that the order of registration and repeated names
        // are kept.
        std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
        std::vector<std::pair<juce::String, juce::var>> initialisationData;
        // Plain pointers without ownership; copying the options copies the pointers, so the same
        // listeners hear of each component built from them.
        std::vector<WebViewLifetimeListener*> lifetimeListeners;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
    };

    //==============================================================================
    class EvaluationResult
    {
    public:
        struct Error
        {
            enum class Type
            {
                unknown,
                javascriptException,
                unsupportedReturnType
            };

            // Starts as unknown, because empty braces give the enum its zero value; unknown must
            // therefore remain the first entry.
            Type type {};
            juce::String message;
        };

        EvaluationResult (const juce::var& result) : value (result) {}
        EvaluationResult (const Error& error) : value (error) {}

        // Null when the evaluation failed. A script without a value still gives a non-null
        // pointer, to a void var, so test the pointer and not the var to detect errors. It points
        // into this object and must not outlive it.
        const juce::var* getResult() const noexcept { return std::get_if<juce::var> (&value); }
        const Error* getError() const noexcept { return std::get_if<Error> (&value); }

    private:
        // Holds either the result or the error, so when one getter finds its type the other
        // returns null.
        std::variant<juce::var, Error> value;
    };

    using EvaluationCallback = std::function<void (EvaluationResult)>;

    //==============================================================================
    WebBrowserComponent();
    // Copies the options, so later changes to the caller's object have no effect on this view.
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    /** The address under which the resource provider serves its files. */
    static juce::String getResourceProviderRoot() { return "juce://juce.backend/"; }

    /** Navigation is limited to the resource root (see helper/NavigationPolicy.h). */
    void goToURL (const juce::String& url,
                  const juce::StringArray* headers = nullptr,
                  const juce::MemoryBlock* postData = nullptr);

    void stop();
    void goBack();
    void goForward();
    void refresh();

    /** Nothing is stored on disk, so there are no cookies to clear. */
    void clearCookies() {}

    // The address last passed to goToURL(). Links, goBack() and the blank page shown while hidden
    // do not change it.
    juce::String getLastRequestedURL() const { return lastURL; }

    // Must be called on the message thread. Without a callback the script runs and its result is
    // not asked for; with one, a view that is not running reports an error through it after this
    // call has returned.
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = nullptr);

    /** Sends an event to the page's backend object; does nothing while the component is not showing. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    static bool areOptionsSupported (const Options& options) { return options.getBackend() != Options::Backend::ieBased; }

    //==============================================================================
    /** Called before the page navigates to an address the view allows; return false to stop it. */
    virtual bool pageAboutToLoad (const juce::String& newURL);
    // This and the handlers around it are called while a frame from the helper is being processed.
    // The backend touches nothing of its own afterwards without checking, so an override may
    // destroy the component.
    virtual void pageFinishedLoading (const juce::String& url);
    virtual void windowCloseRequest();
    // Only a notification: no window is opened unless an override does so.
    virtual void newWindowAttemptingToLoad (const juce::String& newURL);
    // The backend ignores the returned value.
    virtual bool pageLoadHadNetworkError (const juce::String& errorInfo);

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void focusGained (FocusChangeType) override;

private:
    // Not the enum Options::Backend. It is defined in the source file, which keeps the X11 and
    // helper details out of this header; the destructor has to be defined there too, because
    // unique_ptr needs the complete type to delete it.
    class Backend;

    void checkWindowAssociation();
    void navigate (const juce::String& url, const juce::StringArray& headers);
    void handlePageMessage (const char* utf8, size_t size);
    void handleNativeFunctionCall (const juce::var& payload);

    // Declared ahead of the backend, whose constructor reads it and which goes on using it for
    // each resource request.
    Options options;
    std::map<juce::String, std::vector<NativeEventListener>> listenersByEvent;
    std::map<juce::String, NativeFunction> nativeFunctionsByName;
    std::unique_ptr<Backend> backend;

    // Empty until the first goToURL(), in which case hiding and showing load nothing.
    juce::String lastURL;
    juce::StringArray lastHeaders;
    // True from the moment hiding swaps in the blank page until the component is shown again or
    // goToURL() is called; events to the page are held off meanwhile.
    bool blankPageShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};

} // namespace weblayer
