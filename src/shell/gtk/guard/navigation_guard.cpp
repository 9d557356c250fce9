// The navigation guard, a module that WebKit loads into every web process
// of the program's web views. It sees each request before the web process
// sends it and passes it to the core's guard_request: a top-level document
// that the allow-list refuses goes to a refusal address instead, which the
// window hands over from the failed load (recovery.cpp). It links the same
// allow-list and URL parser as the program, and gets the allow-list's start
// address and extra hosts from the program, as the web process's
// initialization data.
#include "core/navigation_guard.h"

#include <webkit/webkit-web-process-extension.h>

#include <optional>
#include <string>

#include "shell/gtk/guard/guard_protocol.h"

namespace {

using namespace tandrel;

struct Guard {
    AllowList allow_list;
};

// What the guard keeps of one page: whether the document it shows has yet
// to have its first waiting probe held back, armed at each top-level
// document.
struct PageGuard {
    const Guard* guard;
    ProbeHold probe_hold{true};
};

void delete_page_guard(gpointer data, GClosure*) noexcept { delete static_cast<PageGuard*>(data); }

const char* header(WebKitURIRequest* request, const char* name) noexcept {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    return headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
}

const char* or_empty(const char* text) noexcept { return text != nullptr ? text : ""; }

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer data) noexcept {
    auto& page_guard = *static_cast<PageGuard*>(data);
    const Guard& guard = *page_guard.guard;
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri == nullptr) return FALSE;
    try {
        const OutgoingRequest outgoing{
            .uri = uri,
            .fetch_destination = or_empty(header(request, "Sec-Fetch-Dest")),
            .page_uri = or_empty(webkit_web_page_get_uri(page)),
            .redirected_from = redirected_response != nullptr
                                   ? or_empty(webkit_uri_response_get_uri(redirected_response))
                                   : "",
        };
        if (is_top_level_document(outgoing)) {
            page_guard.probe_hold.arm();
        } else if (page_guard.probe_hold.holds(outgoing, guard.allow_list.start())) {
            webkit_uri_request_set_uri(request, REFUSAL_PREFIX);
            return FALSE;
        }
        if (const std::optional<std::string> instead = guard_request(outgoing, guard.allow_list)) {
            webkit_uri_request_set_uri(request, instead->c_str());
        }
    } catch (...) {
        // Undecided: sent nowhere.
        webkit_uri_request_set_uri(request, REFUSAL_PREFIX);
    }
    // Returning TRUE would cancel the request, and WebKit would replace the
    // page with a blank one; the refusal address fails the load instead.
    return FALSE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer data) noexcept {
    g_signal_connect_data(page, "send-request", G_CALLBACK(on_send_request),
                          new PageGuard{static_cast<const Guard*>(data)}, delete_page_guard,
                          G_CONNECT_DEFAULT);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* user_data) noexcept {
    std::optional<AllowList> allow_list;
    try {
        allow_list = guard_allow_list(user_data);
    } catch (...) {
        allow_list.reset();
    }
    // Without an allow-list nothing can be decided: the window is not told
    // that the guard is there, and decides on its own.
    if (!allow_list) return;
    // Lives as long as the web process.
    auto* guard = new Guard{std::move(*allow_list)};
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), guard);
    webkit_web_process_extension_send_message_to_context(
        extension, webkit_user_message_new(GUARD_READY_MESSAGE, nullptr), nullptr, nullptr,
        nullptr);
}
