// The web-view helper process: WebKitGTK views inside GtkPlugs, each driven over a socket of its own.
//
// Started by the plug-in with its end of a socket pair on descriptor 3 (see Protocol.h) and
// optionally "--parent-pid <pid>", in one of two ways:
// - with "--parent <X window id>" (the XEmbed host window of the plug-in's component), descriptor 3
//   is the socket of one view, and the helper exits when that socket closes or breaks the protocol;
// - with "--views", descriptor 3 is a control socket over which the plug-in hands over one socket per
//   view (see wire::openView). Every editor of the host process then shares this process and its
//   web engine's network process; each view ends with its own socket, and the helper exits when the
//   control socket closes.
// Either way it exits when its parent process dies. It loads only what the plug-in serves through the "juce" URI scheme:
// every navigation elsewhere is refused and all network traffic is sent to a proxy that does not
// exist, so no remote content can arrive.

#include "NavigationPolicy.h"
#include "Protocol.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace wire = weblayer::wire;

/** One page: its socket, its plug and its web view. */
struct View
{
    std::uint32_t serial = 0;
    int fd = -1;
    guint source = 0;
    unsigned long parentWindow = 0;

    wire::FrameSplitter splitter;
    bool configured = false;
    bool nativeIntegration = false;
    std::string devOrigin, corsOrigin;

    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    bool blankLoadPending = false; // a spare taken before its about:blank had loaded: its events are its own

    std::uint32_t nextId = 1;
    std::map<std::uint32_t, WebKitURISchemeRequest*> pendingResources;
    std::map<std::uint32_t, WebKitPolicyDecision*> pendingDecisions;
};

struct Helper
{
    int fd = wire::helperSocketFd;
    bool sharedViews = false;       // "--views": fd is the control socket
    unsigned long parentWindow = 0; // "--parent": the one view's host window

    WebKitWebContext* context = nullptr; // shared by every view, and with it the network process
    WebKitWebView* spare = nullptr;      // the next view, its web process already started
    bool firstViewMade = false;
    std::uint32_t nextSerial = 1;
    std::map<std::uint32_t, std::unique_ptr<View>> views;
};

Helper helper;

void closeView (View& v);
gboolean prepareSpareView (gpointer);

View* findView (std::uint32_t serial)
{
    const auto it = helper.views.find (serial);
    return it != helper.views.end() ? it->second.get() : nullptr;
}

View* viewOf (WebKitWebView* webView)
{
    for (auto& entry : helper.views)
        if (entry.second->view == webView)
            return entry.second.get();

    return nullptr;
}

void send (View& v, const std::string& frame)
{
    if (! wire::sendAll (v.fd, frame))
        closeView (v);
}

void quit()
{
    // WebKit's own child processes notice that this process has gone and end themselves; a normal
    // teardown of the view can take far longer than the plug-in wants to wait.
    std::fflush (stderr);
    _exit (0);
}

//==============================================================================
// Closing a view. Its socket is closed at once; its widgets go at the next idle moment, so that a
// view that fails inside one of its own signal handlers is never destroyed under that handler.

gboolean destroyClosedViews (gpointer)
{
    std::vector<std::unique_ptr<View>> closed;

    for (auto it = helper.views.begin(); it != helper.views.end();)
    {
        if (it->second->fd < 0)
        {
            closed.push_back (std::move (it->second));
            it = helper.views.erase (it);
        }
        else
        {
            ++it;
        }
    }

    // Out of the table first: signals that the teardown raises find no view and do nothing.
    for (auto& v : closed)
    {
        for (auto& r : v->pendingResources)
        {
            auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "view closed");
            webkit_uri_scheme_request_finish_error (r.second, error);
            g_error_free (error);
            g_object_unref (r.second);
        }

        for (auto& d : v->pendingDecisions)
        {
            webkit_policy_decision_ignore (d.second);
            g_object_unref (d.second);
        }

        if (v->plug != nullptr)
            gtk_widget_destroy (v->plug);
    }

    return G_SOURCE_REMOVE;
}

void closeView (View& v)
{
    if (! helper.sharedViews)
        quit();

    if (v.fd < 0)
        return;

    if (v.source != 0)
        g_source_remove (v.source);

    ::close (v.fd);
    v.fd = -1;
    v.source = 0;
    g_idle_add (destroyClosedViews, nullptr);
}

//==============================================================================
// Resources through the "juce" scheme

void handleSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const auto* uri = webkit_uri_scheme_request_get_uri (request);
    auto* v = viewOf (webkit_uri_scheme_request_get_web_view (request));

    if (v == nullptr || v->fd < 0
        || std::string_view (uri).rfind (weblayer::policy::resourceRoot.substr (0, weblayer::policy::resourceRoot.size() - 1), 0) != 0)
    {
        auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }

    const auto* pathChars = webkit_uri_scheme_request_get_path (request);
    std::string path = pathChars != nullptr ? pathChars : "";

    if (path.empty())
        path = "/";

    const auto id = v->nextId++;
    v->pendingResources[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    send (*v, wire::Writer (wire::Type::resourceRequest).u32 (id).str (path).finish());
}

void finishResource (View& v, std::uint32_t id, bool found, std::string_view mime, std::string_view data)
{
    const auto it = v.pendingResources.find (id);

    if (it == v.pendingResources.end())
        return;

    auto* request = it->second;
    v.pendingResources.erase (it);

    auto* bytes = g_bytes_new (data.data(), data.size());
    auto* stream = g_memory_input_stream_new_from_bytes (bytes);
    g_bytes_unref (bytes);

    auto* response = webkit_uri_scheme_response_new (stream, found ? gint64 (data.size()) : 0);
    g_object_unref (stream);

    if (found)
    {
        webkit_uri_scheme_response_set_status (response, 200, "OK");

        if (! mime.empty())
            webkit_uri_scheme_response_set_content_type (response, std::string (mime).c_str());
    }
    else
    {
        webkit_uri_scheme_response_set_status (response, 404, "Not Found");
    }

    auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);

    if (found && ! mime.empty())
        soup_message_headers_replace (headers, "Content-Type", std::string (mime).c_str());

    if (! v.corsOrigin.empty())
        soup_message_headers_append (headers, "Access-Control-Allow-Origin", v.corsOrigin.c_str());

    webkit_uri_scheme_response_set_http_headers (response, headers); // takes ownership

    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (request);
}

//==============================================================================
// Page messages and navigation

void handleScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer serial)
{
    auto* v = findView (GPOINTER_TO_UINT (serial));

    if (v == nullptr || v->fd < 0)
        return;

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto* value = webkit_javascript_result_get_js_value (result);
    G_GNUC_END_IGNORE_DEPRECATIONS

    if (value == nullptr || ! jsc_value_is_string (value))
        return;

    auto* text = jsc_value_to_string (value);

    if (text == nullptr)
        return;

    const auto size = std::strlen (text);

    if (size <= wire::maxPageMessageBytes)
        send (*v, wire::Writer (wire::Type::pageMessage).str (std::string_view (text, size)).finish());

    g_free (text);
}

gboolean handleDecidePolicy (WebKitWebView* webView, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    auto* v = viewOf (webView);

    if (v == nullptr || v->fd < 0)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    {
        // Nothing is ever downloaded to disk.
        auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION (decision);

        if (! webkit_response_policy_decision_is_mime_type_supported (responseDecision))
            webkit_policy_decision_ignore (decision);
        else
            webkit_policy_decision_use (decision);

        return TRUE;
    }

    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const auto* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    const std::string url = uri != nullptr ? uri : "";

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        send (*v, wire::Writer (wire::Type::newWindowRequest).str (url).finish());
        return TRUE;
    }

    if (! weblayer::policy::isNavigationAllowed (url, v->devOrigin))
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    if (url == "about:blank")
    {
        webkit_policy_decision_use (decision);
        return TRUE;
    }

    // Allowed addresses still go past the plug-in, which may refuse them as well.
    const auto id = v->nextId++;
    v->pendingDecisions[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
    send (*v, wire::Writer (wire::Type::navigationRequest).u32 (id).str (url).finish());
    return TRUE;
}

void finishDecision (View& v, std::uint32_t id, bool allow)
{
    const auto it = v.pendingDecisions.find (id);

    if (it == v.pendingDecisions.end())
        return;

    if (allow)
        webkit_policy_decision_use (it->second);
    else
        webkit_policy_decision_ignore (it->second);

    g_object_unref (it->second);
    v.pendingDecisions.erase (it);
}

/** Events of the about:blank that a spare view was still loading when a view took it: not the
    view's own loads, and not told to the plug-in. */
bool isSpareBlankLoad (View& v, WebKitLoadEvent event, const char* uri)
{
    if (! v.blankLoadPending || uri == nullptr || std::strcmp (uri, "about:blank") != 0)
        return false;

    if (event == WEBKIT_LOAD_FINISHED)
        v.blankLoadPending = false;

    return true;
}

void handleLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    auto* v = viewOf (view);

    if (v != nullptr && isSpareBlankLoad (*v, event, webkit_web_view_get_uri (view)))
        return;

    if (v != nullptr && event == WEBKIT_LOAD_FINISHED)
    {
        const auto* uri = webkit_web_view_get_uri (view);
        send (*v, wire::Writer (wire::Type::pageFinished).str (uri != nullptr ? uri : "").finish());
        g_idle_add (prepareSpareView, nullptr);
    }
}

gboolean handleLoadFailed (WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
{
    auto* v = viewOf (view);

    if (v == nullptr || isSpareBlankLoad (*v, WEBKIT_LOAD_STARTED, uri))
        return FALSE;

    send (*v, wire::Writer (wire::Type::loadError).str (uri != nullptr ? uri : "").str (error != nullptr && error->message != nullptr ? error->message : "").finish());
    return FALSE;
}

GtkWidget* handleCreate (WebKitWebView* view, WebKitNavigationAction* action, gpointer)
{
    // No new windows: the plug-in is told of the attempt.
    auto* v = viewOf (view);

    if (v == nullptr)
        return nullptr;

    const auto* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    send (*v, wire::Writer (wire::Type::newWindowRequest).str (uri != nullptr ? uri : "").finish());
    return nullptr;
}

void handleClose (WebKitWebView* view, gpointer)
{
    if (auto* v = viewOf (view))
        send (*v, wire::Writer (wire::Type::windowCloseRequest).finish());
}

void handleWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer)
{
    auto* v = viewOf (view);

    if (v == nullptr)
        return;

    const auto* uri = webkit_web_view_get_uri (view);
    send (*v, wire::Writer (wire::Type::loadError).str (uri != nullptr ? uri : "").str ("web process terminated").finish());
}

gboolean handleContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
#ifdef NDEBUG
    return TRUE; // no "Inspect element" or "Back" in a plug-in window
#else
    return FALSE;
#endif
}

void handleDownloadStarted (WebKitWebContext*, WebKitDownload* download, gpointer)
{
    webkit_download_cancel (download);
}

//==============================================================================
void evaluationFinished (GObject* object, GAsyncResult* result, gpointer userData)
{
    const auto id = std::uint32_t (GPOINTER_TO_UINT (userData));
    GError* error = nullptr;
    auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (object), result, &error);

    auto status = wire::EvaluationStatus::ok;
    std::string text;

    if (value == nullptr)
    {
        status = (error != nullptr && error->domain == WEBKIT_JAVASCRIPT_ERROR
                  && error->code == WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED)
            ? wire::EvaluationStatus::javascriptException
            : wire::EvaluationStatus::unknown;

        if (error != nullptr && error->message != nullptr)
            text = error->message;
    }
    else if (! jsc_value_is_undefined (value))
    {
        if (auto* json = jsc_value_to_json (value, 0))
        {
            text = json;
            g_free (json);
        }
        else
        {
            status = wire::EvaluationStatus::unsupportedReturnType;
        }
    }

    if (error != nullptr)
        g_error_free (error);

    if (value != nullptr)
        g_object_unref (value);

    if (text.size() > wire::maxFrameBytes - 64)
    {
        status = wire::EvaluationStatus::unsupportedReturnType;
        text.clear();
    }

    if (auto* v = viewOf (WEBKIT_WEB_VIEW (object)))
        send (*v, wire::Writer (wire::Type::evaluateResult).u32 (id).u32 (std::uint32_t (status)).str (text).finish());
}

//==============================================================================
// The first script of every document: the page's channel to the plug-in.
constexpr const char* bridgeScript = R"js(window.__JUCE__ = {
  postMessage: function (message) {
    window.webkit.messageHandlers.__juce__.postMessage (String (message));
  }
};
)js";

/** Every request that would leave the machine goes to a proxy on a port where nothing listens;
    only the host of a development origin (development builds) is let past it. */
void setProxy (WebKitWebContext* context, const std::string& devOrigin)
{
    auto* dataManager = webkit_web_context_get_website_data_manager (context);

    {
        std::vector<const char*> ignore;
        std::string devHost;

        if (! devOrigin.empty())
        {
            const auto start = devOrigin.find ("://");
            devHost = devOrigin.substr (start + 3);

            if (const auto colon = devHost.rfind (':'); colon != std::string::npos && devHost.find (']') == std::string::npos)
                devHost.resize (colon);

            ignore.push_back (devHost.c_str());
        }

        ignore.push_back (nullptr);
        auto* proxy = webkit_network_proxy_settings_new ("http://127.0.0.1:9", ignore.data());
        webkit_website_data_manager_set_network_proxy_settings (dataManager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free (proxy);
    }
}

/** The web context of every view: nothing is stored on disk, and nothing reaches the network (see
    setProxy). One context for all views, so that they share one network process. */
WebKitWebContext* sharedContext()
{
    if (helper.context != nullptr)
        return helper.context;

    auto* context = webkit_web_context_new_ephemeral();
    setProxy (context, {});

    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (context, "juce", handleSchemeRequest, nullptr, nullptr);

    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, "juce");
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, "juce");

    g_signal_connect (context, "download-started", G_CALLBACK (handleDownloadStarted), nullptr);

    helper.context = context;
    return context;
}

/** A web view with every view's settings and no scripts yet, owned by the caller. */
WebKitWebView* newWebView (WebKitWebContext* context)
{
    auto* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically (settings, TRUE); // reported, then refused
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls (settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls (settings, FALSE);
    webkit_settings_set_enable_page_cache (settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras (settings, TRUE);
#endif

    auto* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                "web-context", context,
                                                "settings", settings,
                                                "user-content-manager", content,
                                                nullptr));
    g_object_ref_sink (view);
    g_object_unref (settings);
    g_object_unref (content);
    return view;
}

void spareLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED)
        g_object_set_data (G_OBJECT (view), "weblayer-blank-loaded", GINT_TO_POINTER (1));
}

/** A view made ahead of time: starting a web process is most of what a view waits for. The spare
    loads nothing but about:blank, has no scripts and no handlers of a view, and is in no window
    until a view takes it. */
void makeSpareView()
{
    if (helper.spare != nullptr)
        return;

    helper.spare = newWebView (sharedContext());
    g_signal_connect (helper.spare, "load-changed", G_CALLBACK (spareLoadChanged), nullptr);
    webkit_web_view_load_uri (helper.spare, "about:blank");
}

/** Once a view has shown its page, a shared helper makes the next one ahead. */
gboolean prepareSpareView (gpointer)
{
    if (helper.sharedViews && helper.context != nullptr)
        makeSpareView();

    return G_SOURCE_REMOVE;
}

void createView (View& v, std::uint32_t flags, std::string_view userAgent, std::vector<std::string>&& scripts)
{
    v.nativeIntegration = (flags & wire::nativeIntegration) != 0;

    auto* context = sharedContext();

    // The development origin let past the proxy (development builds only) is the first view's.
    if (! std::exchange (helper.firstViewMade, true) && ! v.devOrigin.empty())
        setProxy (context, v.devOrigin);

    auto* webView = std::exchange (helper.spare, nullptr);

    if (webView == nullptr)
        webView = newWebView (context);
    else
        v.blankLoadPending = g_object_get_data (G_OBJECT (webView), "weblayer-blank-loaded") == nullptr;

    auto* settings = webkit_web_view_get_settings (webView);

    if (! userAgent.empty())
        webkit_settings_set_user_agent (settings, std::string (userAgent).c_str());

    auto* content = webkit_web_view_get_user_content_manager (webView);

    if (v.nativeIntegration)
    {
        g_signal_connect (content, "script-message-received::__juce__", G_CALLBACK (handleScriptMessage), GUINT_TO_POINTER (v.serial));
        webkit_user_content_manager_register_script_message_handler (content, "__juce__");
        scripts.insert (scripts.begin(), bridgeScript);
    }

    for (const auto& source : scripts)
    {
        auto* script = webkit_user_script_new (source.c_str(),
                                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               nullptr, nullptr);
        webkit_user_content_manager_add_script (content, script);
        webkit_user_script_unref (script);
    }

    v.view = webView;

    g_signal_connect (v.view, "decide-policy", G_CALLBACK (handleDecidePolicy), nullptr);
    g_signal_connect (v.view, "load-changed", G_CALLBACK (handleLoadChanged), nullptr);
    g_signal_connect (v.view, "load-failed", G_CALLBACK (handleLoadFailed), nullptr);
    g_signal_connect (v.view, "create", G_CALLBACK (handleCreate), nullptr);
    g_signal_connect (v.view, "close", G_CALLBACK (handleClose), nullptr);
    g_signal_connect (v.view, "web-process-terminated", G_CALLBACK (handleWebProcessTerminated), nullptr);
    g_signal_connect (v.view, "context-menu", G_CALLBACK (handleContextMenu), nullptr);

    gtk_container_add (GTK_CONTAINER (v.plug), GTK_WIDGET (v.view));
    g_object_unref (webView); // the plug holds it now

    auto* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push (display);
    gtk_widget_show_all (v.plug);
    gdk_x11_display_error_trap_pop_ignored (display);

    const auto plugId = std::uint64_t (gtk_plug_get_id (GTK_PLUG (v.plug)));
    send (v, wire::Writer (wire::Type::ready).u64 (plugId).finish());
}

//==============================================================================
void handleFrame (View& v, const std::string& payload)
{
    wire::Reader r (payload);

    switch (r.type())
    {
        case wire::Type::configure:
        {
            const auto flags = r.u32();
            const auto userAgent = r.str();
            const auto devOrigin = r.str();
            const auto corsOrigin = r.str();
            const auto numScripts = r.u32();
            std::vector<std::string> scripts;

            for (std::uint32_t i = 0; i < numScripts && r.ok(); ++i)
                scripts.emplace_back (r.str());

            if (! r.complete() || v.configured)
                return;

            v.configured = true;
            v.devOrigin = devOrigin;
            v.corsOrigin = corsOrigin;
            createView (v, flags, userAgent, std::move (scripts));
            return;
        }

        case wire::Type::navigate:
        {
            const std::string url (r.str());
            const auto numHeaders = r.u32();
            std::vector<std::string> headers;

            for (std::uint32_t i = 0; i < numHeaders && r.ok(); ++i)
                headers.emplace_back (r.str());

            if (! r.complete() || v.view == nullptr)
                return;

            auto* request = webkit_uri_request_new (url.c_str());

            if (auto* requestHeaders = webkit_uri_request_get_http_headers (request))
            {
                for (const auto& header : headers)
                {
                    const auto colon = header.find (':');

                    if (colon != std::string::npos && colon > 0)
                    {
                        const auto name = header.substr (0, colon);
                        const auto value = header.substr (header.find_first_not_of (' ', colon + 1) == std::string::npos
                                                              ? header.size()
                                                              : header.find_first_not_of (' ', colon + 1));
                        soup_message_headers_replace (requestHeaders, name.c_str(), value.c_str());
                    }
                }
            }

            webkit_web_view_load_request (v.view, request);
            g_object_unref (request);
            return;
        }

        case wire::Type::evaluate:
        {
            const auto id = r.u32();
            const std::string script (r.str());

            if (! r.complete())
                return;

            if (v.view == nullptr)
            {
                if (id != 0)
                    send (v, wire::Writer (wire::Type::evaluateResult).u32 (id).u32 (std::uint32_t (wire::EvaluationStatus::unknown)).str ("no page").finish());
                return;
            }

            // Events to the page (many a second) want no answer: without a callback no result value
            // is built here for them. (The web process still sends its small completion message.)
            if (id == 0)
                webkit_web_view_evaluate_javascript (v.view, script.data(), gssize (script.size()),
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
            else
                webkit_web_view_evaluate_javascript (v.view, script.data(), gssize (script.size()),
                                                     nullptr, nullptr, nullptr, evaluationFinished, GUINT_TO_POINTER (id));
            return;
        }

        case wire::Type::resourceReply:
        {
            const auto id = r.u32();
            const auto status = r.u32();
            const auto mime = r.str();
            const auto data = r.str();

            if (r.complete())
                finishResource (v, id, status == 1, mime, data);

            return;
        }

        case wire::Type::navigationDecision:
        {
            const auto id = r.u32();
            const auto allow = r.u32();

            if (r.complete())
                finishDecision (v, id, allow != 0);

            return;
        }

        case wire::Type::command:
        {
            const auto command = wire::Command (r.u32());

            if (! r.complete() || v.view == nullptr)
                return;

            switch (command)
            {
                case wire::Command::stop: webkit_web_view_stop_loading (v.view); break;
                case wire::Command::goBack: webkit_web_view_go_back (v.view); break;
                case wire::Command::goForward: webkit_web_view_go_forward (v.view); break;
                case wire::Command::reload: webkit_web_view_reload (v.view); break;
            }

            return;
        }

        case wire::Type::quit:
            closeView (v);
            return;

        default:
            return; // unknown messages are ignored
    }
}

gboolean handleViewSocket (gint fd, GIOCondition condition, gpointer serial)
{
    auto* v = findView (GPOINTER_TO_UINT (serial));

    if (v == nullptr || v->fd != fd)
        return G_SOURCE_REMOVE;

    if ((condition & G_IO_IN) != 0)
    {
        char buffer[65536];

        for (;;)
        {
            // Reads do not wait; writes do (a large answer simply waits for the plug-in to read).
            const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

            if (n > 0)
            {
                v->splitter.append (buffer, std::size_t (n));
                continue;
            }

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;

            // End of stream or a broken socket: what has arrived is still handled, then the view ends.
            std::string payload;

            while (v->fd >= 0 && v->splitter.next (payload) == wire::FrameSplitter::Result::frame)
                handleFrame (*v, payload);

            v->source = 0; // removed by returning G_SOURCE_REMOVE
            closeView (*v);
            return G_SOURCE_REMOVE;
        }

        std::string payload;

        // A frame may close the view: the loop stops as soon as it has.
        while (v->fd >= 0)
        {
            const auto result = v->splitter.next (payload);

            if (result == wire::FrameSplitter::Result::violation)
            {
                v->source = 0;
                closeView (*v);
                return G_SOURCE_REMOVE;
            }

            if (result == wire::FrameSplitter::Result::needMore)
                break;

            handleFrame (*v, payload);
        }

        return v->fd >= 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    v->source = 0;
    closeView (*v);
    return G_SOURCE_REMOVE;
}

void plugDestroyed (GtkWidget*, gpointer serial)
{
    // The embedding window went away (or the view is being torn down, and is no longer listed).
    if (auto* v = findView (GPOINTER_TO_UINT (serial)))
    {
        v->plug = nullptr;
        closeView (*v);
    }
}

void openView (int fd, unsigned long parentWindow)
{
    auto view = std::make_unique<View>();
    auto& v = *view;
    v.serial = helper.nextSerial++;
    v.fd = fd;
    v.parentWindow = parentWindow;
    helper.views[v.serial] = std::move (view);

    // The window may already be gone (an editor closed while its view was on the way): the error
    // is X's and is caught here, and the plug then simply has no parent.
    auto* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push (display);
    v.plug = gtk_plug_new (Window (parentWindow));
    gdk_x11_display_error_trap_pop_ignored (display);

    g_signal_connect (v.plug, "destroy", G_CALLBACK (plugDestroyed), GUINT_TO_POINTER (v.serial));
    v.source = g_unix_fd_add (fd, GIOCondition (G_IO_IN | G_IO_HUP | G_IO_ERR), handleViewSocket, GUINT_TO_POINTER (v.serial));
}

/** The control socket of a shared helper: each message brings one view's socket. */
gboolean handleControlSocket (gint fd, GIOCondition condition, gpointer)
{
    if ((condition & G_IO_IN) == 0)
        quit();

    for (;;)
    {
        unsigned char data[wire::openViewBytes + 1];
        iovec io { data, sizeof (data) };
        alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int) * 4)];

        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof (control);

        const auto n = ::recvmsg (fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return G_SOURCE_CONTINUE;

        if (n <= 0)
            quit(); // the plug-in has closed the control socket: no view is wanted any more

        std::vector<int> received;

        for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
        {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;

            const auto count = (c->cmsg_len - CMSG_LEN (0)) / sizeof (int);

            for (std::size_t i = 0; i < count; ++i)
            {
                int passed = -1;
                std::memcpy (&passed, CMSG_DATA (c) + i * sizeof (int), sizeof (int));
                received.push_back (passed);
            }
        }

        // Exactly one socket and the window: anything else breaks the protocol.
        if (std::size_t (n) != wire::openViewBytes || received.size() != 1 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0)
            quit();

        openView (received[0], (unsigned long) wire::getU64 (data));
    }
}

/** Without a session bus (none named, none at its usual place) and without an accessibility bus
    named, no screen reader can reach this process: GTK's and the web engine's accessibility bridges
    would only spend their start looking for one (down to starting a bus of their own). They are
    left out then; with a bus they start as always. */
void leaveOutUnreachableAccessibility()
{
    const auto named = [] (const char* variable) {
        const auto* value = std::getenv (variable);
        return value != nullptr && *value != 0;
    };

    if (named ("NO_AT_BRIDGE") || named ("AT_SPI_BUS_ADDRESS") || named ("DBUS_SESSION_BUS_ADDRESS"))
        return;

    if (const auto* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
    {
        struct stat bus
        {};

        if (::stat ((std::string (runtime) + "/bus").c_str(), &bus) == 0 && S_ISSOCK (bus.st_mode))
            return;
    }

    setenv ("NO_AT_BRIDGE", "1", 1); // inherited by the web engine's processes
}

bool parseArgs (int argc, char** argv, long& parentPid)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (arg == "--views")
        {
            helper.sharedViews = true;
            continue;
        }

        if (i + 1 >= argc)
            return false;

        const std::string value = argv[++i];
        char* end = nullptr;
        const auto number = std::strtoull (value.c_str(), &end, 0);

        if (end == value.c_str() || *end != 0)
            return false;

        if (arg == "--parent")
            helper.parentWindow = (unsigned long) number;
        else if (arg == "--parent-pid")
            parentPid = long (number);
        else if (arg == "--fd")
            helper.fd = int (number);
        else
            return false;
    }

    return true;
}

} // namespace

int main (int argc, char** argv)
{
    long parentPid = 0;

    if (! parseArgs (argc, argv, parentPid))
    {
        std::fprintf (stderr, "usage: %s [--fd N] [--parent XID | --views] [--parent-pid PID]\n", argv[0]);
        return 64;
    }

    // End with the plug-in's process, also when it is killed.
    prctl (PR_SET_PDEATHSIG, SIGKILL);

    if (parentPid != 0 && long (getppid()) != parentPid)
        return 0;

    signal (SIGPIPE, SIG_IGN);

    // Keep whatever the libraries print away from anything the parent might read.
    if (const int devNull = open ("/dev/null", O_WRONLY | O_CLOEXEC); devNull >= 0)
    {
        dup2 (devNull, STDOUT_FILENO);
        close (devNull);
    }

    if (fcntl (helper.fd, F_GETFD) < 0)
        return 65;

    fcntl (helper.fd, F_SETFD, FD_CLOEXEC);

    leaveOutUnreachableAccessibility();
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (&argc, &argv))
        return 66;

    // The first view's web process starts now, while the plug-in still sets its view up: it is what
    // a view waits for longest.
    makeSpareView();

    if (helper.sharedViews)
        g_unix_fd_add (helper.fd, GIOCondition (G_IO_IN | G_IO_HUP | G_IO_ERR), handleControlSocket, nullptr);
    else
        openView (helper.fd, helper.parentWindow); // its end (or its plug's) ends the process

    gtk_main();
    quit();
}
