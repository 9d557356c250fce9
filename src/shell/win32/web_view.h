// The main window's web view on the WebView2 runtime, written against our
// own declarations (webview2.h): the controller in the window, the local
// origin behind WebResourceRequested, the navigation and new-window
// handlers, the page scripts and the page-to-shell channel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/color.h"
#include "core/local_origin.h"
#include "shell/shell.h"
#include "shell/win32/webview2.h"

namespace tandrel::shell {

// The browser arguments every environment is created with.
inline constexpr wchar_t BROWSER_ARGUMENTS[] =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// The filter under which the runtime hands requests of the local origin to
// the program.
inline constexpr wchar_t LOCAL_REQUEST_FILTER[] = L"http://tandrel.*";

// Defines `window.tandrel.invoke(command, payload)` over the runtime's web
// messages: each request goes out as the text "<id> <command>" and its
// answer comes back as {"id": <id>, "error": <text>}.
extern const char CHANNEL_SCRIPT[];

// Answers a canonical local address; called on a worker thread.
using LocalRequestServer = std::function<LocalResponse(const std::string& canonical_address)>;

// Runs tasks on the thread that made it, through a message-only window.
// Other threads post through `queue()`, which stays valid after the
// MainThreadTasks has gone; tasks posted or still queued then are dropped.
class MainThreadTasks {
public:
    class Queue {
    public:
        // False when the queue has closed; the task is then dropped.
        bool post(std::function<void()> task);

    private:
        friend class MainThreadTasks;
        std::mutex mutex_;
        std::vector<std::function<void()>> tasks_;
        HWND window_ = nullptr;
        bool closed_ = false;
    };

    MainThreadTasks();
    ~MainThreadTasks();
    MainThreadTasks(const MainThreadTasks&) = delete;
    MainThreadTasks& operator=(const MainThreadTasks&) = delete;

    const std::shared_ptr<Queue>& queue() const noexcept { return queue_; }
    bool post(std::function<void()> task) { return queue_->post(std::move(task)); }
    void run_pending();

private:
    std::shared_ptr<Queue> queue_;
};

struct WebViewSettings {
    std::wstring first_address;         // what the web view loads once its scripts are in
    Color background;                   // the default background; made opaque
    std::vector<std::wstring> scripts;  // added at document creation, in this order
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    PageRequestHandler on_page_request;
    LocalRequestServer serve_local;
};

// One window's web view. Made on the main thread, used and destroyed there;
// every registration it makes it removes itself.
class WebViewHost : public std::enable_shared_from_this<WebViewHost> {
public:
    enum class State { creating, ready, failed };

    WebViewHost(HWND parent, WebViewSettings settings);
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    // Asks `environment` for the controller; the host is ready or has failed
    // once the answer has come through the message loop.
    void start(webview2::ICoreWebView2Environment* environment);
    // A failure to create the environment, reported by whoever made it.
    void fail(HRESULT error, std::string what);

    State state() const noexcept { return state_; }
    const std::string& failure() const noexcept { return failure_; }

    // Fits the web view to the parent's client area.
    void fit_to_parent();
    Status navigate(const std::string& address);

private:
    HRESULT on_controller_created(HRESULT error, webview2::ICoreWebView2Controller* controller);
    HRESULT set_up_web_view();
    void on_script_added();
    HRESULT on_navigation_starting(webview2::ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window_requested(webview2::ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_web_resource_requested(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_web_message_received(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
    void complete_local_request(std::uint64_t id, const LocalResponse& response);

    struct PendingRequest {
        webview2::com_ptr<webview2::ICoreWebView2WebResourceRequestedEventArgs> args;
        webview2::com_ptr<webview2::ICoreWebView2Deferral> deferral;
    };

    HWND parent_;
    WebViewSettings settings_;
    State state_ = State::creating;
    std::string failure_;
    MainThreadTasks tasks_;
    webview2::com_ptr<webview2::ICoreWebView2Environment> environment_;
    webview2::com_ptr<webview2::ICoreWebView2Controller> controller_;
    webview2::com_ptr<webview2::ICoreWebView2> web_view_;
    std::vector<
        std::pair<HRESULT (STDMETHODCALLTYPE webview2::ICoreWebView2::*)(EventRegistrationToken),
                  EventRegistrationToken>>
        registrations_;
    std::size_t scripts_pending_ = 0;
    std::uint64_t next_request_ = 0;
    std::map<std::uint64_t, PendingRequest> pending_requests_;
};

// The JSON text of a channel answer: {"id":<id>,"error":"<text>"}, `text`
// escaped for JSON, each NUL as U+FFFD.
std::string channel_reply_json(std::uint64_t id, std::string_view text);

// A web message of the channel script, "<id> <command>": the id and the
// command, or nothing when the text is not of that form.
struct ChannelRequest {
    std::uint64_t id = 0;
    std::string command;
};
std::optional<ChannelRequest> parse_channel_request(std::string_view text);

}  // namespace tandrel::shell
