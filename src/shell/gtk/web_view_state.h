// What one web view of the shell keeps, and the functions through which
// the files of its concerns reach each other: the policy (navigation_policy.cpp),
// the page channel (page_channel.cpp), the profile (profile.cpp) and the
// recovery (recovery.cpp). web_view.cpp makes the web view and connects
// every signal of it in one place.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/allow_list.h"
#include "core/recovery.h"
#include "shell/gtk/native.h"

namespace tandrel::shell {

// The program's handlers for one web view and what it knows between
// signals, owned by the web view.
struct WebViewState {
    std::shared_ptr<const AllowList> allow_list;
    HandOverHandler hand_over;
    NewWindowHandler on_new_window;
    PageRequestHandler on_page_request;
    // The local start page at its canonical address, where the window comes
    // back when its web process ends or the app stops answering.
    Url start_page;
    Recovery recovery{};
    // A web process has said that it runs the navigation guard: every
    // navigation then proceeds to its requests, where the guard refuses the
    // top-level ones that the allow-list refuses. Until then (and for good
    // when the guard is not beside the program) nothing tells a top-level
    // navigation from a frame's, so only what the allow-list admits is let
    // through at all.
    bool guard_ready = false;
    // The load started only to open the connection to the start address's
    // server (start_connecting) has not been refused yet: every navigation
    // before the first address's own is refused.
    bool connecting_load_pending = false;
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

    // Whether the allow-list admits `target`; none admits nothing.
    bool allows(const Url& target) const { return allow_list && allow_list->allows(target); }

    // Made once per web view, on the heap, and never copied.
    ~WebViewState() {
        for (const Connection& connection : connections) {
            g_signal_handler_disconnect(connection.object.get(), connection.handler);
        }
    }
};

inline WebViewState& state_of(gpointer data) noexcept { return *static_cast<WebViewState*>(data); }

// The key under which a web view owns its WebViewState.
inline constexpr char STATE_KEY[] = "tandrel-web-view-state";

// Whether the main frame shows a page of the local scheme. WebKit's address
// is serialised, so its scheme is lower case; a prefix is enough, without
// parsing it again at every commit.
bool shows_local_page(WebKitWebView* web_view) noexcept;

// ---------------------------------------------------------------------------
// Policy (navigation_policy.cpp)

// decide-policy: every navigation, new-window and response decision of the
// web view, each answered.
gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) noexcept;

// create: a new window asked for; none is ever made.
GtkWidget* on_create(WebKitWebView* web_view, WebKitNavigationAction* action,
                     gpointer data) noexcept;

// The initiator remembered for a navigation to `address` let through to the
// guard, taken out; one remembered for none answers no gesture.
Initiator take_initiator(WebViewState& state, const Url& address);

// Whether the next navigation may start a web process of its own.
void set_process_swap(WebKitWebView* web_view, bool swap) noexcept;

// Points the web context at the navigation guard, with the allow-list it
// is to apply; says so on standard error when the guard is missing.
void load_guard(WebKitWebContext* web_context, const AllowList* allow_list);

// user-message-received: a web process runs the navigation guard.
gboolean on_user_message_received(WebKitWebContext* web_context, WebKitUserMessage* message,
                                  gpointer data) noexcept;

// ---------------------------------------------------------------------------
// Page channel (page_channel.cpp)

// The name of the script message handler behind `window.tandrel.invoke`.
inline constexpr char CHANNEL[] = "tandrel";

// The channel's handler, the channel script and then the opener's page
// script, in every page's top frame.
GObjectPtr<WebKitUserContentManager> create_content_manager(const Application& app);

// script-message-with-reply-received: a page's request, always answered.
gboolean on_script_message_with_reply_received(WebKitUserContentManager* content, JSCValue* request,
                                               WebKitScriptMessageReply* reply,
                                               gpointer data) noexcept;

// ---------------------------------------------------------------------------
// Profile (profile.cpp)

// A persistent network session: its data and cookies in the profile folder
// (a damaged cookie store set aside first), its cache in the cache folder.
Result<GObjectPtr<WebKitNetworkSession>, Error> create_network_session(
    const std::string& identifier);

// ---------------------------------------------------------------------------
// Recovery (recovery.cpp)

// load-failed: a main-frame load failed.
gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent event, gchar* failing_uri,
                        GError* error, gpointer data) noexcept;

// web-process-terminated: the web process of the window ended.
void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept;

}  // namespace tandrel::shell
