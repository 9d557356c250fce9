// The page-to-shell channel on WebView2: the channel script that defines
// `window.tandrel.invoke`, the texts of its requests and answers, and the
// answer to each web message a page sends through it.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "core/page_requests.h"
#include "core/utf8.h"
#include "shell/win32/native.h"
#include "shell/win32/web_view.h"

namespace tandrel::shell {

using namespace webview2;
// The channel's page script. It runs in the top-level document only (web
// messages of frames do not reach the shell) before the page's own scripts,
// keeps its own references to what it uses, and defines the property so
// that it can be neither replaced nor removed. A payload that cannot be
// cloned is rejected here with the cloning error, as on the other shells.
// The command travels as a C string, so each NUL in it goes as U+FFFD. A
// refusal rejects the promise with an Error holding the refusal's text.
const char CHANNEL_SCRIPT[] = R"js((() => {
  if (window !== window.top) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const listen = webview.addEventListener.bind(webview);
  const clone = structuredClone;
  const Failure = Error;
  const pending = new Map();
  let last = 0;
  listen('message', (event) => {
    const reply = event.data;
    if (!reply || typeof reply !== 'object' || !pending.has(reply.id)) return;
    const settle = pending.get(reply.id);
    pending.delete(reply.id);
    settle(reply);
  });
  const invoke = (command, payload) => new Promise((resolve, reject) => {
    clone(payload === undefined ? null : payload);
    const id = ++last;
    pending.set(id, (reply) => ('error' in reply ? reject(new Failure(String(reply.error)))
                                                 : resolve(reply.value)));
    try {
      post(id + ' ' + String(command).replaceAll('\0', '\uFFFD'));
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
  Object.defineProperty(window, 'tandrel', {value: Object.freeze({invoke})});
})();
)js";

namespace {

// Whether a web message may be answered: its sender is a web page or a page
// of the local origin, whose address parses. Anything else (about:blank, a
// data: document, a file) is not a page of the program's and gets nothing.
bool is_page_sender(std::wstring_view source) {
    const std::optional<Url> sender = parsed_address(source);
    return sender && is_web_address(*sender);
}

}  // namespace

std::string channel_reply_json(std::uint64_t id, std::string_view text) {
    std::string json = "{\"id\":" + std::to_string(id) + ",\"error\":\"";
    for (const char byte : replace_nul(text)) {
        const auto code = static_cast<unsigned char>(byte);
        if (byte == '"' || byte == '\\') {
            json.push_back('\\');
            json.push_back(byte);
        } else if (code < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
            json.append(escape);
        } else {
            json.push_back(byte);
        }
    }
    json.append("\"}");
    return json;
}

std::optional<ChannelRequest> parse_channel_request(std::string_view text) {
    const std::size_t space = text.find(' ');
    if (space == 0 || space == std::string_view::npos || space > 15) return std::nullopt;
    ChannelRequest request;
    const char* end = text.data() + space;
    const auto [stop, error] = std::from_chars(text.data(), end, request.id);
    if (error != std::errc() || stop != end || text.front() == '+') return std::nullopt;
    request.command = std::string(text.substr(space + 1));
    return request;
}

// Every request is answered, once its sender has been checked, with the
// refusal of the command it names.
HRESULT WebViewHost::on_web_message_received(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    TaskString source;
    if (FAILED(args->get_Source(source.put())) || !is_page_sender(source.view())) return S_OK;
    TaskString text;
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
    const std::optional<ChannelRequest> request = parse_channel_request(to_utf8(text.view()));
    if (!request) return S_OK;
    std::string answer;
    try {
        answer =
            settings_.on_page_request ? settings_.on_page_request(request->command) : std::string();
    } catch (...) {
        answer = std::string(INVALID_REQUEST);
    }
    if (web_view_) {
        succeeded_or_report(web_view_->PostWebMessageAsJson(
                                to_utf16(channel_reply_json(request->id, answer)).c_str()),
                            "answering a page request");
    }
    return S_OK;
}

}  // namespace tandrel::shell
