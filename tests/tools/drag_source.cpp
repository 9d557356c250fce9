// A window that offers one address to drag, as another program's link would:
// `drag_source ADDRESS` shows a window titled "drag source" filled by one
// label; a drag that starts on it carries ADDRESS as text/uri-list and as
// text. The end-to-end tests drag it onto the program's window for real.
#include <gtk/gtk.h>

#include <cstring>
#include <string>

namespace {

const char* address = nullptr;

GdkContentProvider* on_prepare(GtkDragSource*, double, double, gpointer) noexcept {
    const std::string list = std::string(address) + "\r\n";
    g_autoptr(GBytes) bytes = g_bytes_new(list.data(), list.size());
    GdkContentProvider* kinds[] = {
        gdk_content_provider_new_for_bytes("text/uri-list", bytes),
        gdk_content_provider_new_typed(G_TYPE_STRING, address),
    };
    return gdk_content_provider_new_union(kinds, G_N_ELEMENTS(kinds));
}

void on_activate(GtkApplication* application, gpointer) noexcept {
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 120);
    GtkWidget* label = gtk_label_new(address);
    GtkDragSource* source = gtk_drag_source_new();
    gtk_drag_source_set_actions(source,
                                static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
    g_signal_connect(source, "prepare", G_CALLBACK(on_prepare), nullptr);
    gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
    gtk_window_set_child(GTK_WINDOW(window), label);
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        g_printerr("usage: drag_source ADDRESS\n");
        return 2;
    }
    address = argv[1];
    g_autoptr(GtkApplication) application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
    char* program[] = {argv[0], nullptr};
    return g_application_run(G_APPLICATION(application), 1, program);
}
