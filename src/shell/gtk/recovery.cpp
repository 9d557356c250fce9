// How the window comes back on WebKitGTK: what a failed main-frame load
// does (a refusal of the guard handed over, a web address of the local host
// loaded at its local page, a failure for the network brought back through
// the start page) and what the end of the web process does.
#include <optional>
#include <string_view>

#include "core/navigation_guard.h"
#include "core/steady_clock.h"
#include "shell/gtk/web_view_state.h"
#include "shell/trace.h"

namespace tandrel::shell {
namespace {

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

}  // namespace

// A refusal of the guard is handed over as it stands and shows nothing; any
// other failed address that the allow-list refuses is handed over too. A
// web address of the local host goes to its local page. Cancelled loads and
// our own ignored responses show nothing either. An allowed web address
// that failed for the network brings the start page back, which returns to
// it once the app answers; any other failure of an allowed address gets
// WebKit's error page.
gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) noexcept {
    try {
        const FailedLoad failed = after_failed_load(
            failing_uri != nullptr ? std::optional<std::string_view>(failing_uri) : std::nullopt);
        const bool ours = failed.action == FailedLoad::Action::hand_over ||
                          failed.action == FailedLoad::Action::show_nothing;
        if (!ours &&
            (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
             g_error_matches(error, WEBKIT_POLICY_ERROR,
                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))) {
            return FALSE;
        }
        WebViewState& state = state_of(data);
        switch (failed.action) {
            case FailedLoad::Action::engine_error_page:
                return FALSE;
            case FailedLoad::Action::show_nothing:
                return TRUE;
            case FailedLoad::Action::local_page:
                load_later(web_view, failed.address->href());
                return TRUE;
            case FailedLoad::Action::hand_over:
                if (state.hand_over) {
                    state.hand_over(*failed.address, take_initiator(state, *failed.address));
                }
                return TRUE;
            case FailedLoad::Action::decide:
                if (!state.allows(*failed.address)) {
                    if (state.hand_over) {
                        state.hand_over(*failed.address, take_initiator(state, *failed.address));
                    }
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

// The window shows its last frame and does nothing more until it loads
// again, so it comes back through the start page; a page that ends the
// process each time is not loaded again by itself.
void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept {
    try {
        WebViewState& state = state_of(data);
        const Comeback comeback = state.recovery.process_ended(steady_now());
        if (comeback == Comeback::start_page) {
            g_printerr("tandrel: the web view's process ended (%s): loading the start page again\n",
                       termination_reason(reason));
        } else {
            g_printerr("tandrel: the web view's process ended (%s), %s\n",
                       termination_reason(reason), restart_loop_message().c_str());
        }
        come_back(web_view, state, comeback);
    } catch (...) {
        // The window stays as it is.
    }
}

}  // namespace tandrel::shell
