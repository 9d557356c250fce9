// The main window's web view on WebKitGTK 6.0: its profile, the local
// origin, the page scripts and the page-to-shell channel, and the one place
// that turns WebKit's policy signals into calls of the program's handlers.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/allow_list.h"
#include "core/local_address.h"
#include "core/local_origin.h"
#include "core/navigation_guard.h"
#include "core/page_requests.h"
#include "core/recovery.h"
#include "shell/gtk/guard/guard_protocol.h"
#include "shell/gtk/native.h"
#include "shell/trace.h"

namespace tandrel::shell {
namespace {

// The name of the script message handler behind `window.tandrel.invoke`.
constexpr char CHANNEL[] = "tandrel";

// Defines `window.tandrel.invoke(command, payload)`, which sends the request
// to the shell and returns a promise for its answer. Runs before every other
// script of the page; the property can be neither replaced nor removed. A
// request that cannot be sent (a payload holding a function or a DOM node)
// is rejected here with the cloning error: WebKit would drop it and leave
// its promise pending for good.
constexpr char CHANNEL_SCRIPT[] = R"js((() => {
  const handler = window.webkit.messageHandlers.tandrel;
  const post = handler.postMessage.bind(handler);
  const clone = structuredClone;
  const invoke = (command, payload) => {
    try {
      return post(clone({command: String(command),
                         payload: payload === undefined ? null : payload}));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  Object.defineProperty(window, 'tandrel', {value: Object.freeze({invoke})});
})();
)js";

// The key under which a web view owns its WebViewState, which every signal
// handler of the web view gets as its user data.
constexpr char STATE_KEY[] = "tandrel-web-view-state";

// The program's handlers for one web view, owned by it.
struct WebViewState {
    NavigationHandler on_navigation;
    NavigationFilter allows;
    NewWindowHandler on_new_window;
    PageRequestHandler on_page_request;
    // The local start page at its canonical address, where the window comes
    // back when its web process ends or the app stops answering.
    Url start_page;
    Recovery recovery;
    // A web process has said that it runs the navigation guard: every
    // navigation then proceeds to its requests, where the guard refuses the
    // top-level ones that the allow-list refuses. Until then (and for good
    // when the guard is not beside the program) nothing tells a top-level
    // navigation from a frame's, so only what the allow-list admits is let
    // through at all.
    bool guard_ready = false;
    // The navigation to the early connection's address, made only so that
    // WebKit connects to its server, has not been passed yet: every
    // navigation before the first address's own is refused.
    bool early_load_pending = false;
    // The user's presses (buttons, keys, touches) on the web view so far:
    // a request the engine says answers a gesture answers the latest one,
    // whose count is the gesture's identity.
    std::uint64_t presses = 0;
    // The initiators of the latest navigations let through to the guard, by
    // their address: a refusal of the guard reaches the handler from the
    // failed load, which no longer tells what started it.
    std::deque<std::pair<std::string, Initiator>> pending{};

    // The handlers connected on objects that may outlive the web view,
    // disconnected when the state goes with it.
    struct Connection {
        GObjectPtr<GObject> object;
        gulong handler = 0;
    };
    std::vector<Connection> connections{};

    // Made once per web view, on the heap, and never copied.
    ~WebViewState() {
        for (const Connection& connection : connections) {
            g_signal_handler_disconnect(connection.object.get(), connection.handler);
        }
    }
};

WebViewState& state_of(gpointer data) noexcept { return *static_cast<WebViewState*>(data); }

void delete_state(gpointer data) noexcept { delete static_cast<WebViewState*>(data); }

// ---------------------------------------------------------------------------
// Navigation policy
//
// WebKitGTK asks about a navigation before it knows whether the main frame
// or a frame navigates, and frames must load whatever they name. So the
// allow-list is applied where that is known: in the web process, to each
// request before it is sent, by the navigation guard (guard/). A refused
// top-level document is sent to a refusal address there, and its load fails
// here at once, where the refused address goes to the navigation handler.
// The main frame's response is checked once more, in case a request got
// past the guard.

enum class Decision { use, ignore, download };

void set_process_swap(WebKitWebView* web_view, bool swap) noexcept;

// An address that WebKit navigates to but our parser cannot parse is refused:
// with two parsers in play, letting it proceed would be a way past the
// allow-list.
std::optional<Url> parsed_address(WebKitURIRequest* request) {
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri == nullptr) return std::nullopt;
    auto parsed = parse_url(uri);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Whether the main frame shows a page of the local scheme. WebKit's address
// is serialised, so its scheme is lower case; a prefix is enough, without
// parsing it again at every commit.
bool shows_local_page(WebKitWebView* web_view) noexcept {
    const char* uri = webkit_web_view_get_uri(web_view);
    if (uri == nullptr) return false;
    const std::string_view address(uri);
    return address.size() > LOCAL_SCHEME.size() && address.starts_with(LOCAL_SCHEME) &&
           address[LOCAL_SCHEME.size()] == ':';
}

// about:blank makes no request for the guard to see and no response to
// check, so a navigation to it is put to the navigation handler here: the
// main frame's would replace the page with a blank one. The handler hands
// nothing of the about scheme over, so a frame's goes nowhere either; a
// frame that is refused it keeps the page it has (a new frame's first page
// is blank anyway).
bool is_blank_page(const Url& address) noexcept {
    return address.scheme() == "about" && address.path() == "blank";
}

// The steady clock's reading, as the recovery's budgets and the hand-over's
// take it.
std::chrono::milliseconds steady_now() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// The initiator of a navigation or new-window action, seen now.
Initiator initiator_of(const WebViewState& state, WebKitNavigationAction* action) noexcept {
    Initiator initiator{steady_now(), std::nullopt};
    if (webkit_navigation_action_is_user_gesture(action)) initiator.gesture = state.presses;
    return initiator;
}

// How many let-through navigations keep their initiator for a refusal.
constexpr std::size_t PENDING_LIMIT = 64;

void remember_initiator(WebViewState& state, const Url& target, const Initiator& initiator) {
    if (state.pending.size() == PENDING_LIMIT) state.pending.pop_front();
    state.pending.emplace_back(target.href(), initiator);
}

// The initiator remembered for a navigation to `address`, taken out (the
// latest one for that address); one remembered for none answers no gesture.
Initiator take_initiator(WebViewState& state, const Url& address) {
    const std::string& href = address.href();
    for (auto entry = state.pending.rbegin(); entry != state.pending.rend(); ++entry) {
        if (entry->first == href) {
            const Initiator found = entry->second;
            state.pending.erase(std::next(entry).base());
            return found;
        }
    }
    return Initiator{steady_now(), std::nullopt};
}

Decision decide_navigation_action(WebKitWebView* web_view, WebViewState& state,
                                  WebKitNavigationPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::optional<Url> target = parsed_address(request);
    trace("navigation", webkit_uri_request_get_uri(request));
    if (!target) return Decision::ignore;
    // The local host under a scheme other than its web ones names a file or
    // a path, never a page: nothing loads, in the main frame or a frame.
    if (is_dropped_local_address(*target)) return Decision::ignore;
    // WebKit asks about a redirect again as a navigation of its own, without
    // the gesture of the navigation it redirects (and a download started by
    // a link's download attribute does not even mark it a redirect): one
    // without a gesture, with no press since the latest navigation let
    // through, is that one's.
    Initiator initiator = initiator_of(state, action);
    if (!initiator.gesture && !state.pending.empty() &&
        state.pending.back().second.gesture == state.presses) {
        initiator = state.pending.back().second;
    }
    if (state.early_load_pending) {
        if (*target != state.start_page) return Decision::ignore;
        state.early_load_pending = false;
    }
    if (is_blank_page(*target)) {
        return state.on_navigation(*target, initiator) == Navigation::proceed ? Decision::use
                                                                              : Decision::ignore;
    }
    // The start page hands the window over to the start address, the only
    // place it navigates to; after a failed load the window goes back to the
    // address that failed instead, which was allowed when it was loaded.
    if (state.recovery.held() && is_web_address(*target) && shows_local_page(web_view)) {
        if (std::optional<Url> instead = state.recovery.hand_over()) {
            trace("returning to", instead->href());
            load_later(web_view, instead->href());
            return Decision::ignore;
        }
    }
    if (state.guard_ready) {
        remember_initiator(state, *target, initiator);
        // The guard refuses what the allow-list refuses in whichever web
        // process makes the request: that is this one (see set_process_swap).
        set_process_swap(web_view,
                         state.allows && state.allows(*target) && !shows_local_page(web_view));
        return Decision::use;
    }
    // Without the guard a web address of the local host would be fetched
    // from loopback: refused too.
    return state.allows && state.allows(*target) && !canonical_local_page(*target)
               ? Decision::use
               : Decision::ignore;
}

// What WebKit itself decides for a response: an attachment is downloaded, a
// type it can show is shown, anything else is dropped.
Decision webkit_default(WebKitResponsePolicyDecision* decision) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    g_autofree char* disposition = nullptr;
    if (headers != nullptr &&
        soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
        g_ascii_strcasecmp(disposition, "attachment") == 0) {
        return Decision::download;
    }
    return webkit_response_policy_decision_is_mime_type_supported(decision) ? Decision::use
                                                                            : Decision::ignore;
}

// The second line: a response for the main frame's document whose address
// the allow-list refuses was requested past the guard; it is not shown.
Decision decide_response(WebKitWebView* web_view, WebViewState& state,
                         WebKitResponsePolicyDecision* decision) {
    if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
        const std::optional<Url> target =
            parsed_address(webkit_response_policy_decision_get_request(decision));
        if (!target) return Decision::ignore;
        if (std::optional<Url> local = canonical_local_page(*target)) {
            load_later(web_view, local->href());
            return Decision::ignore;
        }
        if (state.on_navigation(*target, take_initiator(state, *target)) == Navigation::cancel) {
            return Decision::ignore;
        }
    }
    return webkit_default(decision);
}

// Links with a target and script's window.open both end here. The request
// itself is always denied: no second web view is ever created.
void request_new_window(const WebViewState& state, WebKitNavigationAction* action) {
    const std::optional<Url> requested =
        parsed_address(webkit_navigation_action_get_request(action));
    if (requested) state.on_new_window(*requested, initiator_of(state, action));
}

gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) noexcept {
    Decision answer = Decision::ignore;
    try {
        WebViewState& state = state_of(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            answer = decide_navigation_action(web_view, state,
                                              WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            request_new_window(state, webkit_navigation_policy_decision_get_navigation_action(
                                          WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
            answer = Decision::ignore;
        } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            answer = decide_response(web_view, state, WEBKIT_RESPONSE_POLICY_DECISION(decision));
        }
    } catch (...) {
        answer = Decision::ignore;
    }
    switch (answer) {
        case Decision::use:
            webkit_policy_decision_use(decision);
            break;
        case Decision::download:
            webkit_policy_decision_download(decision);
            break;
        case Decision::ignore:
            webkit_policy_decision_ignore(decision);
            break;
    }
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) noexcept {
    try {
        request_new_window(state_of(data), action);
    } catch (...) {
        // The request is denied whatever happened.
    }
    return nullptr;
}

// Whether a failed load failed for the network: the server could not be
// reached, or the connection not made or kept (refused, reset, a name not
// found, a time-out, TLS). Cancelled loads and those our policy stopped are
// not, nor an address WebKit cannot load at all; an HTTP error status is
// the server's answer, not a failure.
bool failed_for_network(const GError* error) noexcept {
    if (error == nullptr) return false;
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
        error->domain == WEBKIT_MEDIA_ERROR) {
        return false;
    }
    return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
           !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) &&
           !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST);
}

// Loads the start page, or the start page that waits, to come back.
void come_back(WebKitWebView* web_view, const WebViewState& state, Comeback comeback) {
    load_later(web_view, comeback == Comeback::start_page
                             ? state.start_page.href()
                             : waiting_start_page(state.start_page).href());
}

// A main-frame load failed: a refusal of the guard is handed over and shows
// nothing, as does any other failed address that the allow-list refuses; a
// web address of the local host goes to its local page. Cancelled loads and
// our own ignored responses show nothing either. An allowed web address that
// failed for the network brings the start page back, which returns to it
// once the app answers; any other failure of an allowed address gets
// WebKit's error page.
gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) noexcept {
    try {
        const FailedLoad failed = after_failed_load(
            failing_uri != nullptr ? std::optional<std::string_view>(failing_uri) : std::nullopt);
        const bool ours = failed.action == FailedLoad::Action::refused ||
                          failed.action == FailedLoad::Action::drop;
        if (!ours &&
            (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
             g_error_matches(error, WEBKIT_POLICY_ERROR,
                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))) {
            return FALSE;
        }
        WebViewState& state = state_of(data);
        switch (failed.action) {
            case FailedLoad::Action::engine:
                return FALSE;
            case FailedLoad::Action::drop:
                return TRUE;
            case FailedLoad::Action::local_page:
                load_later(web_view, failed.address->href());
                return TRUE;
            case FailedLoad::Action::refused:
                (void)state.on_navigation(*failed.address, take_initiator(state, *failed.address));
                return TRUE;
            case FailedLoad::Action::failed:
                if (state.on_navigation(*failed.address, take_initiator(state, *failed.address)) ==
                    Navigation::cancel) {
                    return TRUE;
                }
                if (!is_web_address(*failed.address) || !failed_for_network(error)) return FALSE;
                trace("failed for the network", failing_uri);
                come_back(web_view, state,
                          state.recovery.load_failed(*failed.address, steady_now()));
                return TRUE;
        }
        return TRUE;
    } catch (...) {
        return TRUE;
    }
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) noexcept {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it ran out of memory";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "the program ended it";
    }
    return "for a reason WebKit does not name";
}

// The web process of the window ended: the window shows its last frame and
// does nothing more until it loads again, so it comes back through the start
// page; a page that ends the process each time is not loaded again by itself.
void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept {
    try {
        WebViewState& state = state_of(data);
        const Comeback comeback = state.recovery.process_ended(steady_now());
        if (comeback == Comeback::start_page) {
            g_printerr("tandrel: the web view's process ended (%s): loading the start page again\n",
                       termination_reason(reason));
        } else {
            g_printerr(
                "tandrel: the web view's process ended (%s), %zu times within %lld seconds: the "
                "start page waits for \"Try again\"\n",
                termination_reason(reason), RestartBudget::LIMIT,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::seconds>(RestartBudget::WINDOW)
                        .count()));
        }
        come_back(web_view, state, comeback);
    } catch (...) {
        // The window stays as it is.
    }
}

// A web process runs the navigation guard.
gboolean on_user_message_received(WebKitWebContext*, WebKitUserMessage* message,
                                  gpointer data) noexcept {
    if (g_strcmp0(webkit_user_message_get_name(message), GUARD_READY_MESSAGE) != 0) return FALSE;
    if (WebViewState& state = state_of(data); !state.guard_ready) {
        trace("navigation guard ready");
        state.guard_ready = true;
    }
    return TRUE;
}

// The folder of the navigation guard, beside the program, when the guard is
// there.
std::optional<std::string> guard_folder() {
    g_autofree char* program = g_file_read_link("/proc/self/exe", nullptr);
    if (program == nullptr) return std::nullopt;
    g_autofree char* program_folder = g_path_get_dirname(program);
    g_autofree char* joined = g_build_filename(program_folder, TANDREL_GUARD_FROM_PROGRAM, nullptr);
    g_autofree char* folder = g_canonicalize_filename(joined, nullptr);
    g_autofree char* module = g_build_filename(folder, TANDREL_GUARD_MODULE, nullptr);
    if (!g_file_test(module, G_FILE_TEST_IS_REGULAR)) return std::nullopt;
    return std::string(folder);
}

// Points the web context at the navigation guard; says so on standard error
// when it is missing, and what the window then does.
void load_guard(WebKitWebContext* web_context) {
    const std::optional<std::string> folder = guard_folder();
    if (!folder) {
        g_printerr(
            "tandrel: warning: the navigation guard %s is not installed beside the "
            "program: only addresses the allow-list admits will load, in the window "
            "and in its frames, and refused ones open nothing\n",
            TANDREL_GUARD_MODULE);
        return;
    }
    webkit_web_context_set_web_process_extensions_directory(web_context, folder->c_str());
}

// WebKit starts another web process for a navigation to another site, and
// keeps the one it leaves. From the start page to the hosted app that is a
// second sandboxed process started while the user waits, and the start page's
// process kept beside the app's for nothing. A process that shows a local page
// has run only the program's own pages (a navigation to one from another site
// starts a process of its own), so while a local page is shown a navigation
// stays in its process; once a page of any other origin is in the main frame,
// processes swap on cross-site navigations again.
//
// A navigation to an address that the allow-list refuses never swaps either
// (decide_navigation_action switches swapping off for it): it would start a
// sandboxed web process for the refused site only for the guard there to
// refuse the request, and WebKit keeps that process after the failed load,
// one per site, for minutes (40 refused sites left 31 processes and about
// 800 MiB more PSS). Neither the cache model that keeps no process
// (WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER) nor switching the back/forward cache
// off released them, and both cost the app's own pages their back/forward
// cache. Refused in the current process, the navigation starts nothing;
// frames never swap, so a frame's refused address loads as before, and an
// allowed navigation to another site still gets a process of its own.
// Versions of WebKit that do not have the switch are left as they are.
constexpr char PROCESS_SWAP_FEATURE[] = "ProcessSwapOnCrossSiteNavigation";

WebKitFeature* process_swap_feature() noexcept {
    static WebKitFeature* const feature = []() -> WebKitFeature* {
        g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* candidate = webkit_feature_list_get(features, i);
            if (g_strcmp0(webkit_feature_get_identifier(candidate), PROCESS_SWAP_FEATURE) == 0) {
                return webkit_feature_ref(candidate);
            }
        }
        return nullptr;
    }();
    return feature;
}

void set_process_swap(WebKitWebView* web_view, bool swap) noexcept {
    WebKitFeature* feature = process_swap_feature();
    if (feature == nullptr) return;
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    if (static_cast<bool>(webkit_settings_get_feature_enabled(settings, feature)) != swap) {
        webkit_settings_set_feature_enabled(settings, feature, swap);
    }
}

// The trace's load events, each with the frame GTK paints next.
void trace_load(WebKitWebView* web_view, WebKitLoadEvent event) noexcept {
    const char* names[] = {"load started", "load redirected", "load committed", "load finished"};
    const auto index = static_cast<std::size_t>(event);
    if (index >= std::size(names)) return;
    const char* uri = webkit_web_view_get_uri(web_view);
    trace(names[index], uri);
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
        try {
            trace_next_frame(GTK_WIDGET(web_view), std::string("after ") + names[index] + ": " +
                                                       (uri != nullptr ? uri : ""));
        } catch (...) {
            // That frame is not traced.
        }
    }
}

void on_web_process_starting(WebKitWebContext*, gpointer) noexcept {
    trace("web process starting");
}

// A committed load decides whether the next navigation may stay in the web
// process.
void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) noexcept {
    if (tracing()) trace_load(web_view, event);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    set_process_swap(web_view, !shows_local_page(web_view));
    state_of(data).recovery.committed();
}

// Counts the user's presses on the web view, seen before the web view's own
// handlers (the capture phase), which get every event unchanged.
gboolean on_input(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) noexcept {
    switch (gdk_event_get_event_type(event)) {
        case GDK_BUTTON_PRESS:
        case GDK_KEY_PRESS:
        case GDK_TOUCH_BEGIN:
            ++state_of(data).presses;
            break;
        default:
            break;
    }
    return FALSE;
}

void count_presses(WebKitWebView* web_view, WebViewState* state) {
    GtkEventController* input = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
    g_signal_connect(input, "event", G_CALLBACK(on_input), state);
    gtk_widget_add_controller(GTK_WIDGET(web_view), input);
}

// The web view's own signals; `state` lives as long as the web view, which
// disconnects them before it goes.
void connect_web_view_signals(WebKitWebView* web_view, WebViewState* state) {
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), state);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), state);
    g_signal_connect(web_view, "create", G_CALLBACK(on_create), state);
    g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), state);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     state);
}

// ---------------------------------------------------------------------------
// The page-to-shell channel

// Turns a text into a well-formed one: each lone surrogate becomes U+FFFD.
constexpr char WELL_FORMED[] = "(text) => String.prototype.toWellFormed.call(text)";

// The UTF-8 of the JavaScript text `text`, whole. jsc_value_to_string ends at
// the first NUL, and it and jsc_value_to_string_as_bytes both end at a lone
// surrogate, which UTF-8 cannot carry; so the text is made well-formed first,
// in the request's own context (the shell's, where no page script runs), and
// then taken as bytes.
std::string utf8_of(JSCValue* text) {
    JSCContext* context = jsc_value_get_context(text);
    g_autoptr(JSCValue) well_formed = jsc_context_evaluate(context, WELL_FORMED, -1);
    g_autoptr(JSCValue) whole =
        jsc_value_is_function(well_formed)
            ? jsc_value_function_call(well_formed, JSC_TYPE_VALUE, text, G_TYPE_NONE)
            : nullptr;
    jsc_context_clear_exception(context);
    g_autoptr(GBytes) bytes =
        jsc_value_to_string_as_bytes(whole != nullptr && jsc_value_is_string(whole) ? whole : text);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return size == 0 ? std::string() : std::string(data, size);
}

// The command a request names: its "command" member when that is text.
std::optional<std::string> command_of(JSCValue* request) {
    if (!jsc_value_is_object(request) || !jsc_value_object_has_property(request, "command")) {
        return std::nullopt;
    }
    g_autoptr(JSCValue) command = jsc_value_object_get_property(request, "command");
    if (!jsc_value_is_string(command)) return std::nullopt;
    return utf8_of(command);
}

// WebKit hands a reply's error text to the page as a C string: a NUL of the
// command's name would end the text there, so it goes as U+FFFD.
std::string reply_text(std::string_view answer) {
    std::string text;
    text.reserve(answer.size());
    for (const char byte : answer) {
        if (byte == '\0') {
            text.append("\xEF\xBF\xBD");
        } else {
            text.push_back(byte);
        }
    }
    return text;
}

// Every request is answered with an error reply: an unanswered one would
// resolve the page's promise with undefined.
gboolean on_script_message_with_reply_received(WebKitUserContentManager*, JSCValue* request,
                                               WebKitScriptMessageReply* reply,
                                               gpointer data) noexcept {
    std::string answer(INVALID_REQUEST);
    try {
        const std::optional<std::string> command = command_of(request);
        if (command) answer = reply_text(state_of(data).on_page_request(*command));
    } catch (...) {
        answer = std::string(INVALID_REQUEST);
    }
    webkit_script_message_reply_return_error_message(reply, answer.c_str());
    return TRUE;
}

void add_top_frame_script(WebKitUserContentManager* content, const char* source) {
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
}

// The channel's handler, the channel script and then the opener's page
// script, in every page's top frame.
GObjectPtr<WebKitUserContentManager> create_content_manager(const Application& app) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), CHANNEL,
                                                                           nullptr);
    add_top_frame_script(content.get(), CHANNEL_SCRIPT);
    if (!app.opener_page_script.empty()) {
        add_top_frame_script(content.get(), app.opener_page_script.c_str());
    }
    return content;
}

// A handler on an object that WebKit may keep longer than the web view:
// disconnected when `state` goes with the web view.
void connect_for_life_of(WebViewState& state, gpointer object, const char* signal,
                         GCallback handler) {
    const gulong id = g_signal_connect(object, signal, handler, &state);
    state.connections.push_back({take_ref(G_OBJECT(object)), id});
}

// ---------------------------------------------------------------------------
// Profile

// A cookie store that is not an SQLite database (damaged, or written over by
// something else) would leave WebKit keeping no cookie at all from then on,
// with a warning in its network process's log only: the file is set aside
// under a name of its own, kept as it is, and WebKit starts a new store.
// Nothing is done to an empty file, which SQLite reads as an empty database.
constexpr std::string_view SQLITE_HEADER{"SQLite format 3\0", 16};

void set_aside_if_damaged(const char* cookies) {
    g_autoptr(GFile) file = g_file_new_for_path(cookies);
    g_autoptr(GFileInputStream) input = g_file_read(file, nullptr, nullptr);
    if (input == nullptr) return;  // none yet, or WebKit will say why
    char header[SQLITE_HEADER.size()] = {};
    gsize read = 0;
    if (!g_input_stream_read_all(G_INPUT_STREAM(input), header, sizeof header, &read, nullptr,
                                 nullptr)) {
        return;
    }
    if (read == 0 || std::string_view(header, read) == SQLITE_HEADER) return;
    g_autoptr(GDateTime) now = g_date_time_new_now_utc();
    g_autofree char* stamp = g_date_time_format(now, "%Y%m%dT%H%M%SZ");
    g_autofree char* aside = g_strdup_printf("%s.damaged-%s", cookies, stamp);
    if (std::rename(cookies, aside) != 0) {
        const int error = errno;
        g_printerr(
            "tandrel: warning: the cookie store %s is not a database and cannot be set "
            "aside (%s): no cookie will be kept\n",
            cookies, g_strerror(error));
        return;
    }
    g_printerr(
        "tandrel: warning: the cookie store %s was not a database: it is kept as %s, and "
        "a new one is started\n",
        cookies, aside);
}

// The HTTP cache's folder, $XDG_CACHE_HOME/<identifier> (by default
// ~/.cache/<identifier>), apart from the profile so that backups and roaming
// copies of the data folder leave it out. Created private like the profile;
// when it cannot be, WebKit caches nothing on disk, which costs only speed.
std::string cache_folder(const std::string& identifier) {
    g_autofree char* folder = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    if (g_mkdir_with_parents(folder, 0700) != 0) {
        const int error = errno;
        g_printerr(
            "tandrel: warning: cannot create the cache folder %s (%s): nothing is cached "
            "on disk\n",
            folder, g_strerror(error));
    }
    return folder;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) noexcept {
    if (std::remove(path) != 0) {
        const int error = errno;
        g_printerr("tandrel: warning: cannot remove %s of the old cache folder: %s\n", path,
                   g_strerror(error));
    }
    return 0;  // the rest is removed all the same
}

// The cache was once kept in the profile folder's "cache", which held
// nothing else. It is removed on a thread of its own, since a large one
// takes a while and start-up need not wait for it; a removal cut short by
// the program's end goes on at the next start. A symbolic link there is
// removed, not followed.
void remove_old_cache(const std::string& profile, const std::string& cache) {
    std::string old = profile + "/cache";
    struct stat info {};
    if (lstat(old.c_str(), &info) != 0) return;
    if (cache == old || cache.starts_with(old + "/")) return;  // the cache's own folder
    std::thread([old = std::move(old)]() noexcept {
        nftw(old.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }).detach();
}

// A persistent network session: its data in the profile folder, cookies
// kept in SQLite there (without that WebKit keeps no cookie from one run to
// the next), and its cache in the cache folder.
Result<GObjectPtr<WebKitNetworkSession>, Error> create_network_session(
    const std::string& identifier) {
    auto folder = profile_folder(identifier);
    if (!folder) return folder.error();
    const std::string cache = cache_folder(identifier);
    remove_old_cache(*folder, cache);
    g_autofree char* cookies = g_build_filename(folder->c_str(), "cookies.sqlite", nullptr);
    set_aside_if_damaged(cookies);
    GObjectPtr<WebKitNetworkSession> session(
        webkit_network_session_new(folder->c_str(), cache.c_str()));
    webkit_cookie_manager_set_persistent_storage(
        webkit_network_session_get_cookie_manager(session.get()), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return session;
}

// ---------------------------------------------------------------------------
// Local origin

// WebKitGTK loads the local scheme itself, so a web address of the local
// host is loaded at its canonical local address: http://tandrel.localhost/x
// becomes tandrel://localhost/x.
Url loaded_address(const Url& address) {
    std::optional<Url> local = canonical_local_page(address);
    return local ? std::move(*local) : address;
}

GdkRGBA to_rgba(const Color& color) noexcept {
    return GdkRGBA{color.red / 255.0F, color.green / 255.0F, color.blue / 255.0F,
                   color.alpha / 255.0F};
}

// The loads waiting for the event loop's next idle turn.
struct PendingLoad {
    GObjectPtr<WebKitWebView> web_view;
    std::string address;
};

// WebKit looks up and connects to the server of a web address as soon as a
// load of it is asked for, long before the web process that would make the
// request has started (WebKitGTK's DNS prefetch call, tried instead, sent no
// query at all). So the address is loaded and, in the same turn of the event
// loop, the first address after it: the web process gets both loads in that
// order, the second replaces the first before the first's navigation is
// decided, and that navigation is refused in any case
// (WebViewState::early_load_pending). The connection stays open for the
// start page's probe; without the network it fails unseen.
void connect_early(WebKitWebView* web_view, WebViewState& state,
                   const std::optional<Url>& address) {
    if (!address || !is_web_address(*address)) return;
    state.early_load_pending = true;
    webkit_web_view_load_uri(web_view, address->href().c_str());
    trace("connecting early", address->href());
}

gboolean load_pending(gpointer data) noexcept {
    const auto& pending = *static_cast<const PendingLoad*>(data);
    webkit_web_view_load_uri(pending.web_view.get(), pending.address.c_str());
    return G_SOURCE_REMOVE;
}

void delete_pending(gpointer data) noexcept { delete static_cast<PendingLoad*>(data); }

}  // namespace

Initiator initiator_now(WebKitWebView* web_view, bool by_the_user) noexcept {
    Initiator initiator{steady_now(), std::nullopt};
    if (!by_the_user) return initiator;
    auto* state = static_cast<WebViewState*>(g_object_get_data(G_OBJECT(web_view), STATE_KEY));
    if (state != nullptr) initiator.gesture = state->presses;
    return initiator;
}

void load_later(WebKitWebView* web_view, std::string address) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, load_pending,
                    new PendingLoad{take_ref(web_view), std::move(address)}, delete_pending);
}

Result<std::string, Error> profile_folder(const std::string& identifier) {
    g_autofree char* folder = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    if (g_mkdir_with_parents(folder, 0700) != 0) {
        const int error = errno;
        return Error{std::string("cannot create the profile folder ") + folder + ": " +
                     g_strerror(error)};
    }
    // WebKit would start without a word and then keep nothing: no cookie, no
    // cache, no local storage from one run to the next.
    if (access(folder, W_OK) != 0) {
        const int error = errno;
        return Error{std::string("cannot write to the profile folder ") + folder + ": " +
                     g_strerror(error)};
    }
    return std::string(folder);
}

Result<GObjectPtr<WebKitWebView>, Error> create_web_view(const AppHandle& app,
                                                         const WindowDescription& description) {
    auto session = create_network_session(app->context->identity.identifier);
    if (!session) return session.error();
    trace("network session created");

    // The local scheme is registered before anything loads, with the origin
    // of the address the web view loads first.
    const Url first_address = loaded_address(description.first_address);
    GObjectPtr<WebKitWebContext> web_context(webkit_web_context_new());
    register_local_scheme(web_context.get(), app->context, window_origin(first_address));
    load_guard(web_context.get());
    if (tracing()) {
        g_signal_connect(web_context.get(), "initialize-web-process-extensions",
                         G_CALLBACK(on_web_process_starting), nullptr);
    }

    trace("web context created");
    GObjectPtr<WebKitUserContentManager> content = create_content_manager(*app);
    trace("page scripts added");
    auto* widget =
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session->get(), "web-context",
                     web_context.get(), "user-content-manager", content.get(), nullptr);
    GObjectPtr<WebKitWebView> web_view(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));

    const GdkRGBA background = to_rgba(description.web_view_background);
    webkit_web_view_set_background_color(web_view.get(), &background);
    // Owned by the web view: it goes when the web view is finalized, after
    // the web view's own handlers.
    auto* state =
        new WebViewState{description.on_navigation, description.allows, description.on_new_window,
                         app->on_page_request,      first_address,      Recovery{}};
    g_object_set_data_full(G_OBJECT(web_view.get()), STATE_KEY, state, delete_state);
    connect_for_life_of(*state, web_context.get(), "user-message-received",
                        G_CALLBACK(on_user_message_received));
    connect_for_life_of(*state, content.get(),
                        (std::string("script-message-with-reply-received::") + CHANNEL).c_str(),
                        G_CALLBACK(on_script_message_with_reply_received));
    // Processes swap from the first page on unless it is a local one.
    set_process_swap(web_view.get(), first_address.scheme() != LOCAL_SCHEME);
    connect_web_view_signals(web_view.get(), state);
    count_presses(web_view.get(), state);
    connect_downloads(app, web_view.get(), description.on_download);
    connect_permissions(app, web_view.get(), web_context.get(), description.on_permission);
    connect_early(web_view.get(), *state, description.start_address);
    webkit_web_view_load_uri(web_view.get(), first_address.href().c_str());
    return web_view;
}

}  // namespace tandrel::shell
