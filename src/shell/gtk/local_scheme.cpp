// The local origin on WebKitGTK: the web view loads the local scheme itself,
// so every request for tandrel://... reaches the scheme's handler in its
// canonical form. Each request is answered from the content store on a
// worker thread of GIO's pool and finished on the main thread.
#include <utility>

#include "core/local_origin.h"
#include "shell/gtk/native.h"
#include "shell/trace.h"

namespace tandrel::shell {
namespace {

// What a window's local request handler holds: shared with every request
// still being answered, so it outlives the web view if it must.
struct LocalOrigin {
    ContextRef context;
    std::string window_origin;
};

struct LocalRequest {
    std::shared_ptr<const LocalOrigin> origin;
    std::string address;
};

void delete_local_origin(gpointer data) noexcept {
    delete static_cast<std::shared_ptr<const LocalOrigin>*>(data);
}

void delete_local_request(gpointer data) noexcept { delete static_cast<LocalRequest*>(data); }

void delete_response(gpointer data) noexcept { delete static_cast<LocalResponse*>(data); }

void delete_body(gpointer data) noexcept { delete static_cast<std::string*>(data); }

// On the worker thread: resolve the page and build the response.
void serve(GTask* task, gpointer, gpointer data, GCancellable*) noexcept {
    const auto& request = *static_cast<const LocalRequest*>(data);
    try {
        auto* response = new LocalResponse(serve_local_request(
            request.origin->context->pages, request.address, request.origin->window_origin));
        g_task_return_pointer(task, response, delete_response);
    } catch (const std::exception& error) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", error.what());
    }
}

GObjectPtr<WebKitURISchemeResponse> to_scheme_response(LocalResponse& local) {
    auto* body = new std::string(std::move(local.body));
    g_autoptr(GBytes) bytes =
        g_bytes_new_with_free_func(body->data(), body->size(), delete_body, body);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes))));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(local.status),
                                          nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const Header& header : local.headers) {
        if (g_ascii_strcasecmp(header.name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(response.get(), header.value.c_str());
        }
        soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    return response;
}

// Back on the main thread: hand the response to the web view.
void finish(GObject* source, GAsyncResult* result, gpointer) noexcept {
    auto* request = WEBKIT_URI_SCHEME_REQUEST(source);
    g_autoptr(GError) error = nullptr;
    auto* local = static_cast<LocalResponse*>(g_task_propagate_pointer(G_TASK(result), &error));
    if (local == nullptr) {
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    const std::unique_ptr<LocalResponse> owned(local);
    try {
        GObjectPtr<WebKitURISchemeResponse> response = to_scheme_response(*owned);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
        trace("local page served", webkit_uri_scheme_request_get_uri(request));
    } catch (const std::exception& failure) {
        g_autoptr(GError) failed = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", failure.what());
        webkit_uri_scheme_request_finish_error(request, failed);
    }
}

void on_local_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    const auto& origin = *static_cast<const std::shared_ptr<const LocalOrigin>*>(data);
    trace("local page requested", webkit_uri_scheme_request_get_uri(request));
    try {
        auto* local = new LocalRequest{origin, webkit_uri_scheme_request_get_uri(request)};
        g_autoptr(GTask) task = g_task_new(request, nullptr, finish, nullptr);
        g_task_set_task_data(task, local, delete_local_request);
        g_task_run_in_thread(task, serve);
    } catch (const std::exception& failure) {
        g_autoptr(GError) failed = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", failure.what());
        webkit_uri_scheme_request_finish_error(request, failed);
    }
}

}  // namespace

void register_local_scheme(WebKitWebContext* web_context, ContextRef context,
                           std::string window_origin) {
    auto* origin = new std::shared_ptr<const LocalOrigin>(std::make_shared<const LocalOrigin>(
        LocalOrigin{std::move(context), std::move(window_origin)}));
    webkit_web_context_register_uri_scheme(web_context, std::string(LOCAL_SCHEME).c_str(),
                                           on_local_request, origin, delete_local_origin);
}

}  // namespace tandrel::shell
