// Top-level navigations and new-window requests on WebView2: each is
// decided inside its event, in a few named steps, and whatever it leads to
// (a hand-over, another navigation) runs in a task after the event, since
// the runtime's events must not nest such work.
#include <optional>
#include <utility>

#include "core/local_address.h"
#include "core/steady_clock.h"
#include "shell/win32/native.h"
#include "shell/win32/web_view.h"

namespace tandrel::shell {

using namespace webview2;

namespace {

// The initiator of a navigation or new-window request, seen now. The
// runtime says whether the user's gesture started it; the gesture's
// identity is the time of the session's last input event, the same for
// every request made in answer to one click or key press, whichever
// process's window took it. A request whose flag cannot be read answers no
// gesture.
template <class Args>
Initiator initiator_of(Args* args) noexcept {
    Initiator initiator{steady_now(), std::nullopt};
    BOOL user_initiated = FALSE;
    if (SUCCEEDED(args->get_IsUserInitiated(&user_initiated)) && user_initiated) {
        LASTINPUTINFO input{};
        input.cbSize = sizeof input;
        initiator.gesture = GetLastInputInfo(&input) ? input.dwTime : 0;
    }
    return initiator;
}

// Whether a failed navigation failed for the network: the server could not
// be reached, or the connection not made or kept (refused, reset, a name
// not found, a time-out, TLS), or its answer was unusable. A cancelled
// navigation is not, nor a request for credentials, which the server
// answered; an unknown status is one only when no HTTP answer came at all,
// since an HTTP error status, the app's own answer, comes with it.
bool failed_for_network(WebErrorStatus status, std::optional<int> http_status) noexcept {
    switch (status) {
        case WEB_ERROR_STATUS_UNKNOWN:
            return http_status == 0;
        case WEB_ERROR_STATUS_OPERATION_CANCELED:
        case WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
        case WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
            return false;
        default:
            return true;
    }
}

}  // namespace

// Top-level navigations, redirects included: the navigation goes on when
// its steps say so and is cancelled otherwise, also when a step fails.
HRESULT WebViewHost::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    bool proceed = false;
    try {
        proceed = navigation_proceeds(args);
    } catch (...) {
        proceed = false;
    }
    if (!proceed) succeeded_or_report(args->put_Cancel(TRUE), "cancelling a navigation");
    return S_OK;
}

// An address that does not parse is refused: with two parsers in play,
// letting it through would be a way past the allow-list. The local host
// under any scheme but its web ones names a file or a path (on Windows,
// file://tandrel.localhost/... is a network share): that navigation is
// dropped, neither asked about, handed over nor loaded.
bool WebViewHost::navigation_proceeds(ICoreWebView2NavigationStartingEventArgs* args) {
    TaskString uri;
    if (!succeeded_or_report(args->get_Uri(uri.put()), "reading a navigation's address")) {
        return false;
    }
    const std::optional<Url> target = parsed_address(uri.view());
    if (!target || is_dropped_local_address(*target)) return false;
    if (const std::optional<Url> local = canonical_local_page(*target)) {
        return local_page_proceeds(*target, *local);
    }
    return allowed_navigation_proceeds(*target, args);
}

// A page of the local origin proceeds unasked in the spelling the origin is
// served under. Any other web spelling of the local host (a user name, a
// password, a port, https) would be fetched from the network, where
// *.localhost is loopback: it is cancelled and its page loaded under the
// served spelling instead. The spellings are compared parsed, not as the
// runtime's text, so that what the parser normalises (case, the default
// port) is the served spelling itself and a reload of it can never be
// cancelled again.
bool WebViewHost::local_page_proceeds(const Url& target, const Url& local) {
    const std::optional<Url> served = web_local_page(local);
    if (!served) return false;
    if (*served == target) return true;
    navigate_after_event(*served);
    return false;
}

// Any other address the allow-list decides. A refused one is cancelled and
// handed over; an allowed one the start page hands over while an address
// is held goes to the held address instead; any other allowed one proceeds,
// and a web address is remembered until it completes. Without the
// allow-list or the hand-over the navigation is cancelled.
bool WebViewHost::allowed_navigation_proceeds(const Url& target,
                                              ICoreWebView2NavigationStartingEventArgs* args) {
    if (!settings_.allows || !settings_.hand_over) return false;
    if (!settings_.allows(target)) {
        hand_over_after_event(target, initiator_of(args));
        return false;
    }
    if (const std::optional<Url> instead = recovered_instead_of(target)) {
        navigate_after_event(*instead);
        return false;
    }
    remember_navigation(target, args);
    return true;
}

// The held address the recovery answers for `target` while the start page
// shows, or nothing.
std::optional<Url> WebViewHost::recovered_instead_of(const Url& target) {
    if (!recovery_.held()) return std::nullopt;
    const std::optional<Url> page = shown();
    if (!page) return std::nullopt;
    return recovery_.instead_of(target, *page);
}

void WebViewHost::remember_navigation(const Url& target,
                                      ICoreWebView2NavigationStartingEventArgs* args) {
    UINT64 id = 0;
    if (is_web_address(target) && SUCCEEDED(args->get_NavigationId(&id))) {
        navigations_.insert_or_assign(id, target);
    }
}

void WebViewHost::navigate_after_event(const Url& address) {
    tasks_.post([weak = weak_from_this(), address = address.href()] {
        if (auto host = weak.lock()) (void)host->navigate(address);
    });
}

// The hand-over may start another program.
void WebViewHost::hand_over_after_event(const Url& refused, const Initiator& initiator) {
    tasks_.post([weak = weak_from_this(), refused, initiator] {
        auto host = weak.lock();
        if (host && host->settings_.hand_over) host->settings_.hand_over(refused, initiator);
    });
}

// A top-level navigation to a web address completed. One that failed for
// the network brings the start page back, which returns to the address once
// the app answers; the budget of failures leaves it waiting instead when
// the address keeps failing.
HRESULT WebViewHost::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id))) return S_OK;
    const auto found = navigations_.find(id);
    if (found == navigations_.end()) return S_OK;
    const Url address = std::move(found->second);
    navigations_.erase(found);
    BOOL success = FALSE;
    WebErrorStatus status = WEB_ERROR_STATUS_UNKNOWN;
    if (!succeeded_or_report(args->get_IsSuccess(&success),
                             "reading whether a navigation succeeded") ||
        success ||
        !succeeded_or_report(args->get_WebErrorStatus(&status),
                             "reading why a navigation failed")) {
        recovery_.committed();
        return S_OK;
    }
    std::optional<int> http_status;
    if (const auto args2 = com_ptr<ICoreWebView2NavigationCompletedEventArgs>::borrow(args)
                               .query<ICoreWebView2NavigationCompletedEventArgs2>()) {
        int code = 0;
        if (SUCCEEDED(args2->get_HttpStatusCode(&code))) http_status = code;
    }
    if (!failed_for_network(status, http_status)) {
        recovery_.committed();
        return S_OK;
    }
    const Comeback comeback = recovery_.load_failed(address, steady_now());
    std::weak_ptr<WebViewHost> weak = weak_from_this();
    tasks_.post([weak, comeback] {
        if (auto host = weak.lock()) host->come_back(comeback);
    });
    return S_OK;
}

// The request is held open with a deferral and decided in a task of the
// main thread after the event: the handler may navigate this very web view.
HRESULT WebViewHost::on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    auto held = com_ptr<ICoreWebView2NewWindowRequestedEventArgs>::borrow(args);
    com_ptr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
        deferral.reset();
    }
    std::weak_ptr<WebViewHost> weak = weak_from_this();
    const Initiator initiator = initiator_of(args);
    auto decide = [weak, held, deferral, initiator]() {
        TaskString uri;
        std::optional<Url> requested;
        if (SUCCEEDED(held->get_Uri(uri.put()))) requested = parsed_address(uri.view());
        if (auto host = weak.lock(); host && requested && host->settings_.on_new_window) {
            try {
                host->settings_.on_new_window(*requested, initiator);
            } catch (...) {
                // The request is denied whatever the handler did.
            }
        }
        if (auto host = weak.lock()) {
            host->succeeded_or_report(held->put_Handled(TRUE), "denying a new window");
            if (deferral) {
                host->succeeded_or_report(deferral->Complete(), "completing a new-window request");
            }
        } else {
            held->put_Handled(TRUE);
            if (deferral) deferral->Complete();
        }
    };
    if (deferral && tasks_.post(decide)) return S_OK;
    // Without a deferral the request is denied inside the event, and only
    // the handler is asked after it.
    succeeded_or_report(args->put_Handled(TRUE), "denying a new window");
    if (deferral) succeeded_or_report(deferral->Complete(), "completing a new-window request");
    TaskString uri;
    std::optional<Url> requested;
    if (SUCCEEDED(args->get_Uri(uri.put()))) requested = parsed_address(uri.view());
    if (requested) {
        tasks_.post([weak, target = std::move(*requested), initiator] {
            auto host = weak.lock();
            if (host && host->settings_.on_new_window) {
                host->settings_.on_new_window(target, initiator);
            }
        });
    }
    return S_OK;
}

}  // namespace tandrel::shell
