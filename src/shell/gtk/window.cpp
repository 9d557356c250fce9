// The main window on GTK: a GtkApplicationWindow holding the web view, with
// the title, sizes and background colour the program gives it.
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "shell/gtk/native.h"
#include "shell/trace.h"

namespace tandrel::shell {
namespace {

int logical_pixels(double size) { return static_cast<int>(std::lround(size)); }

// The window's own background, shown before the web view's first paint: a
// style class of its own (named after the window object, unique while it
// lives) and a provider for it on the display.
void set_window_background(GtkWindow* window, const Color& color) {
    char style_class[48];
    std::snprintf(style_class, sizeof style_class, "tandrel-window-%" G_GUINTPTR_FORMAT,
                  reinterpret_cast<guintptr>(window));
    g_autofree char* css =
        g_strdup_printf("window.%s { background-color: rgba(%u, %u, %u, %g); }", style_class,
                        color.red, color.green, color.blue, color.alpha / 255.0);
    g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1);
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                               GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_add_css_class(GTK_WIDGET(window), style_class);
}

// The trace's frames: the next frame GTK paints for `widget`, traced once.
// The clock owns the handler, and with it this.
struct NextFrame {
    std::string label;
    gulong handler = 0;
};

void on_after_paint(GdkFrameClock* clock, gpointer data) noexcept {
    auto* next = static_cast<NextFrame*>(data);
    trace("frame painted", next->label);
    g_signal_handler_disconnect(clock, next->handler);
}

void delete_next_frame(gpointer data, GClosure*) noexcept { delete static_cast<NextFrame*>(data); }

void on_realize_trace(GtkWidget* widget, gpointer) noexcept {
    trace("window realized");
    trace_next_frame(widget, "the window's first");
}

// The window's focus goes round: Tab from the page's last focusable element
// goes to its first, Shift+Tab from the first to the last, as in a browser.
// GTK's window ends its focus chain with no focus at all, which would cost
// a Tab press on the way round; so when the chain ends, it begins again from
// the other end in the same move. WebKit hands the focus to the window when
// it leaves the page, and takes it back at the page's first or last element.
struct TandrelWindow {
    GtkApplicationWindow parent;
};
struct TandrelWindowClass {
    GtkApplicationWindowClass parent;
};

G_DEFINE_TYPE(TandrelWindow, tandrel_window, GTK_TYPE_APPLICATION_WINDOW)

gboolean tandrel_window_focus(GtkWidget* widget, GtkDirectionType direction) noexcept {
    auto* const window_class = GTK_WIDGET_CLASS(tandrel_window_parent_class);
    if (window_class->focus(widget, direction)) return TRUE;
    const bool round = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
    return round && window_class->focus(widget, direction);
}

void tandrel_window_class_init(TandrelWindowClass* window_class) {
    GTK_WIDGET_CLASS(window_class)->focus = tandrel_window_focus;
}

void tandrel_window_init(TandrelWindow*) {}

// WebKit keeps a text view inside the web view, of no size, that only
// translates key bindings into editing commands; it is focusable, so Tab
// from the page's last element went into it, and from then on every key was
// typed there, out of sight. It gets the keys it translates without focus.
void keep_focus_out_of_hidden_children(WebKitWebView* web_view) {
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(web_view)); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_TEXT_VIEW(child)) gtk_widget_set_focusable(child, FALSE);
    }
}

// GTK's default size is the whole window's, title bar included: GTK draws
// one itself where the display server draws none (on Wayland, unless the
// compositor offers server-side decorations). So that the web view gets the
// inner size, the default size adds what the window needs beyond the web
// view, measured at the inner width once the window is realized (GTK makes
// its title bar then).
void set_inner_size(GtkWindow* window, GtkWidget* web_view, int width, int height) {
    gtk_widget_realize(GTK_WIDGET(window));
    int window_height = 0;
    int web_view_height = 0;
    gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, width, nullptr, &window_height,
                       nullptr, nullptr);
    gtk_widget_measure(web_view, GTK_ORIENTATION_VERTICAL, width, nullptr, &web_view_height,
                       nullptr, nullptr);
    const int decorations = window_height > web_view_height ? window_height - web_view_height : 0;
    if (tracing()) trace("window decorations", std::to_string(decorations));
    gtk_window_set_default_size(window, width, height + decorations);
}

}  // namespace

void trace_next_frame(GtkWidget* widget, std::string label) {
    if (!tracing()) return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    if (clock == nullptr) return;
    auto* next = new NextFrame{std::move(label)};
    next->handler = g_signal_connect_data(clock, "after-paint", G_CALLBACK(on_after_paint), next,
                                          delete_next_frame, GConnectFlags{});
}

Status build_window(const AppHandle& app, WindowDescription description) {
    if (!app || app->gtk == nullptr) return Error{"the application is not running"};
    auto web_view = create_web_view(app, description);
    if (!web_view) return web_view.error();
    trace("web view created");

    // Owned by GTK from here on; the user's close destroys it, and the
    // application ends with its last window.
    GtkWindow* window =
        GTK_WINDOW(g_object_new(tandrel_window_get_type(), "application", app->gtk, nullptr));
    g_object_set_data_full(G_OBJECT(window), WINDOW_LABEL_KEY, g_strdup(description.label.c_str()),
                           g_free);
    g_object_set_data_full(G_OBJECT(window), WINDOW_WEB_VIEW_KEY, g_object_ref(web_view->get()),
                           g_object_unref);
    gtk_window_set_title(window, description.title.c_str());
    // The minimum belongs to the web view, so that it bounds the client area
    // whatever decorations the window gets.
    gtk_widget_set_size_request(GTK_WIDGET(web_view->get()),
                                logical_pixels(description.min_inner_size.width),
                                logical_pixels(description.min_inner_size.height));
    set_window_background(window, description.background);
    keep_focus_out_of_hidden_children(web_view->get());
    connect_context_menu(web_view->get(), [allow_list = description.allow_list](const Url& target) {
        return allow_list && allow_list->allows(target);
    });
    gtk_window_set_child(window, add_window_actions(window, web_view->get()));
    if (tracing()) g_signal_connect(window, "realize", G_CALLBACK(on_realize_trace), nullptr);
    set_inner_size(window, GTK_WIDGET(web_view->get()),
                   logical_pixels(description.inner_size.width),
                   logical_pixels(description.inner_size.height));
    gtk_window_present(window);
    trace("window presented");
    return Done{};
}

}  // namespace tandrel::shell
