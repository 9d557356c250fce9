// The one place that turns WebKit's policy signals into decisions of the
// allow-list and calls of the program's handlers, and the navigation guard
// that applies the allow-list in each web process.
//
// WebKitGTK asks about a navigation before it knows whether the main frame
// or a frame navigates, and frames must load whatever they name. So the
// allow-list is applied where that is known: in the web process, to each
// request before it is sent, by the navigation guard (guard/). A refused
// top-level document is sent to a refusal address there, and its load fails
// at once (recovery.cpp), where the refused address is handed over. The
// main frame's response is checked once more, in case a request got past
// the guard.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/local_address.h"
#include "core/local_origin.h"
#include "core/steady_clock.h"
#include "shell/gtk/guard/guard_protocol.h"
#include "shell/gtk/web_view_state.h"
#include "shell/trace.h"

namespace tandrel::shell {
namespace {

enum class Decision { use, ignore, download };

// An address WebKit gives, parsed; nothing when it gives none or it does
// not parse.
std::optional<Url> parsed(const char* uri) {
    if (uri == nullptr) return std::nullopt;
    auto url = parse_url(uri);
    if (!url) return std::nullopt;
    return std::move(*url);
}

// An address that WebKit navigates to but our parser cannot parse is refused:
// with two parsers in play, letting it proceed would be a way past the
// allow-list.
std::optional<Url> parsed_address(WebKitURIRequest* request) {
    return parsed(webkit_uri_request_get_uri(request));
}

// about:blank makes no request for the guard to see and no response to
// check, so a navigation to it is decided here: the main frame's would
// replace the page with a blank one. Nothing of the about scheme is handed
// over, so a frame's goes nowhere either; a frame that is refused it keeps
// the page it has (a new frame's first page is blank anyway).
bool is_blank_page(const Url& address) noexcept {
    return address.scheme() == "about" && address.path() == "blank";
}

// The allow-list's answer for `target`; a refused address is handed over.
Decision use_or_hand_over(const WebViewState& state, const Url& target,
                          const Initiator& initiator) {
    if (state.allows(target)) return Decision::use;
    if (state.hand_over) state.hand_over(target, initiator);
    return Decision::ignore;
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

// The address the main frame shows, parsed; nothing before the first load.
std::optional<Url> shown_address(WebKitWebView* web_view) {
    return parsed(webkit_web_view_get_uri(web_view));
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
    if (state.connecting_load_pending) {
        if (*target != state.start_page) return Decision::ignore;
        state.connecting_load_pending = false;
    }
    if (is_blank_page(*target)) return use_or_hand_over(state, *target, initiator);
    if (state.recovery.held()) {
        if (const std::optional<Url> shown = shown_address(web_view)) {
            if (std::optional<Url> instead = state.recovery.instead_of(*target, *shown)) {
                trace("returning to", instead->href());
                load_later(web_view, instead->href());
                return Decision::ignore;
            }
        }
    }
    if (state.guard_ready) {
        remember_initiator(state, *target, initiator);
        // The guard refuses what the allow-list refuses in whichever web
        // process makes the request: that is this one (see set_process_swap).
        set_process_swap(web_view, state.allows(*target) && !shows_local_page(web_view));
        return Decision::use;
    }
    // Without the guard a web address of the local host would be fetched
    // from loopback: refused too.
    return state.allows(*target) && !canonical_local_page(*target) ? Decision::use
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
        if (use_or_hand_over(state, *target, take_initiator(state, *target)) == Decision::ignore) {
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
    if (requested && state.on_new_window) {
        state.on_new_window(*requested, initiator_of(state, action));
    }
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
// one per site, for minutes. Refused in the current process, the navigation
// starts nothing; frames never swap, so a frame's refused address loads as
// before, and an allowed navigation to another site still gets a process of
// its own. Versions of WebKit that do not have the switch are left as they
// are.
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

}  // namespace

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

void set_process_swap(WebKitWebView* web_view, bool swap) noexcept {
    WebKitFeature* feature = process_swap_feature();
    if (feature == nullptr) return;
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    if (static_cast<bool>(webkit_settings_get_feature_enabled(settings, feature)) != swap) {
        webkit_settings_set_feature_enabled(settings, feature, swap);
    }
}

void load_guard(WebKitWebContext* web_context, const AllowList* allow_list) {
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
    // What the guard builds its allow-list from; without it, it starts no
    // guard and the window decides on its own.
    if (allow_list != nullptr) {
        webkit_web_context_set_web_process_extensions_initialization_user_data(
            web_context, guard_initialization(*allow_list));
    }
}

gboolean on_user_message_received(WebKitWebContext*, WebKitUserMessage* message,
                                  gpointer data) noexcept {
    if (g_strcmp0(webkit_user_message_get_name(message), GUARD_READY_MESSAGE) != 0) return FALSE;
    if (WebViewState& state = state_of(data); !state.guard_ready) {
        trace("navigation guard ready");
        state.guard_ready = true;
    }
    return TRUE;
}

}  // namespace tandrel::shell
