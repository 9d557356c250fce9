// The web view's permission requests and web notifications on WebKitGTK 6.0:
// each request is put to the program's permission handler with the answer
// the profile keeps for its origin and kind, and the decision applied: the
// request allowed or denied, or a small modal dialog of the window asks the
// user, whose answer is kept in the profile folder. Allowed notifications
// are shown as desktop notifications of the application; activating one
// raises the window and tells the page.
#include "core/permissions.h"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/native.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace tandrel::shell {
namespace {

constexpr char STATE_KEY[] = "tandrel-permissions";
// The application action a web notification's activation runs, with the
// notification's WebKit id as its target.
constexpr char CLICKED_ACTION[] = "tandrel-web-notification-clicked";
// The profile's file of answers.
constexpr char ANSWERS_FILE[] = "permissions.txt";

struct Request {
    GObjectPtr<WebKitPermissionRequest> request;
    PermissionKind kind;
    Url origin_address;
};

struct Shown {
    GObjectPtr<WebKitNotification> notification;
    gulong closed = 0;
};

struct PermissionState {
    AppHandle app;
    WebKitWebView* web_view;  // the owner
    PermissionHandler on_permission;
    std::string file;  // empty when the profile folder cannot be used
    PermissionStore store;
    // The request the dialog asks about, first, and those waiting for it.
    std::deque<Request> waiting;
    GtkWindow* dialog = nullptr;
    std::vector<gulong> dialog_handlers;
    std::map<guint64, Shown> notifications;
    GObjectPtr<GSimpleAction> clicked_action;
    gulong clicked_handler = 0;
    GObjectPtr<WebKitWebContext> web_context;
    gulong initialize_handler = 0;

    PermissionState(AppHandle app, WebKitWebView* web_view, PermissionHandler on_permission)
        : app(std::move(app)), web_view(web_view), on_permission(std::move(on_permission)) {}
    PermissionState(const PermissionState&) = delete;
    PermissionState& operator=(const PermissionState&) = delete;
    ~PermissionState();
};

PermissionState& state_of(gpointer data) noexcept { return *static_cast<PermissionState*>(data); }

// ---------------------------------------------------------------------------
// Requests

PermissionKind kind_of(WebKitPermissionRequest* request) noexcept {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::notifications;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::geolocation;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::clipboard_read;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) {
            return PermissionKind::display_capture;
        }
        const bool audio = webkit_user_media_permission_is_for_audio_device(media);
        const bool video = webkit_user_media_permission_is_for_video_device(media);
        if (audio && video) return PermissionKind::camera_and_microphone;
        if (video) return PermissionKind::camera;
        if (audio) return PermissionKind::microphone;
        return PermissionKind::other;
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionKind::device_info;
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::pointer_lock;
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) {
        return PermissionKind::media_key_system;
    }
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
        return PermissionKind::storage_access;
    }
    return PermissionKind::other;
}

// The address a request comes from. WebKitGTK names the requesting frame
// for none of them, so it is the page's: the main frame's address (only a
// request for a frame's own site data names that site, whose https root
// stands for it). A frame of another origin is held to the page's own
// permissions policy by WebKit itself.
std::optional<Url> origin_address_of(WebKitWebView* web_view, WebKitPermissionRequest* request) {
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
        const char* domain = webkit_website_data_access_permission_request_get_requesting_domain(
            WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request));
        if (domain == nullptr) return std::nullopt;
        auto parsed = parse_url(std::string("https://") + domain + "/");
        if (!parsed) return std::nullopt;
        return std::move(*parsed);
    }
    const char* uri = webkit_web_view_get_uri(web_view);
    if (uri == nullptr) return std::nullopt;
    auto parsed = parse_url(uri);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

PermissionDecision decide(const PermissionState& state, const Url& origin_address,
                          PermissionKind kind) {
    if (!state.on_permission) return PermissionDecision::deny;
    return state.on_permission(origin_address, state.store.answer(origin_address, kind));
}

void apply(WebKitPermissionRequest* request, bool allowed) noexcept {
    if (allowed) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
}

// Writes the answers to the profile's file in one step (a temporary file
// renamed over it); a failure is said on standard error, and the answers
// still hold in this run.
void save(const PermissionState& state) {
    if (state.file.empty()) return;
    const std::string text = state.store.serialize();
    g_autoptr(GError) error = nullptr;
    if (!g_file_set_contents(state.file.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                             &error)) {
        g_printerr("tandrel: warning: the permission answers cannot be kept in %s: %s\n",
                   state.file.c_str(), error->message);
    }
}

void load(PermissionState& state) {
    auto folder = profile_folder(state.app->context->identity.identifier);
    if (!folder) return;  // WebKit's own session has said so already
    g_autofree char* file = g_build_filename(folder->c_str(), ANSWERS_FILE, nullptr);
    state.file = file;
    g_autofree char* text = nullptr;
    gsize size = 0;
    g_autoptr(GError) error = nullptr;
    if (!g_file_get_contents(file, &text, &size, &error)) {
        if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
            g_printerr("tandrel: warning: the permission answers in %s cannot be read: %s\n", file,
                       error->message);
        }
        return;
    }
    PermissionStore::Parsed parsed = PermissionStore::parse(std::string_view(text, size));
    if (parsed.skipped > 0) {
        g_printerr(
            "tandrel: warning: %zu lines of %s are not permission answers and are left out\n",
            parsed.skipped, file);
    }
    state.store = std::move(parsed.store);
}

void ask_next(PermissionState& state);

// The user's answer to the dialog's request; `keep`: whether it is kept, or
// counts for this request only.
void answer_dialog(PermissionState& state, PermissionAnswer answer, bool keep) {
    if (state.waiting.empty()) return;
    Request request = std::move(state.waiting.front());
    state.waiting.pop_front();
    if (keep && state.store.remember(request.origin_address, request.kind, answer)) save(state);
    apply(request.request.get(), answer == PermissionAnswer::allow);
}

void close_dialog(PermissionState& state) noexcept {
    GtkWindow* dialog = std::exchange(state.dialog, nullptr);
    if (dialog == nullptr) return;
    for (const gulong handler : state.dialog_handlers) g_signal_handler_disconnect(dialog, handler);
    state.dialog_handlers.clear();
    gtk_window_destroy(dialog);
}

void on_allow(GtkButton*, gpointer data) noexcept {
    try {
        PermissionState& state = state_of(data);
        close_dialog(state);
        answer_dialog(state, PermissionAnswer::allow, true);
        ask_next(state);
    } catch (...) {
        // The request stays waiting; the next one asks again.
    }
}

void on_deny(GtkButton*, gpointer data) noexcept {
    try {
        PermissionState& state = state_of(data);
        close_dialog(state);
        answer_dialog(state, PermissionAnswer::deny, true);
        ask_next(state);
    } catch (...) {
        // As above.
    }
}

// Escape or the window's close button: "Don't allow" for this time only.
gboolean on_close_request(GtkWindow*, gpointer data) noexcept {
    try {
        PermissionState& state = state_of(data);
        close_dialog(state);
        answer_dialog(state, PermissionAnswer::deny, false);
        ask_next(state);
    } catch (...) {
        // As above.
    }
    return TRUE;  // destroyed already
}

GtkWidget* dialog_button(const char* label, GCallback handler, PermissionState& state) {
    GtkWidget* button = gtk_button_new_with_label(label);
    g_signal_connect(button, "clicked", handler, &state);
    return button;
}

// The dialog for the first waiting request: the product name, the question,
// and "Don't allow" beside "Allow", modal over the web view's window.
void show_dialog(PermissionState& state) {
    const Request& request = state.waiting.front();
    const std::string& name = state.app->context->identity.name;
    GtkWidget* dialog = gtk_window_new();
    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_title(window, name.c_str());
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    if (GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(state.web_view)); GTK_IS_WINDOW(root)) {
        gtk_window_set_transient_for(window, GTK_WINDOW(root));
    }

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 20);
    gtk_widget_set_margin_bottom(box, 20);
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);
    GtkWidget* heading = gtk_label_new(nullptr);
    g_autofree char* markup = g_markup_printf_escaped("<b>%s</b>", name.c_str());
    gtk_label_set_markup(GTK_LABEL(heading), markup);
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    const std::string question = permission_question(request.origin_address, request.kind);
    GtkWidget* text = gtk_label_new(question.c_str());
    gtk_label_set_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 48);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_set_homogeneous(GTK_BOX(buttons), TRUE);
    gtk_widget_set_margin_top(buttons, 8);
    GtkWidget* deny = dialog_button("Don't allow", G_CALLBACK(on_deny), state);
    GtkWidget* allow = dialog_button("Allow", G_CALLBACK(on_allow), state);
    gtk_widget_add_css_class(allow, "suggested-action");
    gtk_box_append(GTK_BOX(buttons), deny);
    gtk_box_append(GTK_BOX(buttons), allow);
    gtk_box_append(GTK_BOX(box), heading);
    gtk_box_append(GTK_BOX(box), text);
    gtk_box_append(GTK_BOX(box), buttons);
    gtk_window_set_child(window, box);

    // Escape closes the dialog as its close button does.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, static_cast<GdkModifierType>(0)),
                         gtk_named_action_new("window.close")));
    gtk_widget_add_controller(dialog, keys);

    state.dialog = window;
    state.dialog_handlers.push_back(
        g_signal_connect(dialog, "close-request", G_CALLBACK(on_close_request), &state));
    gtk_window_present(window);
}

// Answers the waiting requests that no longer need the user (an answer kept
// since they came, or a page that has gone), and asks about the first of
// the rest.
void ask_next(PermissionState& state) {
    while (state.dialog == nullptr && !state.waiting.empty()) {
        const Request& request = state.waiting.front();
        const PermissionDecision decision = decide(state, request.origin_address, request.kind);
        if (decision == PermissionDecision::ask) {
            show_dialog(state);
            return;
        }
        apply(request.request.get(), decision == PermissionDecision::allow);
        state.waiting.pop_front();
    }
}

gboolean on_permission_request(WebKitWebView* web_view, WebKitPermissionRequest* request,
                               gpointer data) noexcept {
    bool answered = false;
    try {
        PermissionState& state = state_of(data);
        const PermissionKind kind = kind_of(request);
        std::optional<Url> origin_address = origin_address_of(web_view, request);
        if (origin_address) {
            const PermissionDecision decision = decide(state, *origin_address, kind);
            if (decision == PermissionDecision::ask) {
                state.waiting.push_back({take_ref(request), kind, std::move(*origin_address)});
                answered = true;
                ask_next(state);
            } else {
                apply(request, decision == PermissionDecision::allow);
                answered = true;
            }
        }
    } catch (...) {
        // Refused below, unless it waits already.
    }
    if (!answered) webkit_permission_request_deny(request);
    return TRUE;
}

// Every new web process learns which origins may show notifications and
// which may not, so that a page that only reads Notification.permission
// sees the kept answer, and a request of a decided origin is not made.
void on_initialize_notification_permissions(WebKitWebContext* web_context, gpointer data) noexcept {
    try {
        const PermissionState& state = state_of(data);
        GList* allowed = nullptr;
        GList* disallowed = nullptr;
        for (const PermissionAnswer answer : {PermissionAnswer::allow, PermissionAnswer::deny}) {
            for (const std::string& origin :
                 state.store.origins(PermissionKind::notifications, answer)) {
                auto address = parse_url(origin);
                if (!address) continue;
                const PermissionDecision decision =
                    decide(state, *address, PermissionKind::notifications);
                if (decision == PermissionDecision::ask) continue;
                WebKitSecurityOrigin* security = webkit_security_origin_new_for_uri(origin.c_str());
                if (decision == PermissionDecision::allow) {
                    allowed = g_list_prepend(allowed, security);
                } else {
                    disallowed = g_list_prepend(disallowed, security);
                }
            }
        }
        webkit_web_context_initialize_notification_permissions(web_context, allowed, disallowed);
        g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
        g_list_free_full(disallowed,
                         reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    } catch (...) {
        // The web process asks for each origin instead.
    }
}

// ---------------------------------------------------------------------------
// Web notifications

std::string notification_key(guint64 id) { return "web-notification-" + std::to_string(id); }

void withdraw(PermissionState& state, guint64 id) noexcept {
    const auto found = state.notifications.find(id);
    if (found == state.notifications.end()) return;
    g_signal_handler_disconnect(found->second.notification.get(), found->second.closed);
    state.notifications.erase(found);
    if (state.app->gtk != nullptr) {
        g_application_withdraw_notification(G_APPLICATION(state.app->gtk),
                                            notification_key(id).c_str());
    }
}

// The page closed its notification, or WebKit did for it.
void on_notification_closed(WebKitNotification* notification, gpointer data) noexcept {
    try {
        withdraw(state_of(data), webkit_notification_get_id(notification));
    } catch (...) {
        // It stays on the desktop.
    }
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification,
                              gpointer data) noexcept {
    try {
        PermissionState& state = state_of(data);
        if (state.app->gtk == nullptr) return TRUE;
        const guint64 id = webkit_notification_get_id(notification);
        const char* title = webkit_notification_get_title(notification);
        const char* body = webkit_notification_get_body(notification);
        g_autoptr(GNotification) shown = g_notification_new(title != nullptr ? title : "");
        if (body != nullptr && *body != '\0') g_notification_set_body(shown, body);
        g_autoptr(GIcon) icon = g_themed_icon_new(state.app->context->identity.identifier.c_str());
        g_notification_set_icon(shown, icon);
        g_notification_set_default_action_and_target_value(
            shown, (std::string("app.") + CLICKED_ACTION).c_str(), g_variant_new_uint64(id));
        if (state.notifications.find(id) == state.notifications.end()) {
            const gulong closed = g_signal_connect(notification, "closed",
                                                   G_CALLBACK(on_notification_closed), &state);
            state.notifications.emplace(id, Shown{take_ref(notification), closed});
        }
        g_application_send_notification(G_APPLICATION(state.app->gtk), notification_key(id).c_str(),
                                        shown);
    } catch (...) {
        // Not shown.
    }
    return TRUE;
}

// The window comes up with the focus. The activation comes from the
// desktop's notification server, not from an input event of the program's,
// so on X11 it is dated with the server's time now: dated with the last
// event the program saw, as gtk_window_present does, the focus change is
// ignored when anything has taken the focus since.
void raise_window(GtkWindow* window) {
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) {
        time = gdk_x11_get_server_time(surface);
    }
#endif
    gtk_window_present_with_time(window, time);
}

// A web notification was activated on the desktop: the window comes up and
// the page hears of the click.
void on_notification_activated(GSimpleAction*, GVariant* target, gpointer data) noexcept {
    try {
        PermissionState& state = state_of(data);
        if (target == nullptr || !g_variant_is_of_type(target, G_VARIANT_TYPE_UINT64)) return;
        const guint64 id = g_variant_get_uint64(target);
        if (GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(state.web_view)); GTK_IS_WINDOW(root)) {
            raise_window(GTK_WINDOW(root));
        }
        const auto found = state.notifications.find(id);
        if (found == state.notifications.end()) return;
        webkit_notification_clicked(found->second.notification.get());
    } catch (...) {
        // Nothing more happens.
    }
}

void register_clicked_action(PermissionState& state) {
    if (state.app->gtk == nullptr) return;
    GActionMap* actions = G_ACTION_MAP(state.app->gtk);
    GAction* existing = g_action_map_lookup_action(actions, CLICKED_ACTION);
    if (existing != nullptr && G_IS_SIMPLE_ACTION(existing)) {
        state.clicked_action = take_ref(G_SIMPLE_ACTION(existing));
    } else {
        state.clicked_action.reset(g_simple_action_new(CLICKED_ACTION, G_VARIANT_TYPE_UINT64));
        g_action_map_add_action(actions, G_ACTION(state.clicked_action.get()));
    }
    state.clicked_handler = g_signal_connect(state.clicked_action.get(), "activate",
                                             G_CALLBACK(on_notification_activated), &state);
}

PermissionState::~PermissionState() {
    close_dialog(*this);
    // Every request is answered: those still waiting are refused.
    for (const Request& request : waiting) webkit_permission_request_deny(request.request.get());
    if (clicked_action) g_signal_handler_disconnect(clicked_action.get(), clicked_handler);
    if (web_context) g_signal_handler_disconnect(web_context.get(), initialize_handler);
    // The page that would hear of a click is gone with the web view.
    while (!notifications.empty()) withdraw(*this, notifications.begin()->first);
}

void delete_state(gpointer data) noexcept { delete static_cast<PermissionState*>(data); }

}  // namespace

void connect_permissions(const AppHandle& app, WebKitWebView* web_view,
                         WebKitWebContext* web_context, PermissionHandler on_permission) {
    auto* state = new PermissionState(app, web_view, std::move(on_permission));
    g_object_set_data_full(G_OBJECT(web_view), STATE_KEY, state, delete_state);
    load(*state);
    register_clicked_action(*state);
    g_signal_connect(web_view, "permission-request", G_CALLBACK(on_permission_request), state);
    g_signal_connect(web_view, "show-notification", G_CALLBACK(on_show_notification), state);
    state->web_context = take_ref(web_context);
    state->initialize_handler =
        g_signal_connect(web_context, "initialize-notification-permissions",
                         G_CALLBACK(on_initialize_notification_permissions), state);
}

}  // namespace tandrel::shell
