// The reference the start-up bench measures the program against: the least a
// GTK4 + WebKitGTK 6.0 program needs to show one page. One 1280 x 820 window
// with one web view and nothing else: no profile of its own, no local scheme,
// no page scripts, no policy handlers.
//
//   bare_window ADDRESS   opens ADDRESS
//   bare_window           shows PAGE, compiled in: a page of the start page's
//                         size and background that, once the network is back
//                         (the `online` event), requests ONLINE_ADDRESS
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace {

constexpr char ONLINE_ADDRESS[] = "https://app.tandrel.com/bench/online";

constexpr char PAGE[] = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Reference page</title>
<style>
body { margin: 0; min-height: 100vh; display: grid; place-items: center;
       font: 15px/1.5 -apple-system, 'Segoe UI', Roboto, sans-serif;
       color: #1c1917; background: #f6f4f1; }
main { max-width: 360px; padding: 32px; text-align: center; }
svg { width: 40px; height: 40px; stroke: #1f4d3a; margin-bottom: 12px; }
h1 { font-size: 20px; margin: 0 0 8px; }
p { margin: 0 0 20px; color: #57534e; }
</style>
</head>
<body>
<main>
<svg viewBox="0 0 24 24" fill="none" stroke-width="1.6" stroke-linecap="round"
     aria-hidden="true"><circle cx="12" cy="12" r="9"/></svg>
<h1>Reference page</h1>
<p>A page compiled into the reference window, as large as the program's own
start page and painted on the same background, so that the two show the
same amount of work when they reach the screen. It loads nothing from the
network; once the network is back it tells the bench server so.</p>
</main>
<script>
// Tells the bench server when WebKit reports the network back.
addEventListener('online', () => {
  fetch('@ONLINE@', {mode: 'no-cors', cache: 'no-store'}).catch(() => {});
});
</script>
</body>
</html>
)html";

void on_activate(GtkApplication* application, gpointer address) {
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GtkWidget* web_view = webkit_web_view_new();
    gtk_window_set_child(GTK_WINDOW(window), web_view);
    if (address != nullptr) {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), static_cast<const char*>(address));
    } else {
        g_autoptr(GString) page = g_string_new(PAGE);
        g_string_replace(page, "@ONLINE@", ONLINE_ADDRESS, 1);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(web_view), page->str, nullptr);
    }
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
    g_autoptr(GtkApplication) application =
        gtk_application_new("com.tandrel.bench.BareWindow", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate),
                     argc > 1 ? argv[1] : nullptr);
    // The address is ours, not GApplication's: it sees no arguments.
    return g_application_run(G_APPLICATION(application), 1, argv);
}
