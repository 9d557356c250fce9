// The GTK4 + WebKitGTK 6.0 shell's own definitions of the interface's types,
// shared by the files of this folder only.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace tandrel::shell {

// One reference to a GObject, released with the owner (for members; locals
// use g_autoptr).
struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to `object`.
template <class T>
GObjectPtr<T> take_ref(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

class Context {
public:
    Context(Identity identity, ContentStore pages)
        : identity(std::move(identity)), pages(std::move(pages)) {}

    const Identity identity;
    const ContentStore pages;
};

// How GTK and WebKit draw, as rendering.cpp chose it: whether its first
// step decided, and the environment variables it set.
struct RenderingChoice {
    bool decided = false;
    std::vector<const char*> set_variables;
};

class Application {
public:
    Application(GtkApplication* gtk, ContextRef context, PageRequestHandler on_page_request)
        : gtk(gtk), context(std::move(context)), on_page_request(std::move(on_page_request)) {}

    // Not owned: run() owns the application and clears this when the event
    // loop has ended, since windows, and through their handlers the handles,
    // keep references to the GtkApplication themselves.
    GtkApplication* gtk;
    const ContextRef context;
    const PageRequestHandler on_page_request;
    std::string opener_page_script;  // injected into every page; empty for none
    RenderingChoice rendering;       // kept out of the programs the opener starts
};

class Window {
public:
    Window(GtkWindow* window, WebKitWebView* web_view)
        : window(take_ref(window)), web_view(take_ref(web_view)) {}

    const GObjectPtr<GtkWindow> window;
    const GObjectPtr<WebKitWebView> web_view;
};

// The key under which a window keeps its label (a string owned by the window).
inline constexpr char WINDOW_LABEL_KEY[] = "tandrel-window-label";

// The key under which a window keeps a reference to its web view, which sits
// below the window's own child (the overlay of the find bar).
inline constexpr char WINDOW_WEB_VIEW_KEY[] = "tandrel-window-web-view";

// What asked for something of `web_view` now, for the hand-over's budget:
// the user (`by_the_user`: a choice in its context menu, whose gesture is
// the latest press on the web view, the one that opened the menu) or
// nobody known. Defined in web_view.cpp.
Initiator initiator_now(WebKitWebView* web_view, bool by_the_user) noexcept;

// Loads `address` in `web_view` from the event loop's next idle turn, not
// from inside the WebKit signal or the handler that asks for it. Defined in
// web_view.cpp.
void load_later(WebKitWebView* web_view, std::string address);

// The web view's data folder, $XDG_DATA_HOME/<identifier> (by default
// ~/.local/share/<identifier>), created with its parents; an error when it
// cannot be created or written. Defined in profile.cpp.
Result<std::string, Error> profile_folder(const std::string& identifier);

// Makes the window's web view and connects every signal of it: the channel
// and the policy signals become decisions of the allow-list and calls of
// the program's handlers. Defined in web_view.cpp.
Result<GObjectPtr<WebKitWebView>, Error> create_web_view(const AppHandle& app,
                                                         const WindowDescription& description);

// Saves the downloads of `web_view` (of its network session, its own) that
// `on_download` lets through in the user's download folder, tells the user
// each result, and puts the context menu's download items through
// `on_download` too; defined in downloads.cpp.
void connect_downloads(const AppHandle& app, WebKitWebView* web_view, DownloadHandler on_download);

// Answers the permission requests of `web_view` through `on_permission`
// (all refused when it is empty), asking the user in a dialog where it says
// so and keeping the answers in the profile folder, and shows the page's
// notifications as the application's; before anything loads. Defined in
// permissions.cpp.
void connect_permissions(const AppHandle& app, WebKitWebView* web_view,
                         WebKitWebContext* web_context, PermissionHandler on_permission);

// Choose GTK's cairo renderer and WebKit's CPU painting when the display's
// only GL is a software rasteriser, unless the user chose otherwise: the
// first before the display opens (it may tell GDK to set up no GL), the
// second once it is open, before any window exists; defined in
// rendering.cpp.
// Each step returns the choice so far; the second asks nothing when the
// first has decided.
RenderingChoice prepare_rendering();
RenderingChoice choose_rendering(GdkDisplay* display, RenderingChoice prepared);

// On X11, `window_class` becomes the class half of every window's
// WM_CLASS (the instance half is the program's name); nothing elsewhere.
// Before any window exists. Defined in window_class.cpp.
void set_window_class(GdkDisplay* display, const std::string& window_class);

// Takes the variables `choice` set out of the environment of a program the
// opener starts, which gets the user's own.
void keep_rendering_choice_out(GAppLaunchContext* context, const RenderingChoice& choice);

// The window's keys and mouse buttons (core/keys.h) and its find bar over
// the web view: returns the widget that holds both, the window's child.
// Defined in window_actions.cpp.
GtkWidget* add_window_actions(GtkWindow* window, WebKitWebView* web_view);

// Keeps in the web view's context menu only the items core/context_menu.h
// keeps, with `allows` deciding the addresses they act on. Defined in
// context_menu.cpp.
void connect_context_menu(WebKitWebView* web_view, NavigationFilter allows);

// Puts the download items of a context menu through the window's
// downloads: each is replaced by an item of the program's own that saves
// its address as a download of the page. Defined in downloads.cpp.
void route_menu_downloads(WebKitWebView* web_view, WebKitContextMenu* menu,
                          WebKitHitTestResult* hit);

// Shows the print dialog for the page, owned by `window`, and prints the
// page if the user asks for it; `open` holds the dialog while it is open,
// which a second call brings to the front instead of opening another.
void print_page(GtkWindow* window, WebKitWebView* web_view, GtkWindow** open);

// In a build that traces, traces the next frame GTK paints for `widget` as
// "frame painted: <label>"; nothing otherwise. Defined in window.cpp.
void trace_next_frame(GtkWidget* widget, std::string label);

// Registers the local scheme on `web_context`, answering each request from
// the context's store with `window_origin`; defined in local_scheme.cpp.
void register_local_scheme(WebKitWebContext* web_context, ContextRef context,
                           std::string window_origin);

}  // namespace tandrel::shell
