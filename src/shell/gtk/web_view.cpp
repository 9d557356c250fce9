// The main window's web view on WebKitGTK 6.0: made with its profile
// (profile.cpp), the local origin, the navigation guard and the page scripts
// (page_channel.cpp), and every signal of it connected in create_web_view,
// each to the file of its concern: the policy (navigation_policy.cpp), the
// channel, and the recovery (recovery.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/local_address.h"
#include "core/local_origin.h"
#include "core/steady_clock.h"
#include "shell/gtk/web_view_state.h"
#include "shell/trace.h"

namespace tandrel::shell {
namespace {

void delete_state(gpointer data) noexcept { delete static_cast<WebViewState*>(data); }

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

gboolean load_pending(gpointer data) noexcept {
    const auto& pending = *static_cast<const PendingLoad*>(data);
    webkit_web_view_load_uri(pending.web_view.get(), pending.address.c_str());
    return G_SOURCE_REMOVE;
}

void delete_pending(gpointer data) noexcept { delete static_cast<PendingLoad*>(data); }

// WebKit looks up and connects to the server of a web address as soon as a
// load of it is asked for, long before the web process that would make the
// request has started. So `address` is loaded and, in the same turn of the
// event loop, the first address after it: the web process gets both loads
// in that order, the second replaces the first before the first's
// navigation is decided, and that navigation is refused in any case
// (WebViewState::connecting_load_pending). The connection stays open for
// the start page's probe; without the network it fails unseen.
void connect_by_refused_load(WebKitWebView* web_view, WebViewState& state,
                             const std::optional<Url>& address) {
    if (!address || !is_web_address(*address)) return;
    state.connecting_load_pending = true;
    webkit_web_view_load_uri(web_view, address->href().c_str());
    trace("connecting early", address->href());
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
// process, and ends a return of the recovery.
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

// A handler on an object that WebKit may keep longer than the web view:
// disconnected when `state` goes with the web view.
void connect_for_life_of(WebViewState& state, gpointer object, const char* signal,
                         GCallback handler) {
    const gulong id = g_signal_connect(object, signal, handler, &state);
    state.connections.push_back({take_ref(G_OBJECT(object)), id});
}

}  // namespace

bool shows_local_page(WebKitWebView* web_view) noexcept {
    const char* uri = webkit_web_view_get_uri(web_view);
    if (uri == nullptr) return false;
    const std::string_view address(uri);
    return address.size() > LOCAL_SCHEME.size() && address.starts_with(LOCAL_SCHEME) &&
           address[LOCAL_SCHEME.size()] == ':';
}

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
    load_guard(web_context.get(), description.allow_list.get());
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
    auto* state = new WebViewState{description.allow_list, description.hand_over,
                                   description.on_new_window, app->on_page_request, first_address};
    g_object_set_data_full(G_OBJECT(web_view.get()), STATE_KEY, state, delete_state);

    // Every signal of the web view and of what it keeps: the web view's own
    // are disconnected by it before `state` goes, the others when it goes.
    connect_for_life_of(*state, web_context.get(), "user-message-received",
                        G_CALLBACK(on_user_message_received));
    connect_for_life_of(*state, content.get(),
                        (std::string("script-message-with-reply-received::") + CHANNEL).c_str(),
                        G_CALLBACK(on_script_message_with_reply_received));
    g_signal_connect(web_view.get(), "decide-policy", G_CALLBACK(on_decide_policy), state);
    g_signal_connect(web_view.get(), "create", G_CALLBACK(on_create), state);
    g_signal_connect(web_view.get(), "load-changed", G_CALLBACK(on_load_changed), state);
    g_signal_connect(web_view.get(), "load-failed", G_CALLBACK(on_load_failed), state);
    g_signal_connect(web_view.get(), "web-process-terminated",
                     G_CALLBACK(on_web_process_terminated), state);
    GtkEventController* input = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
    g_signal_connect(input, "event", G_CALLBACK(on_input), state);
    gtk_widget_add_controller(GTK_WIDGET(web_view.get()), input);
    connect_downloads(app, web_view.get(), description.on_download);
    connect_permissions(app, web_view.get(), web_context.get(), description.on_permission);

    // Processes swap from the first page on unless it is a local one.
    set_process_swap(web_view.get(), first_address.scheme() != LOCAL_SCHEME);
    connect_by_refused_load(web_view.get(), *state, description.start_address);
    webkit_web_view_load_uri(web_view.get(), first_address.href().c_str());
    return web_view;
}

}  // namespace tandrel::shell
