// What the window does with the keys and mouse buttons of the core's table
// (core/keys.h): reload, back and forward in the window's own history, the
// find bar over the page, printing and closing. The window takes these in
// the capture phase, before the page, as a browser's window takes its keys.
#include <gtk/gtkunixprint.h>

#include <string>
#include <utility>

#include "core/keys.h"
#include "shell/gtk/native.h"

namespace tandrel::shell {
namespace {

Key key_of(guint keyval) noexcept {
    switch (gdk_keyval_to_lower(keyval)) {
        case GDK_KEY_c:
            return Key::c;
        case GDK_KEY_d:
            return Key::d;
        case GDK_KEY_f:
            return Key::f;
        case GDK_KEY_g:
            return Key::g;
        case GDK_KEY_i:
            return Key::i;
        case GDK_KEY_j:
            return Key::j;
        case GDK_KEY_p:
            return Key::p;
        case GDK_KEY_q:
            return Key::q;
        case GDK_KEY_r:
            return Key::r;
        case GDK_KEY_w:
            return Key::w;
        case GDK_KEY_F3:
            return Key::f3;
        case GDK_KEY_F5:
            return Key::f5;
        case GDK_KEY_F12:
            return Key::f12;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return Key::left;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return Key::right;
        case GDK_KEY_Back:
            return Key::browser_back;
        case GDK_KEY_Forward:
            return Key::browser_forward;
        case GDK_KEY_Refresh:
        case GDK_KEY_Reload:
            return Key::browser_refresh;
        default:
            return Key::other;
    }
}

Modifiers modifiers_of(GdkModifierType state) noexcept {
    const auto held = state & gtk_accelerator_get_default_mod_mask();
    return Modifiers{.ctrl = (held & GDK_CONTROL_MASK) != 0,
                     .shift = (held & GDK_SHIFT_MASK) != 0,
                     .alt = (held & GDK_ALT_MASK) != 0,
                     .super = (held & (GDK_SUPER_MASK | GDK_META_MASK)) != 0};
}

// The window's find bar, its web view and the window, owned by the web
// view: the window's controllers act while the window, and so its web view,
// lives; the find controller's signals while the web view lives.
struct WindowActions {
    GtkWindow* window;  // not owned, and used only from the window's own events
    WebKitWebView* web_view;
    GtkWidget* find_bar;
    GtkWidget* find_entry;
    GtkWidget* find_result;
    GtkWindow* print_dialog = nullptr;  // while one is open
};

void delete_actions(gpointer data) noexcept { delete static_cast<WindowActions*>(data); }

WebKitFindController* find_controller(const WindowActions& actions) noexcept {
    return webkit_web_view_get_find_controller(actions.web_view);
}

constexpr guint32 FIND_OPTIONS =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
constexpr guint MAX_MATCHES = 1000;

void find(const WindowActions& actions) noexcept {
    const char* text = gtk_editable_get_text(GTK_EDITABLE(actions.find_entry));
    gtk_label_set_text(GTK_LABEL(actions.find_result), "");
    if (text == nullptr || *text == '\0') {
        webkit_find_controller_search_finish(find_controller(actions));
        return;
    }
    webkit_find_controller_search(find_controller(actions), text, FIND_OPTIONS, MAX_MATCHES);
    webkit_find_controller_count_matches(find_controller(actions), text, FIND_OPTIONS, MAX_MATCHES);
}

void open_find_bar(const WindowActions& actions) noexcept {
    gtk_widget_set_visible(actions.find_bar, TRUE);
    gtk_widget_grab_focus(actions.find_entry);
    gtk_editable_select_region(GTK_EDITABLE(actions.find_entry), 0, -1);
}

void close_find_bar(const WindowActions& actions) noexcept {
    if (!gtk_widget_get_visible(actions.find_bar)) return;
    webkit_find_controller_search_finish(find_controller(actions));
    gtk_widget_set_visible(actions.find_bar, FALSE);
    gtk_widget_grab_focus(GTK_WIDGET(actions.web_view));
}

// Next and previous go on from the last search; with none yet, the bar
// opens to ask for one.
void find_again(const WindowActions& actions, bool next) noexcept {
    const char* text = gtk_editable_get_text(GTK_EDITABLE(actions.find_entry));
    if (text == nullptr || *text == '\0') {
        open_find_bar(actions);
        return;
    }
    if (!gtk_widget_get_visible(actions.find_bar)) {
        gtk_widget_set_visible(actions.find_bar, TRUE);
        find(actions);
        return;
    }
    if (next) {
        webkit_find_controller_search_next(find_controller(actions));
    } else {
        webkit_find_controller_search_previous(find_controller(actions));
    }
}

void go_back(WebKitWebView* web_view) noexcept {
    if (webkit_web_view_can_go_back(web_view)) webkit_web_view_go_back(web_view);
}

void go_forward(WebKitWebView* web_view) noexcept {
    if (webkit_web_view_can_go_forward(web_view)) webkit_web_view_go_forward(web_view);
}

// Whether the window did something with `action` (and so the key or button
// is taken from the page).
bool carry_out(WindowActions& actions, WindowAction action) noexcept {
    switch (action) {
        case WindowAction::page:
            return false;
        case WindowAction::nothing:
            return true;
        case WindowAction::reload:
            webkit_web_view_reload(actions.web_view);
            return true;
        case WindowAction::reload_bypassing_cache:
            webkit_web_view_reload_bypass_cache(actions.web_view);
            return true;
        case WindowAction::back:
            go_back(actions.web_view);
            return true;
        case WindowAction::forward:
            go_forward(actions.web_view);
            return true;
        case WindowAction::find:
            open_find_bar(actions);
            return true;
        case WindowAction::find_next:
            find_again(actions, true);
            return true;
        case WindowAction::find_previous:
            find_again(actions, false);
            return true;
        case WindowAction::print:
            print_page(actions.window, actions.web_view, &actions.print_dialog);
            return true;
        case WindowAction::close:
            gtk_window_close(actions.window);
            return true;
    }
    return false;
}

gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                        gpointer data) noexcept {
    return carry_out(*static_cast<WindowActions*>(data),
                     key_action(key_of(keyval), modifiers_of(state)));
}

// The side buttons of a mouse. A click gesture would claim every button's
// sequence from the web view; a legacy controller sees the press and lets
// the others go on.
gboolean on_button_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) noexcept {
    if (gdk_event_get_event_type(event) != GDK_BUTTON_PRESS) return FALSE;
    return carry_out(*static_cast<WindowActions*>(data),
                     button_action(gdk_button_event_get_button(event)));
}

// ---------------------------------------------------------------------------
// The find bar

void on_search_changed(GtkSearchEntry*, gpointer data) noexcept {
    find(*static_cast<WindowActions*>(data));
}

void on_activate(GtkSearchEntry*, gpointer data) noexcept {
    webkit_find_controller_search_next(find_controller(*static_cast<WindowActions*>(data)));
}

void on_stop_search(GtkSearchEntry*, gpointer data) noexcept {
    close_find_bar(*static_cast<WindowActions*>(data));
}

// Shift+Enter in the entry finds the previous match (Enter alone is the
// entry's activate).
gboolean on_entry_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                              gpointer data) noexcept {
    const bool enter = keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter;
    if (!enter || modifiers_of(state) != Modifiers{.shift = true}) return FALSE;
    webkit_find_controller_search_previous(find_controller(*static_cast<WindowActions*>(data)));
    return TRUE;
}

void on_previous_clicked(GtkButton*, gpointer data) noexcept {
    webkit_find_controller_search_previous(find_controller(*static_cast<WindowActions*>(data)));
}

void on_next_clicked(GtkButton*, gpointer data) noexcept {
    webkit_find_controller_search_next(find_controller(*static_cast<WindowActions*>(data)));
}

void on_close_clicked(GtkButton*, gpointer data) noexcept {
    close_find_bar(*static_cast<WindowActions*>(data));
}

void on_counted_matches(WebKitFindController*, guint count, gpointer data) noexcept {
    const auto& actions = *static_cast<WindowActions*>(data);
    g_autofree char* text = count == 1             ? g_strdup("1 match")
                            : count >= MAX_MATCHES ? g_strdup_printf("%u+ matches", MAX_MATCHES)
                                                   : g_strdup_printf("%u matches", count);
    gtk_label_set_text(GTK_LABEL(actions.find_result), text);
}

void on_failed_to_find_text(WebKitFindController*, gpointer data) noexcept {
    gtk_label_set_text(GTK_LABEL(static_cast<WindowActions*>(data)->find_result), "No matches");
}

GtkWidget* find_button(const char* icon, const char* label, GCallback clicked,
                       WindowActions* actions) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon);
    gtk_widget_set_tooltip_text(button, label);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, label,
                                   -1);
    // The pointer's, not the keyboard's: Tab goes between the entry and the
    // page, Enter and Shift+Enter go on from the entry.
    gtk_widget_set_focusable(button, FALSE);
    g_signal_connect(button, "clicked", clicked, actions);
    return button;
}

// A small bar at the top right, over the page, so that the page keeps its
// size: the search entry, the number of matches, previous, next, close.
// Hidden, it takes no focus.
GtkWidget* create_find_bar(WindowActions* actions) {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_add_css_class(bar, "toolbar");
    gtk_widget_add_css_class(bar, "osd");
    gtk_widget_set_halign(bar, GTK_ALIGN_END);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_widget_set_margin_top(bar, 8);
    gtk_widget_set_margin_end(bar, 16);

    GtkWidget* entry = gtk_search_entry_new();
    gtk_widget_set_size_request(entry, 220, -1);
    gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   "Find in page", -1);
    g_signal_connect(entry, "search-changed", G_CALLBACK(on_search_changed), actions);
    g_signal_connect(entry, "activate", G_CALLBACK(on_activate), actions);
    g_signal_connect(entry, "stop-search", G_CALLBACK(on_stop_search), actions);
    g_signal_connect(entry, "next-match", G_CALLBACK(on_activate), actions);
    g_signal_connect(entry, "previous-match", G_CALLBACK(on_previous_clicked), actions);
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_entry_key_pressed), actions);
    gtk_widget_add_controller(entry, keys);

    GtkWidget* result = gtk_label_new("");
    gtk_widget_add_css_class(result, "dim-label");

    gtk_box_append(GTK_BOX(bar), entry);
    gtk_box_append(GTK_BOX(bar), result);
    gtk_box_append(GTK_BOX(bar), find_button("go-up-symbolic", "Previous match",
                                             G_CALLBACK(on_previous_clicked), actions));
    gtk_box_append(GTK_BOX(bar), find_button("go-down-symbolic", "Next match",
                                             G_CALLBACK(on_next_clicked), actions));
    gtk_box_append(GTK_BOX(bar), find_button("window-close-symbolic", "Close",
                                             G_CALLBACK(on_close_clicked), actions));
    gtk_widget_set_visible(bar, FALSE);
    actions->find_entry = entry;
    actions->find_result = result;
    return bar;
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) noexcept {
    g_printerr("tandrel: the page was not printed: %s\n",
               error != nullptr ? error->message : "for a reason WebKit does not name");
}

// One print dialog of the window at a time, with the operation it prints
// with. WebKit's own dialog runs a loop of its own and destroys the dialog
// once more after Escape has closed it (a critical message each time), so
// the window runs GTK's dialog itself and hands the answer to WebKit.
struct PrintDialog {
    GObjectPtr<WebKitPrintOperation> operation;
    GtkWindow* dialog;  // owned by GTK until it is destroyed
    GtkWindow** open;   // the window's pointer to the open dialog, cleared with it
};

void on_print_response(GtkDialog* dialog, int response, gpointer data) noexcept {
    auto* print = static_cast<PrintDialog*>(data);
    if (response == GTK_RESPONSE_OK) {
        GtkPrintUnixDialog* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
        g_autoptr(GtkPrintSettings) settings = gtk_print_unix_dialog_get_settings(chooser);
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(chooser)) {
            gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
        }
        webkit_print_operation_set_print_settings(print->operation.get(), settings);
        webkit_print_operation_set_page_setup(print->operation.get(),
                                              gtk_print_unix_dialog_get_page_setup(chooser));
        webkit_print_operation_print(print->operation.get());
    }
    // Escape and the close button end here too, as a response of their own:
    // the dialog is hidden on close, and goes once, here.
    gtk_window_destroy(GTK_WINDOW(dialog));
}

void delete_print_dialog(gpointer data, GClosure*) noexcept {
    auto* print = static_cast<PrintDialog*>(data);
    if (*print->open == print->dialog) *print->open = nullptr;
    delete print;
}

}  // namespace

void print_page(GtkWindow* window, WebKitWebView* web_view, GtkWindow** open) {
    if (*open != nullptr) {
        gtk_window_present(*open);
        return;
    }
    GObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(web_view));
    g_signal_connect(operation.get(), "failed", G_CALLBACK(on_print_failed), nullptr);
    GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, window);
    GtkPrintUnixDialog* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
    gtk_print_unix_dialog_set_manual_capabilities(
        chooser, static_cast<GtkPrintCapabilities>(
                     GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                     GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                     GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF |
                     GTK_PRINT_CAPABILITY_GENERATE_PS | GTK_PRINT_CAPABILITY_NUMBER_UP |
                     GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT));
    gtk_print_unix_dialog_set_embed_page_setup(chooser, TRUE);
    if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation.get())) {
        gtk_print_unix_dialog_set_settings(chooser, settings);
    }
    if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation.get())) {
        gtk_print_unix_dialog_set_page_setup(chooser, setup);
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_hide_on_close(GTK_WINDOW(dialog), TRUE);
    auto* print = new PrintDialog{std::move(operation), GTK_WINDOW(dialog), open};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_print_response), print,
                          delete_print_dialog, GConnectFlags{});
    *open = GTK_WINDOW(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

namespace {

// window.print(): the same dialog as Ctrl+P, owned by the window.
gboolean on_print(WebKitWebView* web_view, WebKitPrintOperation*, gpointer data) noexcept {
    auto* actions = static_cast<WindowActions*>(data);
    print_page(actions->window, web_view, &actions->print_dialog);
    return TRUE;
}

}  // namespace

GtkWidget* add_window_actions(GtkWindow* window, WebKitWebView* web_view) {
    auto* actions = new WindowActions{window, web_view, nullptr, nullptr, nullptr};
    g_object_set_data_full(G_OBJECT(web_view), "tandrel-window-actions", actions, delete_actions);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(web_view));
    actions->find_bar = create_find_bar(actions);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), actions->find_bar);

    WebKitFindController* finder = webkit_web_view_get_find_controller(web_view);
    g_signal_connect(finder, "counted-matches", G_CALLBACK(on_counted_matches), actions);
    g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(on_failed_to_find_text), actions);

    g_signal_connect(web_view, "print", G_CALLBACK(on_print), actions);

    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), actions);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);

    GtkEventController* buttons = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(buttons, GTK_PHASE_CAPTURE);
    g_signal_connect(buttons, "event", G_CALLBACK(on_button_event), actions);
    gtk_widget_add_controller(GTK_WIDGET(window), buttons);
    return overlay;
}

}  // namespace tandrel::shell
