// The system opener on Linux: GIO's default handler for the address's URI
// scheme, which follows the user's MIME associations (x-scheme-handler/...).
#include "shell/gtk/native.h"

namespace tandrel::shell {
namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer) noexcept {
    g_autoptr(GError) error = nullptr;
    // A failure to open is dropped: nothing is shown or logged.
    g_app_info_launch_default_for_uri_finish(result, &error);
}

}  // namespace

Status open_address(const AppHandle& app, std::string_view address) {
    if (!app || app->gtk == nullptr) return Error{"the application is not running"};
    const std::string uri(address);
    GdkDisplay* display = gdk_display_get_default();
    g_autoptr(GdkAppLaunchContext) launch_context =
        display != nullptr ? gdk_display_get_app_launch_context(display) : nullptr;
    if (launch_context != nullptr) {
        keep_rendering_choice_out(G_APP_LAUNCH_CONTEXT(launch_context), app->rendering);
    }
    // Asynchronous, so that the event loop never waits for the handler to
    // be found or started.
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), launch_context != nullptr ? G_APP_LAUNCH_CONTEXT(launch_context) : nullptr,
        nullptr, on_launched, nullptr);
    return Done{};
}

}  // namespace tandrel::shell
