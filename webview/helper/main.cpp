// The web-view helper process: one WebKitGTK view inside a GtkPlug, driven over a socket.
//
// Started by the plug-in with its end of a socket pair on descriptor 3 (see Protocol.h), and
// optionally "--parent <X window id>" (the XEmbed host window of the plug-in's component) and
// "--parent-pid <pid>". It exits when the socket closes, when a frame breaks the protocol, and when
// its parent process dies. It loads only what the plug-in serves through the "juce" URI scheme:
// every navigation elsewhere is refused and all network traffic is sent to a proxy that does not
// exist, so no remote content can arrive.

#include "NavigationPolicy.h"
#include "Protocol.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
namespace wire = weblayer::wire;

struct Helper
{
    int fd = wire::helperSocketFd;
    unsigned long parentWindow = 0;

    wire::FrameSplitter splitter;
    bool configured = false;
    bool nativeIntegration = false;
    std::string devOrigin, corsOrigin;

    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;

    std::uint32_t nextId = 1;
    std::map<std::uint32_t, WebKitURISchemeRequest*> pendingResources;
    std::map<std::uint32_t, WebKitPolicyDecision*> pendingDecisions;
};

Helper helper;

void send (const std::string& frame)
{
    if (! wire::sendAll (helper.fd, frame))
        gtk_main_quit();
}

void quit()
{
    // WebKit's own child processes notice that this process has gone and end themselves; a normal
    // teardown of the view can take far longer than the plug-in wants to wait.
    std::fflush (stderr);
    _exit (0);
}

//==============================================================================
// Resources through the "juce" scheme

void handleSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const auto* uri = webkit_uri_scheme_request_get_uri (request);

    if (std::string_view (uri).rfind (weblayer::policy::resourceRoot.substr (0, weblayer::policy::resourceRoot.size() - 1), 0) != 0)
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

    const auto id = helper.nextId++;
    helper.pendingResources[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    send (wire::Writer (wire::Type::resourceRequest).u32 (id).str (path).finish());
}

void finishResource (std::uint32_t id, bool found, std::string_view mime, std::string_view data)
{
    const auto it = helper.pendingResources.find (id);

    if (it == helper.pendingResources.end())
        return;

    auto* request = it->second;
    helper.pendingResources.erase (it);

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

    if (! helper.corsOrigin.empty())
        soup_message_headers_append (headers, "Access-Control-Allow-Origin", helper.corsOrigin.c_str());

    webkit_uri_scheme_response_set_http_headers (response, headers);   // takes ownership

    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (request);
}

//==============================================================================
// Page messages and navigation

void handleScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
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
        send (wire::Writer (wire::Type::pageMessage).str (std::string_view (text, size)).finish());

    g_free (text);
}

gboolean handleDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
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
        send (wire::Writer (wire::Type::newWindowRequest).str (url).finish());
        return TRUE;
    }

    if (! weblayer::policy::isNavigationAllowed (url, helper.devOrigin))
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
    const auto id = helper.nextId++;
    helper.pendingDecisions[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
    send (wire::Writer (wire::Type::navigationRequest).u32 (id).str (url).finish());
    return TRUE;
}

void finishDecision (std::uint32_t id, bool allow)
{
    const auto it = helper.pendingDecisions.find (id);

    if (it == helper.pendingDecisions.end())
        return;

    if (allow)
        webkit_policy_decision_use (it->second);
    else
        webkit_policy_decision_ignore (it->second);

    g_object_unref (it->second);
    helper.pendingDecisions.erase (it);
}

void handleLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED)
    {
        const auto* uri = webkit_web_view_get_uri (view);
        send (wire::Writer (wire::Type::pageFinished).str (uri != nullptr ? uri : "").finish());
    }
}

gboolean handleLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
{
    send (wire::Writer (wire::Type::loadError)
              .str (uri != nullptr ? uri : "")
              .str (error != nullptr && error->message != nullptr ? error->message : "")
              .finish());
    return FALSE;
}

GtkWidget* handleCreate (WebKitWebView*, WebKitNavigationAction* action, gpointer)
{
    // No new windows: the plug-in is told of the attempt.
    const auto* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    send (wire::Writer (wire::Type::newWindowRequest).str (uri != nullptr ? uri : "").finish());
    return nullptr;
}

void handleClose (WebKitWebView*, gpointer)
{
    send (wire::Writer (wire::Type::windowCloseRequest).finish());
}

void handleWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer)
{
    const auto* uri = webkit_web_view_get_uri (view);
    send (wire::Writer (wire::Type::loadError).str (uri != nullptr ? uri : "").str ("web process terminated").finish());
}

gboolean handleContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
   #ifdef NDEBUG
    return TRUE;   // no "Inspect element" or "Back" in a plug-in window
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

    send (wire::Writer (wire::Type::evaluateResult).u32 (id).u32 (std::uint32_t (status)).str (text).finish());
}

//==============================================================================
// The first script of every document: the page's channel to the plug-in.
constexpr const char* bridgeScript = R"js(window.__JUCE__ = {
  postMessage: function (message) {
    window.webkit.messageHandlers.__juce__.postMessage (String (message));
  }
};
)js";

void createView (std::uint32_t flags, std::string_view userAgent, std::vector<std::string>&& scripts)
{
    helper.nativeIntegration = (flags & wire::nativeIntegration) != 0;

    // Nothing is stored on disk, and every request that would leave the machine goes to a proxy
    // on a port where nothing listens.
    auto* context = webkit_web_context_new_ephemeral();
    auto* dataManager = webkit_web_context_get_website_data_manager (context);

    {
        std::vector<const char*> ignore;
        std::string devHost;

        if (! helper.devOrigin.empty())
        {
            const auto start = helper.devOrigin.find ("://");
            devHost = helper.devOrigin.substr (start + 3);

            if (const auto colon = devHost.rfind (':'); colon != std::string::npos && devHost.find (']') == std::string::npos)
                devHost.resize (colon);

            ignore.push_back (devHost.c_str());
        }

        ignore.push_back (nullptr);
        auto* proxy = webkit_network_proxy_settings_new ("http://127.0.0.1:9", ignore.data());
        webkit_website_data_manager_set_network_proxy_settings (dataManager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free (proxy);
    }

    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (context, "juce", handleSchemeRequest, nullptr, nullptr);

    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, "juce");
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, "juce");

    g_signal_connect (context, "download-started", G_CALLBACK (handleDownloadStarted), nullptr);

    auto* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically (settings, TRUE);   // reported, then refused
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls (settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls (settings, FALSE);
    webkit_settings_set_enable_page_cache (settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
   #ifndef NDEBUG
    webkit_settings_set_enable_developer_extras (settings, TRUE);
   #endif

    if (! userAgent.empty())
        webkit_settings_set_user_agent (settings, std::string (userAgent).c_str());

    auto* content = webkit_user_content_manager_new();

    if (helper.nativeIntegration)
    {
        g_signal_connect (content, "script-message-received::__juce__", G_CALLBACK (handleScriptMessage), nullptr);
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

    helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                 "web-context", context,
                                                 "settings", settings,
                                                 "user-content-manager", content,
                                                 nullptr));
    g_object_unref (settings);
    g_object_unref (content);

    g_signal_connect (helper.view, "decide-policy", G_CALLBACK (handleDecidePolicy), nullptr);
    g_signal_connect (helper.view, "load-changed", G_CALLBACK (handleLoadChanged), nullptr);
    g_signal_connect (helper.view, "load-failed", G_CALLBACK (handleLoadFailed), nullptr);
    g_signal_connect (helper.view, "create", G_CALLBACK (handleCreate), nullptr);
    g_signal_connect (helper.view, "close", G_CALLBACK (handleClose), nullptr);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (handleWebProcessTerminated), nullptr);
    g_signal_connect (helper.view, "context-menu", G_CALLBACK (handleContextMenu), nullptr);

    gtk_container_add (GTK_CONTAINER (helper.plug), GTK_WIDGET (helper.view));
    gtk_widget_show_all (helper.plug);

    const auto plugId = std::uint64_t (gtk_plug_get_id (GTK_PLUG (helper.plug)));
    send (wire::Writer (wire::Type::ready).u64 (plugId).finish());
}

//==============================================================================
void handleFrame (const std::string& payload)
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

            if (! r.complete() || helper.configured)
                return;

            helper.configured = true;
            helper.devOrigin = devOrigin;
            helper.corsOrigin = corsOrigin;
            createView (flags, userAgent, std::move (scripts));
            return;
        }

        case wire::Type::navigate:
        {
            const std::string url (r.str());
            const auto numHeaders = r.u32();
            std::vector<std::string> headers;

            for (std::uint32_t i = 0; i < numHeaders && r.ok(); ++i)
                headers.emplace_back (r.str());

            if (! r.complete() || helper.view == nullptr)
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

            webkit_web_view_load_request (helper.view, request);
            g_object_unref (request);
            return;
        }

        case wire::Type::evaluate:
        {
            const auto id = r.u32();
            const std::string script (r.str());

            if (! r.complete())
                return;

            if (helper.view == nullptr)
            {
                if (id != 0)
                    send (wire::Writer (wire::Type::evaluateResult).u32 (id)
                              .u32 (std::uint32_t (wire::EvaluationStatus::unknown)).str ("no page").finish());
                return;
            }

            // Events to the page (many a second) want no answer: without a callback no result value
            // is built here for them. (The web process still sends its small completion message.)
            if (id == 0)
                webkit_web_view_evaluate_javascript (helper.view, script.data(), gssize (script.size()),
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
            else
                webkit_web_view_evaluate_javascript (helper.view, script.data(), gssize (script.size()),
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
                finishResource (id, status == 1, mime, data);

            return;
        }

        case wire::Type::navigationDecision:
        {
            const auto id = r.u32();
            const auto allow = r.u32();

            if (r.complete())
                finishDecision (id, allow != 0);

            return;
        }

        case wire::Type::command:
        {
            const auto command = wire::Command (r.u32());

            if (! r.complete() || helper.view == nullptr)
                return;

            switch (command)
            {
                case wire::Command::stop:      webkit_web_view_stop_loading (helper.view); break;
                case wire::Command::goBack:    webkit_web_view_go_back (helper.view); break;
                case wire::Command::goForward: webkit_web_view_go_forward (helper.view); break;
                case wire::Command::reload:    webkit_web_view_reload (helper.view); break;
            }

            return;
        }

        case wire::Type::quit:
            quit();
            return;

        default:
            return;   // unknown messages are ignored
    }
}

gboolean handleSocket (gint fd, GIOCondition condition, gpointer)
{
    if ((condition & G_IO_IN) != 0)
    {
        char buffer[65536];

        for (;;)
        {
            // Reads do not wait; writes do (a large answer simply waits for the plug-in to read).
            const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

            if (n > 0)
            {
                helper.splitter.append (buffer, std::size_t (n));
                continue;
            }

            if (n == 0)
                quit();

            if (errno == EINTR)
                continue;

            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;

            quit();
        }

        std::string payload;

        for (;;)
        {
            const auto result = helper.splitter.next (payload);

            if (result == wire::FrameSplitter::Result::violation)
                quit();

            if (result == wire::FrameSplitter::Result::needMore)
                break;

            handleFrame (payload);
        }

        return G_SOURCE_CONTINUE;
    }

    quit();
    return G_SOURCE_REMOVE;
}

bool parseArgs (int argc, char** argv, long& parentPid)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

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
        std::fprintf (stderr, "usage: %s [--fd N] [--parent XID] [--parent-pid PID]\n", argv[0]);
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

    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (&argc, &argv))
        return 66;

    helper.plug = gtk_plug_new (Window (helper.parentWindow));
    g_signal_connect (helper.plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer) { quit(); }), nullptr);

    g_unix_fd_add (helper.fd, GIOCondition (G_IO_IN | G_IO_HUP | G_IO_ERR), handleSocket, nullptr);

    gtk_main();
    quit();
}
