// The WebView2 adapter: the one place that turns the runtime's events into
// calls of the program's handlers and always answers them.
#include "shell/win32/web_view.h"

#include <shlwapi.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include "core/context_menu.h"
#include "core/keys.h"
#include "core/local_address.h"
#include "core/navigation_guard.h"
#include "core/page_requests.h"
#include "core/steady_clock.h"
#include "core/utf8.h"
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

std::string describe_hresult(HRESULT result) { return describe_error(static_cast<DWORD>(result)); }

// What a local request still waiting when its web view goes is answered
// with, so that it never goes on to the network.
const LocalResponse UNANSWERED{500, {}, {}};

// The store's answer for `address`, or UNANSWERED when there is no store or
// it fails.
LocalResponse serve_or_unanswered(const LocalRequestServer& serve, const std::string& address) {
    try {
        return serve ? serve(address) : UNANSWERED;
    } catch (...) {
        return UNANSWERED;
    }
}

const char* process_kind_text(ProcessFailedKind kind) {
    switch (kind) {
        case PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            return "the browser process exited";
        case PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            return "the page's renderer exited";
        case PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            return "the page's renderer stopped responding";
        case PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
            return "a frame's renderer exited";
        case PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
            return "a utility process exited";
        case PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED:
            return "the sandbox helper exited";
        case PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
            return "the GPU process exited";
        case PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED:
            return "a plug-in process exited";
        case PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED:
            return "a plug-in broker exited";
        case PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED:
            return "an unknown process exited";
    }
    return nullptr;
}

const char* process_reason_text(ProcessFailedReason reason) {
    switch (reason) {
        case PROCESS_FAILED_REASON_UNEXPECTED:
            return "unexpectedly";
        case PROCESS_FAILED_REASON_UNRESPONSIVE:
            return "unresponsive";
        case PROCESS_FAILED_REASON_TERMINATED:
            return "terminated";
        case PROCESS_FAILED_REASON_CRASHED:
            return "crashed";
        case PROCESS_FAILED_REASON_LAUNCH_FAILED:
            return "failed to launch";
        case PROCESS_FAILED_REASON_OUT_OF_MEMORY:
            return "out of memory";
    }
    return nullptr;
}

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
        case 403:
            return L"Forbidden";
        case 500:
            return L"Internal Server Error";
        default:
            return L"";
    }
}

// The header block a response is made with: each header as "name: value",
// with CR LF between them. A line break inside a name or value would start
// a header of its own, so each one becomes a space.
std::wstring header_block(const std::vector<Header>& headers) {
    std::wstring block;
    auto one_line = [](const std::string& text) {
        std::wstring line = to_utf16(text);
        std::replace_if(
            line.begin(), line.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');
        return line;
    };
    for (const Header& header : headers) {
        if (!block.empty()) block += L"\r\n";
        block += one_line(header.name) + L": " + one_line(header.value);
    }
    return block;
}

// Whether a failed navigation failed for the network: the server could not
// be reached, or the connection not made or kept (refused, reset, a name
// not found, a time-out, TLS), or its answer was unusable. A cancelled
// navigation is not, nor a request for credentials, which the server
// answered; an unknown status is one only when no HTTP answer came at all,
// since an HTTP error status, the app's own answer, comes with it.
bool failed_for_network(WebErrorStatus status, std::optional<int> http_status) noexcept {
    switch (status) {
        case WEB_ERROR_STATUS_UNKNOWN:
            return http_status == 0;
        case WEB_ERROR_STATUS_OPERATION_CANCELED:
        case WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
        case WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
            return false;
        default:
            return true;
    }
}

// The variable the runtime's browser process reads its default background
// colour from.
constexpr wchar_t BACKGROUND_VARIABLE[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";

// Where the waiting start page's first probe is sent instead: an address
// of no web scheme. A fetch that is redirected to one fails as a network
// error, and so the page shows its offline screen; nothing is requested.
constexpr wchar_t REFUSED_PROBE_LOCATION[] = L"tandrel-refused:probe";

// The initiator of a navigation or new-window request, seen now. The
// runtime says whether the user's gesture started it; the gesture's
// identity is the time of the session's last input event, the same for
// every request made in answer to one click or key press, whichever
// process's window took it. A request whose flag cannot be read answers no
// gesture.
template <class Args>
Initiator initiator_of(Args* args) noexcept {
    Initiator initiator{steady_now(), std::nullopt};
    BOOL user_initiated = FALSE;
    if (SUCCEEDED(args->get_IsUserInitiated(&user_initiated)) && user_initiated) {
        LASTINPUTINFO input{};
        input.cbSize = sizeof input;
        initiator.gesture = GetLastInputInfo(&input) ? input.dwTime : 0;
    }
    return initiator;
}

// Whether a web message may be answered: its sender is a web page or a page
// of the local origin, whose address parses. Anything else (about:blank, a
// data: document, a file) is not a page of the program's and gets nothing.
bool is_page_sender(std::wstring_view source) {
    const std::optional<Url> sender = parsed(source);
    return sender && is_web_address(*sender);
}

// The key table's name for a Win32 virtual-key code: letters come as their
// upper-case ASCII code whatever the layout's shift state.
Key key_of_virtual_key(UINT key) noexcept {
    switch (key) {
        case 'C':
            return Key::c;
        case 'D':
            return Key::d;
        case 'F':
            return Key::f;
        case 'G':
            return Key::g;
        case 'I':
            return Key::i;
        case 'J':
            return Key::j;
        case 'P':
            return Key::p;
        case 'Q':
            return Key::q;
        case 'R':
            return Key::r;
        case 'W':
            return Key::w;
        case VK_F3:
            return Key::f3;
        case VK_F5:
            return Key::f5;
        case VK_F12:
            return Key::f12;
        case VK_LEFT:
            return Key::left;
        case VK_RIGHT:
            return Key::right;
        case VK_BROWSER_BACK:
            return Key::browser_back;
        case VK_BROWSER_FORWARD:
            return Key::browser_forward;
        case VK_BROWSER_REFRESH:
            return Key::browser_refresh;
        default:
            return Key::other;
    }
}

bool held(int key) noexcept { return (GetKeyState(key) & 0x8000) != 0; }

// The modifiers held as the key came, from this thread's key state, which
// the runtime's event arrives in step with.
Modifiers held_modifiers() noexcept {
    return Modifiers{.ctrl = held(VK_CONTROL),
                     .shift = held(VK_SHIFT),
                     .alt = held(VK_MENU),
                     .super = held(VK_LWIN) || held(VK_RWIN)};
}

// Which address of the menu's target an item acts on.
enum class Acts : std::uint8_t { nothing, link, source };

struct NamedItem {
    std::wstring_view name;
    MenuItem item;
    Acts acts;
};

// The runtime's unlocalised names of its menu items, as the table of the
// menu rule names them. A name not here is MenuItem::other, which the menu
// loses: an item the window cannot name (an extension's, a new one of the
// runtime's) is not offered.
constexpr NamedItem MENU_ITEM_NAMES[] = {
    {L"openLinkInNewWindow", MenuItem::open_link_in_new_window, Acts::link},
    {L"saveLinkAs", MenuItem::download_link, Acts::link},
    {L"copyLinkLocation", MenuItem::copy_link_address, Acts::link},
    {L"copyLinkToHighlight", MenuItem::copy, Acts::nothing},
    {L"saveImageAs", MenuItem::save_image, Acts::source},
    {L"copyImage", MenuItem::copy_image, Acts::source},
    {L"copyImageLocation", MenuItem::copy_image_address, Acts::source},
    {L"saveMediaAs", MenuItem::save_media, Acts::source},
    {L"copyLink", MenuItem::copy_media_address, Acts::source},
    {L"back", MenuItem::back, Acts::nothing},
    {L"forward", MenuItem::forward, Acts::nothing},
    {L"reload", MenuItem::reload, Acts::nothing},
    {L"saveAs", MenuItem::save_page, Acts::nothing},
    {L"print", MenuItem::print, Acts::nothing},
    {L"undo", MenuItem::undo, Acts::nothing},
    {L"redo", MenuItem::redo, Acts::nothing},
    {L"cut", MenuItem::cut, Acts::nothing},
    {L"copy", MenuItem::copy, Acts::nothing},
    {L"paste", MenuItem::paste, Acts::nothing},
    {L"pasteAndMatchStyle", MenuItem::paste_as_plain_text, Acts::nothing},
    {L"selectAll", MenuItem::select_all, Acts::nothing},
    {L"spellCheck", MenuItem::spelling, Acts::nothing},
    {L"emoji", MenuItem::input_method, Acts::nothing},
    {L"inspectElement", MenuItem::inspect_element, Acts::nothing},
    {L"share", MenuItem::share, Acts::nothing},
    {L"webCapture", MenuItem::share, Acts::nothing},
};

NamedItem named_item(std::wstring_view name) noexcept {
    for (const NamedItem& named : MENU_ITEM_NAMES) {
        if (named.name == name) return named;
    }
    return {name, MenuItem::other, Acts::nothing};
}

// Whether the allow-list admits the target's link and its source (an
// image's, a video's); false for an address the target does not have.
struct MenuTarget {
    bool link_allowed = false;
    bool source_allowed = false;
};

// Removes from `items` every item the menu rule does not keep, and every
// submenu left empty; then the separators left first, last or doubled.
void prune_menu(ICoreWebView2ContextMenuItemCollection* items, const MenuTarget& target) {
    UINT32 count = 0;
    if (items == nullptr || FAILED(items->get_Count(&count))) return;
    std::vector<ContextMenuItemKind> kept;
    for (UINT32 index = count; index-- > 0;) {
        com_ptr<ICoreWebView2ContextMenuItem> item;
        ContextMenuItemKind kind = CONTEXT_MENU_ITEM_KIND_COMMAND;
        bool keep = false;
        if (SUCCEEDED(items->GetValueAtIndex(index, item.put())) && item &&
            SUCCEEDED(item->get_Kind(&kind))) {
            if (kind == CONTEXT_MENU_ITEM_KIND_SEPARATOR) {
                keep = true;
            } else if (kind == CONTEXT_MENU_ITEM_KIND_SUBMENU) {
                com_ptr<ICoreWebView2ContextMenuItemCollection> children;
                UINT32 left = 0;
                if (SUCCEEDED(item->get_Children(children.put())) && children) {
                    prune_menu(children.get(), target);
                    keep = SUCCEEDED(children->get_Count(&left)) && left > 0;
                }
            } else {
                TaskString name;
                const NamedItem named =
                    SUCCEEDED(item->get_Name(name.put())) ? named_item(name.view()) : NamedItem{};
                const bool allowed = named.acts == Acts::link     ? target.link_allowed
                                     : named.acts == Acts::source ? target.source_allowed
                                                                  : false;
                keep = keeps_menu_item(named.item, allowed);
            }
        }
        if (!keep) {
            items->RemoveValueAtIndex(index);
            continue;
        }
        kept.insert(kept.begin(), kind);
    }
    // `kept` is the collection now, in order: separators leading or doubled
    // go, then a trailing one.
    bool after_separator = true;
    for (UINT32 index = 0; index < kept.size();) {
        const bool separator = kept[index] == CONTEXT_MENU_ITEM_KIND_SEPARATOR;
        if (separator && after_separator && SUCCEEDED(items->RemoveValueAtIndex(index))) {
            kept.erase(kept.begin() + index);
            continue;
        }
        after_separator = separator;
        ++index;
    }
    while (!kept.empty() && kept.back() == CONTEXT_MENU_ITEM_KIND_SEPARATOR &&
           SUCCEEDED(items->RemoveValueAtIndex(static_cast<UINT32>(kept.size() - 1)))) {
        kept.pop_back();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Diagnostics

void report_diagnostic(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
    OutputDebugStringW((to_utf16(line) + L"\n").c_str());
}

std::wstring default_background_variable(const Color& color) {
    wchar_t text[9];
    std::swprintf(text, 9, L"FF%02X%02X%02X", color.red, color.green, color.blue);
    return text;
}

bool environment_failure_may_pass(HRESULT error) noexcept {
    const HRESULT lasting[] = {
        HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),  // no runtime
        HRESULT_FROM_WIN32(ERROR_INVALID_STATE),   // the data folder is in use with other options
        HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED),
        E_ACCESSDENIED,  // the data folder cannot be made or written
        E_INVALIDARG,
        E_POINTER,
    };
    return std::find(std::begin(lasting), std::end(lasting), error) == std::end(lasting);
}

std::string describe_process_failure(ProcessFailedKind kind,
                                     std::optional<ProcessFailedReason> reason) {
    std::string line = "the web view's process ended: ";
    if (const char* what = process_kind_text(kind)) {
        line += what;
    } else {
        line += "a process of kind " + std::to_string(static_cast<int>(kind)) + " exited";
    }
    if (reason) {
        const char* why = process_reason_text(*reason);
        line += " (" + (why ? std::string(why) : "reason " + std::to_string(int(*reason))) + ")";
    }
    return line;
}

// ---------------------------------------------------------------------------
// Channel texts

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

// ---------------------------------------------------------------------------
// MainThreadTasks

// The message-only window whose RUN_TASKS message runs the queued tasks.
class MainThreadTasks::Window final : public BaseWindow<MainThreadTasks::Window> {
public:
    explicit Window(MainThreadTasks& tasks) : tasks_(tasks) {}

    HWND create() {
        auto window =
            create_window(WNDCLASSEXW{}, TASK_WINDOW_CLASS, 0, L"", 0, 0, 0, 0, 0, HWND_MESSAGE);
        if (!window) {
            report_diagnostic("cannot create the web view's task window: " + window.error().text);
            return nullptr;
        }
        return *window;
    }

    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message != RUN_TASKS) return DefWindowProcW(hwnd(), message, wparam, lparam);
        tasks_.run_pending();
        return 0;
    }

private:
    MainThreadTasks& tasks_;
};

MainThreadTasks::MainThreadTasks()
    : queue_(std::make_shared<Queue>()), window_(std::make_unique<Window>(*this)) {
    queue_->window_ = window_->create();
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
    : parent_(parent), settings_(std::move(settings)), first_load_(settings_.first_address) {}

WebViewHost::~WebViewHost() {
    // Decisions still queued run now: a new-window request is answered and
    // its deferral completed even when the window goes first.
    tasks_.run_pending();
    release_web_view(false);
}

void WebViewHost::report(std::string_view line) {
    try {
        if (settings_.report) {
            settings_.report(line);
        } else {
            report_diagnostic(line);
        }
    } catch (...) {
        // Reporting is best effort.
    }
}

bool WebViewHost::succeeded_or_report(HRESULT result, std::string_view what) {
    if (SUCCEEDED(result)) return true;
    report("web view: " + std::string(what) + " failed: " + describe_hresult(result));
    return false;
}

void WebViewHost::release_web_view(bool browser_gone) {
    for (const auto& remove : registrations_) {
        const HRESULT removed = remove();
        // With its browser process gone the web view may refuse; that is
        // no news.
        if (!browser_gone) succeeded_or_report(removed, "removing an event handler");
    }
    registrations_.clear();
    // A local request still waiting is answered, never left to the network.
    // With the browser process gone its requests went with it: each is
    // dropped, with nothing made through the dead environment and nothing
    // said, and the worker's late answer finds no request.
    if (browser_gone) {
        pending_requests_.clear();
    } else {
        std::vector<std::uint64_t> waiting;
        for (const auto& [id, pending] : pending_requests_) waiting.push_back(id);
        for (const std::uint64_t id : waiting) complete_local_request(id, UNANSWERED);
    }
    if (controller_) {
        const HRESULT closed = controller_->Close();
        if (!browser_gone) succeeded_or_report(closed, "closing the web view");
    }
    web_view_.reset();
    controller_.reset();
    scripts_pending_ = 0;
    navigations_.clear();
}

void WebViewHost::fail(HRESULT error, std::string what) {
    if (state_ != State::creating) return;
    state_ = State::failed;
    failure_ = std::move(what) + ": " + describe_hresult(error);
}

void WebViewHost::create() {
    environment_attempts_ = 0;
    start_environment();
}

// The runtime reads the default background colour from the process
// environment as its browser process starts, so it paints the accent, not
// white, from its first frame on. The variable is there only while an
// environment is being made: every program the window starts later (the
// user's browser, which may embed the runtime too) would inherit it.
void WebViewHost::start_environment() {
    if (!settings_.start_environment) {
        fail(E_UNEXPECTED, "cannot create the web view's environment");
        return;
    }
    ++environment_attempts_;
    if (!SetEnvironmentVariableW(BACKGROUND_VARIABLE,
                                 default_background_variable(settings_.background).c_str())) {
        report("web view: cannot set the default background colour: " +
               describe_error(GetLastError()));
    }
    std::weak_ptr<WebViewHost> weak = weak_from_this();
    auto created = make_handler<EnvironmentCompletedHandler>(
        [weak](HRESULT error, ICoreWebView2Environment* environment) {
            SetEnvironmentVariableW(BACKGROUND_VARIABLE, nullptr);
            auto host = weak.lock();
            if (!host || host->state_ != State::creating) return S_OK;
            if (FAILED(error) || environment == nullptr) {
                host->environment_failed(FAILED(error) ? error : E_POINTER);
                return S_OK;
            }
            // Asked for by name, as the runtime's own loader does.
            auto asked = com_ptr<ICoreWebView2Environment>::borrow(environment)
                             .query<ICoreWebView2Environment>();
            host->start(asked ? asked.get() : environment);
            return S_OK;
        });
    HRESULT started = E_FAIL;
    try {
        started = settings_.start_environment(created.get());
    } catch (...) {
        started = E_FAIL;
    }
    if (FAILED(started)) {
        SetEnvironmentVariableW(BACKGROUND_VARIABLE, nullptr);
        environment_failed(started);
    }
}

// A failure that may pass gets one more attempt, in a task after the
// failing call has returned; the second failure, or one that cannot pass,
// is the host's failure.
void WebViewHost::environment_failed(HRESULT error) {
    if (state_ != State::creating) return;
    if (environment_attempts_ < 2 && environment_failure_may_pass(error)) {
        report("web view: creating the environment failed, trying once more: " +
               describe_hresult(error));
        std::weak_ptr<WebViewHost> weak = weak_from_this();
        if (tasks_.post([weak] {
                auto host = weak.lock();
                if (host && host->state_ == State::creating) host->start_environment();
            })) {
            return;
        }
    }
    fail(error, "cannot create the web view's environment");
}

void WebViewHost::recreate(Comeback comeback) {
    release_web_view(true);
    prepare_comeback(comeback);
    environment_.reset();
    state_ = State::creating;
    failure_.clear();
    create();
    if (state_ == State::failed) report("web view: " + failure_);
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
    move_focus();
    return S_OK;
}

HRESULT WebViewHost::set_up_web_view() {
    if (auto controller2 = controller_.query<ICoreWebView2Controller2>()) {
        const tandrel::Color& accent = settings_.background;
        succeeded_or_report(controller2->put_DefaultBackgroundColor(
                                webview2::ColorArgb{255, accent.red, accent.green, accent.blue}),
                            "setting the background colour");
    }
    succeeded_or_report(controller_->put_IsVisible(TRUE), "showing the web view");
    fit_to_parent();
    HRESULT result = controller_->get_CoreWebView2(web_view_.put());
    if (FAILED(result)) return result;
    if (!web_view_) return E_POINTER;

    // The runtime turns developer tools and zoom keys on; the window has
    // neither. Both are off before the first navigation, or set-up fails.
    com_ptr<ICoreWebView2Settings> web_settings;
    result = web_view_->get_Settings(web_settings.put());
    if (FAILED(result)) return result;
    if (!web_settings) return E_POINTER;
    result = web_settings->put_AreDevToolsEnabled(FALSE);
    if (FAILED(result)) return result;
    result = web_settings->put_IsZoomControlEnabled(FALSE);
    if (FAILED(result)) return result;
    // A load that failed for the network brings the start page back; the
    // runtime's own error page is never shown in its place.
    succeeded_or_report(web_settings->put_IsBuiltInErrorPageEnabled(FALSE),
                        "turning the built-in error page off");

    // The older filter sees only the main frame and frames of its origin;
    // where the runtime has the newer one, it sees every frame and worker.
    const auto web_view22 = web_view_.query<ICoreWebView2_22>();
    for (const wchar_t* filter : LOCAL_REQUEST_FILTERS) {
        if (web_view22) {
            result = web_view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                filter, WEB_RESOURCE_CONTEXT_ALL, WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
        } else {
            result = web_view_->AddWebResourceRequestedFilter(filter, WEB_RESOURCE_CONTEXT_ALL);
        }
        if (FAILED(result)) return result;
    }
    // The start page's probe comes through the program only so that the
    // page that waits can have its first one held back.
    if (!settings_.start_address.empty()) {
        result = web_view_->AddWebResourceRequestedFilter(settings_.start_address.c_str(),
                                                          WEB_RESOURCE_CONTEXT_FETCH);
        if (FAILED(result)) return result;
    }

    std::weak_ptr<WebViewHost> weak = weak_from_this();
    // Each registration is removed from the interface it was made on, which
    // the removal keeps a reference to. The token is read only after the
    // call that fills it has returned.
    auto subscribe = [this](const auto& object, auto add, auto remove, auto* handler) {
        EventRegistrationToken token{};
        const HRESULT added = (object.get()->*add)(handler, &token);
        if (SUCCEEDED(added)) {
            registrations_.emplace_back(
                [object, remove, token] { return (object.get()->*remove)(token); });
        }
        return added;
    };
    auto navigation = make_handler<NavigationStartingHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto host = weak.lock();
            return host ? host->on_navigation_starting(args) : S_OK;
        });
    result = subscribe(web_view_, &ICoreWebView2::add_NavigationStarting,
                       &ICoreWebView2::remove_NavigationStarting, navigation.get());
    if (FAILED(result)) return result;
    auto completed = make_handler<NavigationCompletedHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            auto host = weak.lock();
            return host ? host->on_navigation_completed(args) : S_OK;
        });
    result = subscribe(web_view_, &ICoreWebView2::add_NavigationCompleted,
                       &ICoreWebView2::remove_NavigationCompleted, completed.get());
    if (FAILED(result)) return result;
    auto new_window = make_handler<NewWindowRequestedHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            auto host = weak.lock();
            return host ? host->on_new_window_requested(args) : S_OK;
        });
    result = subscribe(web_view_, &ICoreWebView2::add_NewWindowRequested,
                       &ICoreWebView2::remove_NewWindowRequested, new_window.get());
    if (FAILED(result)) return result;
    auto resource = make_handler<WebResourceRequestedHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            auto host = weak.lock();
            return host ? host->on_web_resource_requested(args) : S_OK;
        });
    result = subscribe(web_view_, &ICoreWebView2::add_WebResourceRequested,
                       &ICoreWebView2::remove_WebResourceRequested, resource.get());
    if (FAILED(result)) return result;
    auto message = make_handler<WebMessageReceivedHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto host = weak.lock();
            return host ? host->on_web_message_received(args) : S_OK;
        });
    result = subscribe(web_view_, &ICoreWebView2::add_WebMessageReceived,
                       &ICoreWebView2::remove_WebMessageReceived, message.get());
    if (FAILED(result)) return result;
    auto failed = make_handler<ProcessFailedHandler>(
        [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            auto host = weak.lock();
            return host ? host->on_process_failed(args) : S_OK;
        });
    result = subscribe(web_view_, &ICoreWebView2::add_ProcessFailed,
                       &ICoreWebView2::remove_ProcessFailed, failed.get());
    if (FAILED(result)) return result;
    auto permission = make_handler<PermissionRequestedHandler>(
        [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            auto host = weak.lock();
            return host ? host->on_permission_requested(args) : S_OK;
        });
    result = subscribe(web_view_, &ICoreWebView2::add_PermissionRequested,
                       &ICoreWebView2::remove_PermissionRequested, permission.get());
    if (FAILED(result)) return result;
    // The keys of the window are the controller's events.
    auto keys = make_handler<AcceleratorKeyPressedHandler>(
        [weak](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            auto host = weak.lock();
            return host ? host->on_accelerator_key_pressed(args) : S_OK;
        });
    result = subscribe(controller_, &ICoreWebView2Controller::add_AcceleratorKeyPressed,
                       &ICoreWebView2Controller::remove_AcceleratorKeyPressed, keys.get());
    if (FAILED(result)) return result;
    // Downloads and the context menu came in later runtimes; without them
    // the runtime's own download handling and its default menu stay (the
    // menu without the developer tools' items, which are off).
    if (auto web_view4 = web_view_.query<ICoreWebView2_4>()) {
        auto download = make_handler<DownloadStartingHandler>(
            [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                auto host = weak.lock();
                return host ? host->on_download_starting(args) : S_OK;
            });
        result = subscribe(web_view4, &ICoreWebView2_4::add_DownloadStarting,
                           &ICoreWebView2_4::remove_DownloadStarting, download.get());
        if (FAILED(result)) return result;
    }
    if (auto web_view11 = web_view_.query<ICoreWebView2_11>()) {
        auto menu = make_handler<ContextMenuRequestedHandler>(
            [weak](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                auto host = weak.lock();
                return host ? host->on_context_menu_requested(args) : S_OK;
            });
        result = subscribe(web_view11, &ICoreWebView2_11::add_ContextMenuRequested,
                           &ICoreWebView2_11::remove_ContextMenuRequested, menu.get());
        if (FAILED(result)) return result;
    }

    // The first address loads once every script is in place: adding one is
    // asynchronous, and a page that loaded earlier would run without it.
    scripts_pending_ = settings_.scripts.size() + 1;
    for (const std::wstring& script : settings_.scripts) {
        auto added = make_handler<ScriptAddedHandler>([weak](HRESULT error, LPCWSTR) {
            if (auto host = weak.lock()) {
                host->succeeded_or_report(error, "adding a page script");
                host->on_script_added();
            }
            return S_OK;
        });
        if (!succeeded_or_report(
                web_view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get()),
                "adding a page script")) {
            on_script_added();
        }
    }
    on_script_added();
    return S_OK;
}

void WebViewHost::on_script_added() {
    if (scripts_pending_ == 0 || --scripts_pending_ > 0) return;
    if (web_view_)
        succeeded_or_report(web_view_->Navigate(first_load_.c_str()), "loading the start page");
}

void WebViewHost::prepare_comeback(Comeback comeback) {
    probe_held_ = false;
    first_load_ = settings_.first_address;
    if (comeback != Comeback::waiting_start_page) return;
    if (const std::optional<Url> start_page = parsed(settings_.first_address)) {
        first_load_ = to_utf16(waiting_start_page(*start_page).href());
        probe_held_ = true;
    }
}

void WebViewHost::come_back(Comeback comeback) {
    prepare_comeback(comeback);
    if (web_view_)
        succeeded_or_report(web_view_->Navigate(first_load_.c_str()), "loading the start page");
}

std::optional<Url> WebViewHost::shown() {
    if (!web_view_) return std::nullopt;
    TaskString source;
    if (FAILED(web_view_->get_Source(source.put()))) return std::nullopt;
    return parsed(source.view());
}

void WebViewHost::fit_to_parent() {
    if (!controller_) return;
    RECT bounds{};
    if (GetClientRect(parent_, &bounds))
        succeeded_or_report(controller_->put_Bounds(bounds), "fitting the web view");
}

Status WebViewHost::navigate(const std::string& address) {
    if (!web_view_) return Error{"the web view is not ready"};
    const HRESULT result = web_view_->Navigate(to_utf16(address).c_str());
    if (!succeeded_or_report(result, "navigating"))
        return Error{"cannot navigate: " + describe_hresult(result)};
    return Done{};
}

void WebViewHost::move_focus() {
    if (controller_) {
        succeeded_or_report(controller_->MoveFocus(MOVE_FOCUS_REASON_PROGRAMMATIC),
                            "moving the focus into the web view");
    }
}

void WebViewHost::parent_moved() {
    if (controller_) {
        succeeded_or_report(controller_->NotifyParentWindowPositionChanged(),
                            "telling the web view it moved");
    }
}

void WebViewHost::set_visible(bool visible) {
    if (controller_) {
        succeeded_or_report(controller_->put_IsVisible(visible ? TRUE : FALSE),
                            visible ? "showing the web view" : "hiding the web view");
    }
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
// reload of it can never be cancelled again. Any other address is decided
// here by the filter, which acts on nothing; a refused one is cancelled at
// once and handed to the navigation handler in a task after the event, since
// the handler may start another program and the runtime's events must not
// nest such work. The local host under any scheme but its web ones names a
// file or a path (on Windows, file://tandrel.localhost/... is a network
// share): that navigation is cancelled and dropped, neither asked about,
// handed over nor loaded. Without either handler, or when one fails, the
// navigation is cancelled.
HRESULT WebViewHost::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    bool proceed = false;
    try {
        TaskString uri;
        if (succeeded_or_report(args->get_Uri(uri.put()), "reading a navigation's address")) {
            const std::optional<Url> target = parsed(uri.view());
            if (target && !is_dropped_local_address(*target)) {
                std::weak_ptr<WebViewHost> weak = weak_from_this();
                if (const std::optional<Url> local = canonical_local_page(*target)) {
                    const std::optional<Url> served = web_local_page(*local);
                    proceed = served && *served == *target;
                    if (served && !proceed) {
                        tasks_.post([weak, address = served->href()] {
                            if (auto host = weak.lock()) (void)host->navigate(address);
                        });
                    }
                } else if (settings_.allows && settings_.hand_over) {
                    const bool allowed = settings_.allows(*target);
                    proceed = allowed;
                    const std::optional<Url> page =
                        proceed && recovery_.held() ? shown() : std::nullopt;
                    if (page) {
                        if (std::optional<Url> instead = recovery_.instead_of(*target, *page)) {
                            proceed = false;
                            tasks_.post([weak, address = instead->href()] {
                                if (auto host = weak.lock()) (void)host->navigate(address);
                            });
                        }
                    }
                    UINT64 id = 0;
                    if (proceed && is_web_address(*target) &&
                        SUCCEEDED(args->get_NavigationId(&id))) {
                        navigations_.insert_or_assign(id, *target);
                    }
                    if (!allowed) {
                        tasks_.post([weak, refused = *target, initiator = initiator_of(args)] {
                            auto host = weak.lock();
                            if (host && host->settings_.hand_over) {
                                host->settings_.hand_over(refused, initiator);
                            }
                        });
                    }
                }
            }
        }
    } catch (...) {
        proceed = false;
    }
    if (!proceed) succeeded_or_report(args->put_Cancel(TRUE), "cancelling a navigation");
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
    const Initiator initiator = initiator_of(args);
    auto decide = [weak, held, deferral, initiator]() {
        TaskString uri;
        std::optional<Url> requested;
        if (SUCCEEDED(held->get_Uri(uri.put()))) requested = parsed(uri.view());
        if (auto host = weak.lock(); host && requested && host->settings_.on_new_window) {
            try {
                host->settings_.on_new_window(*requested, initiator);
            } catch (...) {
                // The request is denied whatever the handler did.
            }
        }
        if (auto host = weak.lock()) {
            host->succeeded_or_report(held->put_Handled(TRUE), "denying a new window");
            if (deferral)
                host->succeeded_or_report(deferral->Complete(), "completing a new-window request");
        } else {
            held->put_Handled(TRUE);
            if (deferral) deferral->Complete();
        }
    };
    if (deferral && tasks_.post(decide)) return S_OK;
    // Without a deferral the request is denied inside the event, and only
    // the handler is asked after it.
    succeeded_or_report(args->put_Handled(TRUE), "denying a new window");
    if (deferral) succeeded_or_report(deferral->Complete(), "completing a new-window request");
    TaskString uri;
    std::optional<Url> requested;
    if (SUCCEEDED(args->get_Uri(uri.put()))) requested = parsed(uri.view());
    if (requested) {
        tasks_.post([weak, target = std::move(*requested), initiator] {
            auto host = weak.lock();
            if (host && host->settings_.on_new_window) {
                host->settings_.on_new_window(target, initiator);
            }
        });
    }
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
    // Every web spelling of the local host is answered by the program: its
    // http ones from the local origin, its https ones with a refusal; the
    // waiting start page's first probe is refused; other addresses the
    // filters let in go on to the network.
    const std::optional<Url> address = parsed(uri.view());
    if (address && holds_probe(*address)) {
        refuse_probe(args);
        return S_OK;
    }
    const std::optional<Url> local = address ? canonical_local_page(*address) : std::nullopt;
    if (!local) return S_OK;
    if (address->scheme_kind() == SchemeKind::https) {
        refuse_local_request(args);
        return S_OK;
    }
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
        LocalResponse response = serve_or_unanswered(job->serve, job->address);
        // Dropped when the host has gone meanwhile: it completed the
        // request's deferral itself.
        job->tasks->post([host = job->host, id = job->id, response = std::move(response)] {
            if (auto alive = host.lock()) alive->complete_local_request(id, response);
        });
    };
    if (!TrySubmitThreadpoolCallback(work, job, nullptr)) {
        std::unique_ptr<Job> own(job);
        complete_local_request(id, serve_or_unanswered(own->serve, own->address));
    }
    return S_OK;
}

// A request of the start address while the start page that waits has not
// yet had its first probe held back, and shows: that probe.
bool WebViewHost::holds_probe(const Url& address) {
    if (!probe_held_ || settings_.start_address.empty()) return false;
    const std::optional<Url> start = parsed(settings_.start_address);
    const std::optional<Url> page = shown();
    if (!start || !page) return false;
    // The fetch filter takes fetches only: never the page's document.
    const std::string uri = address.href();
    const std::string page_uri = page->href();
    return is_waiting_probe(
        OutgoingRequest{
            .uri = uri, .fetch_destination = "", .page_uri = page_uri, .redirected_from = ""},
        *start);
}

// The answer is a redirect to an address no fetch can follow, so the probe
// fails as when the network is gone: the page shows its offline screen and
// goes on from its "Try again" button or when the network returns. Its later
// probes go to the network.
void WebViewHost::refuse_probe(ICoreWebView2WebResourceRequestedEventArgs* args) {
    probe_held_ = false;
    const std::wstring headers = header_block(
        {{"Location", to_utf8(REFUSED_PROBE_LOCATION)}, {"Cache-Control", "no-store"}});
    com_ptr<ICoreWebView2WebResourceResponse> made;
    if (!environment_ ||
        !succeeded_or_report(environment_->CreateWebResourceResponse(nullptr, 302, L"Found",
                                                                     headers.c_str(), made.put()),
                             "making the held probe's answer") ||
        !made) {
        return;
    }
    succeeded_or_report(args->put_Response(made.get()), "answering the held probe");
}

// The main frame never requests an https spelling of the local host: its
// navigation to one is cancelled and the page loaded under the served
// spelling instead. So such a request is a frame's, a worker's or a
// subresource's, of a page that names the local host over https: loopback
// would answer it. It gets a bare 403 here, inside the event, and nothing
// is requested.
void WebViewHost::refuse_local_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    com_ptr<ICoreWebView2WebResourceResponse> made;
    if (environment_ &&
        succeeded_or_report(environment_->CreateWebResourceResponse(
                                nullptr, 403, reason_phrase(403), L"", made.put()),
                            "making a refused local request's answer") &&
        made) {
        succeeded_or_report(args->put_Response(made.get()), "answering a refused local request");
    }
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
    const std::wstring headers = header_block(response.headers);
    com_ptr<ICoreWebView2WebResourceResponse> made;
    if (environment_ &&
        succeeded_or_report(
            environment_->CreateWebResourceResponse(body.get(), status, reason_phrase(status),
                                                    headers.c_str(), made.put()),
            "making a local response") &&
        made) {
        succeeded_or_report(pending.args->put_Response(made.get()), "answering a local request");
    }
    succeeded_or_report(pending.deferral->Complete(), "completing a local request");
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

// A top-level navigation to a web address completed. One that failed for
// the network brings the start page back, which returns to the address once
// the app answers; the budget of failures leaves it waiting instead when
// the address keeps failing.
HRESULT WebViewHost::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id))) return S_OK;
    const auto found = navigations_.find(id);
    if (found == navigations_.end()) return S_OK;
    const Url address = std::move(found->second);
    navigations_.erase(found);
    BOOL success = FALSE;
    WebErrorStatus status = WEB_ERROR_STATUS_UNKNOWN;
    if (!succeeded_or_report(args->get_IsSuccess(&success),
                             "reading whether a navigation succeeded") ||
        success ||
        !succeeded_or_report(args->get_WebErrorStatus(&status),
                             "reading why a navigation failed")) {
        recovery_.committed();
        return S_OK;
    }
    std::optional<int> http_status;
    if (const auto args2 = com_ptr<ICoreWebView2NavigationCompletedEventArgs>::borrow(args)
                               .query<ICoreWebView2NavigationCompletedEventArgs2>()) {
        int code = 0;
        if (SUCCEEDED(args2->get_HttpStatusCode(&code))) http_status = code;
    }
    if (!failed_for_network(status, http_status)) {
        recovery_.committed();
        return S_OK;
    }
    const Comeback comeback = recovery_.load_failed(address, steady_now());
    std::weak_ptr<WebViewHost> weak = weak_from_this();
    tasks_.post([weak, comeback] {
        if (auto host = weak.lock()) host->come_back(comeback);
    });
    return S_OK;
}

// The page's renderer gone or hung: the window goes back to the start page,
// which probes and hands over as at start-up. The browser process gone: the
// environment and controller are dead, and both are made anew, which loads
// the start page too. Either happens in a task after the event. Frames and
// helper processes the runtime brings back by itself. A failure that would
// be the third within a minute brings the start page back waiting, its
// first probe held back, so that a page that kills the engine cannot keep
// the machine busy: it goes on from its "Try again" button.
HRESULT WebViewHost::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    ProcessFailedKind kind = PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (!succeeded_or_report(args->get_ProcessFailedKind(&kind), "reading which process failed"))
        return S_OK;
    std::optional<ProcessFailedReason> reason;
    const auto args2 = com_ptr<ICoreWebView2ProcessFailedEventArgs>::borrow(args)
                           .query<ICoreWebView2ProcessFailedEventArgs2>();
    ProcessFailedReason why{};
    if (args2 && SUCCEEDED(args2->get_Reason(&why))) reason = why;
    report(describe_process_failure(kind, reason));

    const bool browser = kind == PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    const bool page = kind == PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                      kind == PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    if (!browser && !page) return S_OK;
    const Comeback comeback = recovery_.process_ended(steady_now());
    if (comeback == Comeback::waiting_start_page) {
        report("the web view's process ended " + restart_loop_message());
    }
    std::weak_ptr<WebViewHost> weak = weak_from_this();
    tasks_.post([weak, browser, comeback] {
        auto host = weak.lock();
        if (!host) return;
        if (browser) {
            host->recreate(comeback);
        } else {
            host->come_back(comeback);
        }
    });
    return S_OK;
}

// ---------------------------------------------------------------------------
// Downloads, permissions, keys and the context menu

bool WebViewHost::admits(const Url& address) {
    try {
        return settings_.allows && settings_.allows(address);
    } catch (...) {
        return false;
    }
}

bool WebViewHost::fetches_download(const Url& address) {
    try {
        // The runtime's download event names no gesture.
        return settings_.on_download &&
               settings_.on_download(address, Initiator{steady_now(), std::nullopt});
    } catch (...) {
        return false;
    }
}

std::optional<Url> WebViewHost::download_address(ICoreWebView2DownloadStartingEventArgs* args) {
    com_ptr<ICoreWebView2DownloadOperation> operation;
    TaskString uri;
    if (!succeeded_or_report(args->get_DownloadOperation(operation.put()), "reading a download") ||
        !operation ||
        !succeeded_or_report(operation->get_Uri(uri.put()), "reading a download's address")) {
        return std::nullopt;
    }
    return parsed(uri.view());
}

// Each download is held open with its deferral and decided by the download
// handler in a task of the main thread after the event: the handler hands a
// refused address to the system, which may start another program, and the
// runtime's events must not nest such work. One the handler fetches keeps
// the runtime's own handling (its download folder, its naming and its
// download dialog). Any other is cancelled, with no file and no dialog: one
// the handler refuses, one whose address cannot be read or does not parse,
// one without a handler or whose handler fails, and one still waiting when
// the web view goes. Without a deferral the download is cancelled inside
// the event, and the handler is asked after it only to hand a refused
// address over.
HRESULT WebViewHost::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    auto held = com_ptr<ICoreWebView2DownloadStartingEventArgs>::borrow(args);
    com_ptr<ICoreWebView2Deferral> deferral;
    if (!succeeded_or_report(args->GetDeferral(deferral.put()),
                             "holding a download for its decision") ||
        !deferral) {
        deferral.reset();
    }
    std::weak_ptr<WebViewHost> weak = weak_from_this();
    auto decide = [weak, held, deferral] {
        const std::shared_ptr<WebViewHost> host = weak.lock();
        bool fetch = false;
        try {
            if (host) {
                const std::optional<Url> address = host->download_address(held.get());
                fetch = address && host->fetches_download(*address);
            }
        } catch (...) {
            fetch = false;
        }
        auto reported = [&host](HRESULT result, std::string_view what) {
            if (host) host->succeeded_or_report(result, what);
        };
        if (!fetch) {
            reported(held->put_Cancel(TRUE), "cancelling a download");
            reported(held->put_Handled(TRUE), "hiding a cancelled download's dialog");
        }
        reported(deferral->Complete(), "completing a download's decision");
    };
    if (deferral && tasks_.post(decide)) return S_OK;
    succeeded_or_report(args->put_Cancel(TRUE), "cancelling a download");
    succeeded_or_report(args->put_Handled(TRUE), "hiding a cancelled download's dialog");
    if (deferral) succeeded_or_report(deferral->Complete(), "completing a download's decision");
    if (std::optional<Url> address = download_address(args)) {
        tasks_.post([weak, address = std::move(*address)] {
            // Cancelled already, whatever the handler answers.
            if (auto host = weak.lock()) (void)host->fetches_download(address);
        });
    }
    return S_OK;
}

// The permission handler decides each request by the origin of the content
// that asks, given no answer of the window's own: the runtime keeps the
// user's answers to its prompt itself. Asking leaves the request to that
// prompt (the runtime's default state); allowing grants it and denying
// refuses it. An origin that cannot be read or does not parse, a missing
// handler and a failing one refuse it.
HRESULT WebViewHost::on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    PermissionState state = PERMISSION_STATE_DENY;
    TaskString uri;
    if (succeeded_or_report(args->get_Uri(uri.put()), "reading a permission request's origin")) {
        const std::optional<Url> origin = parsed(uri.view());
        try {
            if (origin && settings_.on_permission) {
                switch (settings_.on_permission(*origin, std::nullopt)) {
                    case PermissionDecision::allow:
                        state = PERMISSION_STATE_ALLOW;
                        break;
                    case PermissionDecision::ask:
                        state = PERMISSION_STATE_DEFAULT;
                        break;
                    case PermissionDecision::deny:
                        state = PERMISSION_STATE_DENY;
                        break;
                }
            }
        } catch (...) {
            state = PERMISSION_STATE_DENY;
        }
    }
    succeeded_or_report(args->put_State(state), "answering a permission request");
    return S_OK;
}

// The window's keys by the key table. The runtime's browser keys, which
// stay on, reload (F5, Ctrl+R, the browser's refresh key), find (Ctrl+F,
// F3) and print (Ctrl+P): those actions go on to it, with their other keys
// (reload without the cache, Ctrl+G, Shift+F3), for which the window has no
// call of its own. Back and forward the window does itself, for each of
// their keys (Alt+Left and Alt+Right are not among the runtime's), and
// takes them from the runtime so that none acts twice; closing ends the
// window as the user's close does, after the event. The developer tools'
// keys are taken and do nothing. Key releases, and anything else, go on.
HRESULT WebViewHost::on_accelerator_key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    KeyEventKind kind = KEY_EVENT_KIND_KEY_UP;
    UINT virtual_key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&virtual_key))) {
        return S_OK;
    }
    if (kind != KEY_EVENT_KIND_KEY_DOWN && kind != KEY_EVENT_KIND_SYSTEM_KEY_DOWN) return S_OK;
    const WindowAction action = key_action(key_of_virtual_key(virtual_key), held_modifiers());
    bool taken = true;
    switch (action) {
        case WindowAction::back:
            if (web_view_) succeeded_or_report(web_view_->GoBack(), "going back");
            break;
        case WindowAction::forward:
            if (web_view_) succeeded_or_report(web_view_->GoForward(), "going forward");
            break;
        case WindowAction::close:
            if (!PostMessageW(parent_, WM_CLOSE, 0, 0)) {
                report("web view: closing the window failed: " + describe_error(GetLastError()));
            }
            break;
        case WindowAction::nothing:
            break;
        case WindowAction::page:
        case WindowAction::reload:
        case WindowAction::reload_bypassing_cache:
        case WindowAction::find:
        case WindowAction::find_next:
        case WindowAction::find_previous:
        case WindowAction::print:
            taken = false;
            break;
    }
    if (taken) succeeded_or_report(args->put_Handled(TRUE), "taking a key");
    return S_OK;
}

// The runtime's menu, without what the menu rule does not keep; the
// runtime then shows the rest. A target whose addresses cannot be read
// counts as refused.
HRESULT WebViewHost::on_context_menu_requested(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    MenuTarget target;
    com_ptr<ICoreWebView2ContextMenuTarget> context;
    if (SUCCEEDED(args->get_ContextMenuTarget(context.put())) && context) {
        auto allowed = [this](BOOL has, HRESULT read, const TaskString& uri) {
            if (!has || FAILED(read)) return false;
            const std::optional<Url> address = parsed(uri.view());
            return address && admits(*address);
        };
        BOOL has = FALSE;
        TaskString link;
        if (SUCCEEDED(context->get_HasLinkUri(&has))) {
            target.link_allowed = allowed(has, has ? context->get_LinkUri(link.put()) : S_OK, link);
        }
        has = FALSE;
        TaskString source;
        if (SUCCEEDED(context->get_HasSourceUri(&has))) {
            target.source_allowed =
                allowed(has, has ? context->get_SourceUri(source.put()) : S_OK, source);
        }
    }
    com_ptr<ICoreWebView2ContextMenuItemCollection> items;
    if (succeeded_or_report(args->get_MenuItems(items.put()), "reading the context menu") &&
        items) {
        prune_menu(items.get(), target);
    }
    return S_OK;
}

}  // namespace tandrel::shell
