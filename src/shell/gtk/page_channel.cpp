// The page-to-shell channel on WebKitGTK: `window.tandrel.invoke` in every
// page's top frame, and the answer to each request the page sends through
// it.
#include <optional>
#include <string>
#include <string_view>

#include "core/page_requests.h"
#include "core/utf8.h"
#include "shell/gtk/web_view_state.h"

namespace tandrel::shell {
namespace {

// Defines `window.tandrel.invoke(command, payload)`, which sends the request
// to the shell and returns a promise for its answer. Runs before every other
// script of the page; the property can be neither replaced nor removed. A
// request that cannot be sent (a payload holding a function or a DOM node)
// is rejected here with the cloning error: WebKit would drop it and leave
// its promise pending for good.
constexpr char CHANNEL_SCRIPT[] = R"js((() => {
  const handler = window.webkit.messageHandlers.tandrel;
  const post = handler.postMessage.bind(handler);
  const clone = structuredClone;
  const invoke = (command, payload) => {
    try {
      return post(clone({command: String(command),
                         payload: payload === undefined ? null : payload}));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  Object.defineProperty(window, 'tandrel', {value: Object.freeze({invoke})});
})();
)js";

// Turns a text into a well-formed one: each lone surrogate becomes U+FFFD.
constexpr char WELL_FORMED[] = "(text) => String.prototype.toWellFormed.call(text)";

// The UTF-8 of the JavaScript text `text`, whole. jsc_value_to_string ends at
// the first NUL, and it and jsc_value_to_string_as_bytes both end at a lone
// surrogate, which UTF-8 cannot carry; so the text is made well-formed first,
// in the request's own context (the shell's, where no page script runs), and
// then taken as bytes.
std::string utf8_of(JSCValue* text) {
    JSCContext* context = jsc_value_get_context(text);
    g_autoptr(JSCValue) well_formed = jsc_context_evaluate(context, WELL_FORMED, -1);
    g_autoptr(JSCValue) whole =
        jsc_value_is_function(well_formed)
            ? jsc_value_function_call(well_formed, JSC_TYPE_VALUE, text, G_TYPE_NONE)
            : nullptr;
    jsc_context_clear_exception(context);
    g_autoptr(GBytes) bytes =
        jsc_value_to_string_as_bytes(whole != nullptr && jsc_value_is_string(whole) ? whole : text);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return size == 0 ? std::string() : std::string(data, size);
}

// The command a request names: its "command" member when that is text.
std::optional<std::string> command_of(JSCValue* request) {
    if (!jsc_value_is_object(request) || !jsc_value_object_has_property(request, "command")) {
        return std::nullopt;
    }
    g_autoptr(JSCValue) command = jsc_value_object_get_property(request, "command");
    if (!jsc_value_is_string(command)) return std::nullopt;
    return utf8_of(command);
}

void add_top_frame_script(WebKitUserContentManager* content, const char* source) {
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
}

}  // namespace

// Every request is answered with an error reply: an unanswered one would
// resolve the page's promise with undefined. WebKit hands the reply's text
// to the page as a C string, so a NUL of the command's name goes as U+FFFD.
gboolean on_script_message_with_reply_received(WebKitUserContentManager*, JSCValue* request,
                                               WebKitScriptMessageReply* reply,
                                               gpointer data) noexcept {
    std::string answer(INVALID_REQUEST);
    try {
        const std::optional<std::string> command = command_of(request);
        if (command) answer = replace_nul(state_of(data).on_page_request(*command));
    } catch (...) {
        answer = std::string(INVALID_REQUEST);
    }
    webkit_script_message_reply_return_error_message(reply, answer.c_str());
    return TRUE;
}

// The channel's handler, the channel script and then the opener's page
// script, in every page's top frame.
GObjectPtr<WebKitUserContentManager> create_content_manager(const Application& app) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), CHANNEL,
                                                                           nullptr);
    add_top_frame_script(content.get(), CHANNEL_SCRIPT);
    if (!app.opener_page_script.empty()) {
        add_top_frame_script(content.get(), app.opener_page_script.c_str());
    }
    return content;
}

}  // namespace tandrel::shell
