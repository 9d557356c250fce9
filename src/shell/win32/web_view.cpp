// The WebView2 adapter: the one place that turns the runtime's events into
// calls of the program's handlers and always answers them.
#include "shell/win32/web_view.h"

#include <shlwapi.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>

#include "core/local_address.h"
#include "shell/win32/native.h"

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

constexpr UINT RUN_TASKS = WM_APP + 1;
constexpr wchar_t TASK_WINDOW_CLASS[] = L"TandrelMainThreadTasks";

LRESULT CALLBACK task_window_procedure(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept {
    if (message == RUN_TASKS) {
        if (auto* tasks =
                reinterpret_cast<MainThreadTasks*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            tasks->run_pending();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_task_window() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (!GetClassInfoExW(module, TASK_WINDOW_CLASS, &existing)) {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = task_window_procedure;
        window_class.hInstance = module;
        window_class.lpszClassName = TASK_WINDOW_CLASS;
        RegisterClassExW(&window_class);
    }
    return CreateWindowExW(0, TASK_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module,
                           nullptr);
}

std::string describe_hresult(HRESULT result) { return describe_error(static_cast<DWORD>(result)); }

// An address the runtime gives, parsed; nothing when it does not parse.
std::optional<Url> parsed(std::wstring_view address) {
    if (address.empty()) return std::nullopt;
    auto url = parse_url(to_utf8(address));
    if (!url) return std::nullopt;
    return std::move(*url);
}

const wchar_t* reason_phrase(int status) {
    switch (status) {
        case 200:
            return L"OK";
        case 500:
            return L"Internal Server Error";
        default:
            return L"";
    }
}

// Whether a web message may be answered: its sender is a web page or a page
// of the local origin, whose address parses. Anything else (about:blank, a
// data: document, a file) is not a page of the program's and gets nothing.
bool is_page_sender(std::wstring_view source) {
    const std::optional<Url> sender = parsed(source);
    return sender && (sender->scheme_kind() == SchemeKind::http ||
                      sender->scheme_kind() == SchemeKind::https);
}

}  // namespace

// ---------------------------------------------------------------------------
// Channel texts

std::string channel_reply_json(std::uint64_t id, std::string_view text) {
    std::string json = "{\"id\":" + std::to_string(id) + ",\"error\":\"";
    for (const char byte : text) {
        const auto code = static_cast<unsigned char>(byte);
        if (byte == '"' || byte == '\\') {
            json.push_back('\\');
            json.push_back(byte);
        } else if (code == 0) {
            json.append("\xEF\xBF\xBD");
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

// ---------------------------------------------------------------------------
// MainThreadTasks

MainThreadTasks::MainThreadTasks() : queue_(std::make_shared<Queue>()) {
    queue_->window_ = create_task_window();
    if (queue_->window_ != nullptr) {
        SetWindowLongPtrW(queue_->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

MainThreadTasks::~MainThreadTasks() {
    std::vector<std::function<void()>> dropped;
    HWND window = nullptr;
    {
        const std::lock_guard lock(queue_->mutex_);
        queue_->closed_ = true;
        dropped.swap(queue_->tasks_);
        window = std::exchange(queue_->window_, nullptr);
    }
    if (window != nullptr) DestroyWindow(window);
}

bool MainThreadTasks::Queue::post(std::function<void()> task) {
    const std::lock_guard lock(mutex_);
    if (closed_ || window_ == nullptr) return false;
    const bool first = tasks_.empty();
    tasks_.push_back(std::move(task));
    // One message wakes the loop for every task queued until it runs.
    if (first) PostMessageW(window_, RUN_TASKS, 0, 0);
    return true;
}

void MainThreadTasks::run_pending() {
    std::vector<std::function<void()>> ready;
    {
        const std::lock_guard lock(queue_->mutex_);
        ready.swap(queue_->tasks_);
    }
    for (auto& task : ready) {
        try {
            task();
        } catch (...) {
            // Each task answers for itself; the next one still runs.
        }
    }
}

// ---------------------------------------------------------------------------
// WebViewHost

WebViewHost::WebViewHost(HWND parent, WebViewSettings settings)
    : parent_(parent), settings_(std::move(settings)) {}

WebViewHost::~WebViewHost() {
    // Decisions still queued run now: a new-window request is answered and
    // its deferral completed even when the window goes first.
    tasks_.run_pending();
    if (web_view_) {
        for (const auto& [remove, token] : registrations_) (web_view_.get()->*remove)(token);
    }
    // A local request still waiting goes on without an answer of ours.
    for (auto& [id, pending] : pending_requests_) pending.deferral->Complete();
    pending_requests_.clear();
    if (controller_) controller_->Close();
}

void WebViewHost::fail(HRESULT error, std::string what) {
    if (state_ != State::creating) return;
    state_ = State::failed;
    failure_ = std::move(what) + ": " + describe_hresult(error);
}

void WebViewHost::start(ICoreWebView2Environment* environment) {
    environment_ = com_ptr<ICoreWebView2Environment>::borrow(environment);
    std::weak_ptr<WebViewHost> weak = weak_from_this();
    auto handler = make_handler<ControllerCompletedHandler>(
        [weak](HRESULT error, ICoreWebView2Controller* controller) {
            auto host = weak.lock();
            return host ? host->on_controller_created(error, controller) : S_OK;
        });
    const HRESULT started = environment->CreateCoreWebView2Controller(parent_, handler.get());
    if (FAILED(started)) fail(started, "cannot create the web view");
}

HRESULT WebViewHost::on_controller_created(HRESULT error, ICoreWebView2Controller* controller) {
    if (state_ != State::creating) return S_OK;
    if (FAILED(error) || controller == nullptr) {
        fail(FAILED(error) ? error : E_POINTER, "cannot create the web view");
        return S_OK;
    }
    controller_ = com_ptr<ICoreWebView2Controller>::borrow(controller);
    const HRESULT set_up = set_up_web_view();
    if (FAILED(set_up)) {
        fail(set_up, "cannot set up the web view");
        return S_OK;
    }
    state_ = State::ready;
    return S_OK;
}

HRESULT WebViewHost::set_up_web_view() {
    if (auto controller2 = controller_.query<ICoreWebView2Controller2>()) {
        const tandrel::Color& accent = settings_.background;
        controller2->put_DefaultBackgroundColor(
            webview2::ColorArgb{255, accent.red, accent.green, accent.blue});
    }
    controller_->put_IsVisible(TRUE);
    fit_to_parent();
    HRESULT result = controller_->get_CoreWebView2(web_view_.put());
    if (FAILED(result)) return result;
    if (!web_view_) return E_POINTER;

    result =
        web_view_->AddWebResourceRequestedFilter(LOCAL_REQUEST_FILTER, WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(result)) return result;

    std::weak_ptr<WebViewHost> weak = weak_from_this();
    auto registered = [this](HRESULT added, auto remove, EventRegistrationToken token) {
        if (SUCCEEDED(added)) registrations_.emplace_back(remove, token);
        return added;
    };
    EventRegistrationToken token{};
    auto navigation = make_handler<NavigationStartingHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto host = weak.lock();
            return host ? host->on_navigation_starting(args) : S_OK;
        });
    result = registered(web_view_->add_NavigationStarting(navigation.get(), &token),
                        &ICoreWebView2::remove_NavigationStarting, token);
    if (FAILED(result)) return result;
    auto new_window = make_handler<NewWindowRequestedHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            auto host = weak.lock();
            return host ? host->on_new_window_requested(args) : S_OK;
        });
    result = registered(web_view_->add_NewWindowRequested(new_window.get(), &token),
                        &ICoreWebView2::remove_NewWindowRequested, token);
    if (FAILED(result)) return result;
    auto resource = make_handler<WebResourceRequestedHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            auto host = weak.lock();
            return host ? host->on_web_resource_requested(args) : S_OK;
        });
    result = registered(web_view_->add_WebResourceRequested(resource.get(), &token),
                        &ICoreWebView2::remove_WebResourceRequested, token);
    if (FAILED(result)) return result;
    auto message = make_handler<WebMessageReceivedHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto host = weak.lock();
            return host ? host->on_web_message_received(args) : S_OK;
        });
    result = registered(web_view_->add_WebMessageReceived(message.get(), &token),
                        &ICoreWebView2::remove_WebMessageReceived, token);
    if (FAILED(result)) return result;

    // The first address loads once every script is in place: adding one is
    // asynchronous, and a page that loaded earlier would run without it.
    scripts_pending_ = settings_.scripts.size() + 1;
    for (const std::wstring& script : settings_.scripts) {
        auto added = make_handler<ScriptAddedHandler>([weak](HRESULT, LPCWSTR) {
            if (auto host = weak.lock()) host->on_script_added();
            return S_OK;
        });
        if (FAILED(web_view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get()))) {
            on_script_added();
        }
    }
    on_script_added();
    return S_OK;
}

void WebViewHost::on_script_added() {
    if (scripts_pending_ == 0 || --scripts_pending_ > 0) return;
    if (web_view_) web_view_->Navigate(settings_.first_address.c_str());
}

void WebViewHost::fit_to_parent() {
    if (!controller_) return;
    RECT bounds{};
    if (GetClientRect(parent_, &bounds)) controller_->put_Bounds(bounds);
}

Status WebViewHost::navigate(const std::string& address) {
    if (!web_view_) return Error{"the web view is not ready"};
    const HRESULT result = web_view_->Navigate(to_utf16(address).c_str());
    if (FAILED(result)) return Error{"cannot navigate: " + describe_hresult(result)};
    return Done{};
}

// Top-level navigations, redirects included. An address that does not parse
// is refused: with two parsers in play, letting it through would be a way
// past the allow-list. A page of the local origin proceeds unasked when it
// is in the spelling the origin is served under; any other web address of
// the local host (a user name, a password, a port, https) would be fetched
// from the network, where *.localhost is loopback: it is cancelled and its
// page loaded under that spelling instead, after the event. The spellings
// are compared parsed, not as the runtime's text, so that what the parser
// normalises (case, the default port) is the served spelling itself and a
// reload of it can never be cancelled again. Any other address goes to the
// handler; without one, or when it fails, the navigation is cancelled.
HRESULT WebViewHost::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    TaskString uri;
    bool proceed = false;
    if (SUCCEEDED(args->get_Uri(uri.put()))) {
        if (const std::optional<Url> target = parsed(uri.view())) {
            try {
                if (const std::optional<Url> local = canonical_local_page(*target)) {
                    const std::optional<Url> served = web_local_page(*local);
                    proceed = served && *served == *target;
                    if (served && !proceed) {
                        std::weak_ptr<WebViewHost> weak = weak_from_this();
                        tasks_.post([weak, address = served->href()] {
                            if (auto host = weak.lock()) (void)host->navigate(address);
                        });
                    }
                } else {
                    proceed = settings_.on_navigation &&
                              settings_.on_navigation(*target) == Navigation::proceed;
                }
            } catch (...) {
                proceed = false;
            }
        }
    }
    if (!proceed) args->put_Cancel(TRUE);
    return S_OK;
}

// The request is held open with a deferral and decided in a task of the
// main thread after the event: the handler may navigate this very web view.
HRESULT WebViewHost::on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    auto held = com_ptr<ICoreWebView2NewWindowRequestedEventArgs>::borrow(args);
    com_ptr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
        deferral.reset();
    }
    std::weak_ptr<WebViewHost> weak = weak_from_this();
    auto decide = [weak, held, deferral]() {
        TaskString uri;
        std::optional<Url> requested;
        if (SUCCEEDED(held->get_Uri(uri.put()))) requested = parsed(uri.view());
        if (auto host = weak.lock(); host && requested && host->settings_.on_new_window) {
            try {
                host->settings_.on_new_window(*requested);
            } catch (...) {
                // The request is denied whatever the handler did.
            }
        }
        held->put_Handled(TRUE);
        if (deferral) deferral->Complete();
    };
    if (!deferral || !tasks_.post(decide)) decide();
    return S_OK;
}

HRESULT WebViewHost::on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    com_ptr<ICoreWebView2WebResourceRequest> request;
    TaskString uri;
    if (FAILED(args->get_Request(request.put())) || !request ||
        FAILED(request->get_Uri(uri.put()))) {
        return S_OK;
    }
    // Every web spelling of the local host is served from the program;
    // other addresses the filter lets in go on to the network.
    const std::optional<Url> address = parsed(uri.view());
    const std::optional<Url> local = address ? canonical_local_page(*address) : std::nullopt;
    if (!local) return S_OK;
    PendingRequest pending{com_ptr<ICoreWebView2WebResourceRequestedEventArgs>::borrow(args), {}};
    if (FAILED(args->GetDeferral(pending.deferral.put())) || !pending.deferral) return S_OK;
    const std::uint64_t id = ++next_request_;
    pending_requests_.emplace(id, std::move(pending));

    // The page is resolved on a worker of the system's thread pool; the
    // response is made and delivered back here, where the runtime's objects
    // live. The worker touches none of them.
    struct Job {
        std::weak_ptr<WebViewHost> host;
        std::shared_ptr<MainThreadTasks::Queue> tasks;
        LocalRequestServer serve;
        std::string address;
        std::uint64_t id;
    };
    auto* job = new Job{weak_from_this(), tasks_.queue(), settings_.serve_local, local->href(), id};
    auto work = [](PTP_CALLBACK_INSTANCE, void* data) noexcept {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        LocalResponse response;
        try {
            response = job->serve ? job->serve(job->address) : LocalResponse{500, {}, {}};
        } catch (...) {
            response = LocalResponse{500, {}, {}};
        }
        // Dropped when the host has gone meanwhile: it completed the
        // request's deferral itself.
        job->tasks->post([host = job->host, id = job->id, response = std::move(response)] {
            if (auto alive = host.lock()) alive->complete_local_request(id, response);
        });
    };
    if (!TrySubmitThreadpoolCallback(work, job, nullptr)) {
        std::unique_ptr<Job> own(job);
        LocalResponse response;
        try {
            response = own->serve ? own->serve(own->address) : LocalResponse{500, {}, {}};
        } catch (...) {
            response = LocalResponse{500, {}, {}};
        }
        complete_local_request(id, response);
    }
    return S_OK;
}

void WebViewHost::complete_local_request(std::uint64_t id, const LocalResponse& response) {
    const auto found = pending_requests_.find(id);
    if (found == pending_requests_.end()) return;
    PendingRequest pending = std::move(found->second);
    pending_requests_.erase(found);

    // The runtime reads the body after this returns, from its own reference
    // to the stream. Without memory for it the answer is a bare 500: the
    // request must not go on to the network, where *.localhost is loopback.
    com_ptr<IStream> body = com_ptr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                          static_cast<UINT>(response.body.size())));
    const int status = body ? response.status : 500;
    com_ptr<ICoreWebView2WebResourceResponse> made;
    if (environment_ &&
        SUCCEEDED(environment_->CreateWebResourceResponse(body.get(), status, reason_phrase(status),
                                                          nullptr, made.put())) &&
        made) {
        com_ptr<ICoreWebView2HttpResponseHeaders> headers;
        if (SUCCEEDED(made->get_Headers(headers.put())) && headers) {
            for (const Header& header : response.headers) {
                headers->AppendHeader(to_utf16(header.name).c_str(),
                                      to_utf16(header.value).c_str());
            }
        }
        pending.args->put_Response(made.get());
    }
    pending.deferral->Complete();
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
        answer = "invalid request: expected an object with a command name";
    }
    if (web_view_) {
        web_view_->PostWebMessageAsJson(to_utf16(channel_reply_json(request->id, answer)).c_str());
    }
    return S_OK;
}

}  // namespace tandrel::shell
