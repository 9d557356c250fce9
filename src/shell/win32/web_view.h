// The main window's web view on the WebView2 runtime, written against our
// own declarations (webview2.h): the controller in the window, the local
// origin behind WebResourceRequested, the navigation and new-window
// handlers, the page scripts and the page-to-shell channel, and the
// window's policy on downloads, permission requests, keys and the context
// menu. web_view.cpp makes it and registers every handler; each concern's
// handlers are in the file named after it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/color.h"
#include "core/local_origin.h"
#include "core/navigation_guard.h"
#include "core/recovery.h"
#include "shell/shell.h"
#include "shell/win32/main_thread_tasks.h"
#include "shell/win32/webview2.h"

namespace tandrel::shell {

// The browser arguments every environment is created with.
inline constexpr wchar_t BROWSER_ARGUMENTS[] =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// Defines `window.tandrel.invoke(command, payload)` over the runtime's web
// messages: each request goes out as the text "<id> <command>" and its
// answer comes back as {"id": <id>, "error": <text>}.
extern const char CHANNEL_SCRIPT[];

// An address the runtime gives, parsed; nothing when it is empty or does
// not parse.
std::optional<Url> parsed_address(std::wstring_view address);

// The system's description of a failed call's result.
std::string describe_hresult(HRESULT result);

// Answers a canonical local address; called on a worker thread.
using LocalRequestServer = std::function<LocalResponse(const std::string& canonical_address)>;

// Starts creating an environment that `handler` is given once it is made:
// the runtime's entry point with the program's options and data folder.
using EnvironmentStarter =
    std::function<HRESULT(webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)>;

// Says one line about the web view (a failed call, an ended process).
using DiagnosticSink = std::function<void(std::string_view line)>;

// The line on standard error, and the same as a debugger output string.
void report_diagnostic(std::string_view line);

// The value of WEBVIEW2_DEFAULT_BACKGROUND_COLOR for `color`, made opaque:
// "FF" and its red, green and blue in hexadecimal.
std::wstring default_background_variable(const Color& color);

// Whether a failed creation of the environment may pass when tried again:
// not when no runtime is there, the data folder cannot be used or the call
// itself is wrong; any other failure (a browser process that did not start
// or answer in time, say) may.
bool environment_failure_may_pass(HRESULT error) noexcept;

struct WebViewSettings {
    std::wstring first_address;         // the start page, loaded once the scripts are in
    std::wstring start_address;         // what the start page probes, without a fragment; or empty
    Color background;                   // the default background; made opaque
    std::vector<std::wstring> scripts;  // added at document creation, in this order
    NavigationFilter allows;            // decides a top-level navigation inside its event
    HandOverHandler hand_over;          // hands a refused one over, after the event
    NewWindowHandler on_new_window;
    DownloadHandler on_download;      // decides a download after its event; none: each is cancelled
    PermissionHandler on_permission;  // decides a permission request; none: each is refused
    PageRequestHandler on_page_request;
    LocalRequestServer serve_local;
    EnvironmentStarter start_environment;  // for create() and after the browser process ended
    DiagnosticSink report;                 // report_diagnostic when unset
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

    // Creates an environment through the settings' starter (once more after
    // a failure that may pass), then the controller in it; the host is ready
    // or has failed once the answers have come through the message loop.
    // WEBVIEW2_DEFAULT_BACKGROUND_COLOR is in the process environment only
    // while the environment is being made.
    void create();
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
    // Gives the web view the keyboard focus.
    void move_focus();
    // Tells the web view that its window moved (its pop-ups follow).
    void parent_moved();
    // Shows or hides the web view with its minimised window.
    void set_visible(bool visible);

private:
    // One attempt to create the environment, and what follows its failure.
    void start_environment();
    void environment_failed(HRESULT error);
    HRESULT on_controller_created(HRESULT error, webview2::ICoreWebView2Controller* controller);
    HRESULT set_up_web_view();
    // Registers a handler of type H that calls `on_event`, and keeps the
    // registration for its removal.
    template <class H, class Object, class Add, class Remove, class Args>
    HRESULT subscribe(const webview2::com_ptr<Object>& object, Add add, Remove remove,
                      HRESULT (WebViewHost::*on_event)(Args*));
    // The WebResourceRequested filters of the local host and the start
    // address.
    HRESULT add_local_request_filters();
    void on_script_added();
    HRESULT on_navigation_starting(webview2::ICoreWebView2NavigationStartingEventArgs* args);
    // The steps of a navigation's start: whether it goes on.
    bool navigation_proceeds(webview2::ICoreWebView2NavigationStartingEventArgs* args);
    bool local_page_proceeds(const Url& target, const Url& local);
    bool allowed_navigation_proceeds(const Url& target,
                                     webview2::ICoreWebView2NavigationStartingEventArgs* args);
    std::optional<Url> recovered_instead_of(const Url& target);
    void remember_navigation(const Url& target,
                             webview2::ICoreWebView2NavigationStartingEventArgs* args);
    // Loads `address`, or hands `refused` over, in a task after the event.
    void navigate_after_event(const Url& address);
    void hand_over_after_event(const Url& refused, const Initiator& initiator);
    HRESULT on_new_window_requested(webview2::ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_web_resource_requested(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_web_message_received(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_navigation_completed(webview2::ICoreWebView2NavigationCompletedEventArgs* args);
    HRESULT on_process_failed(webview2::ICoreWebView2ProcessFailedEventArgs* args);
    HRESULT on_download_starting(webview2::ICoreWebView2DownloadStartingEventArgs* args);
    HRESULT on_permission_requested(webview2::ICoreWebView2PermissionRequestedEventArgs* args);
    HRESULT on_accelerator_key_pressed(webview2::ICoreWebView2AcceleratorKeyPressedEventArgs* args);
    HRESULT on_context_menu_requested(webview2::ICoreWebView2ContextMenuRequestedEventArgs* args);
    // Whether the allow-list admits `address`; false when there is no
    // filter or it fails.
    bool admits(const Url& address);
    // The download handler's answer for `address`: false when there is no
    // handler or it fails.
    bool fetches_download(const Url& address);
    // The address of a download, when it can be read and parses.
    std::optional<Url> download_address(webview2::ICoreWebView2DownloadStartingEventArgs* args);
    // The waiting start page's first probe, answered with a refusal.
    bool holds_probe(const Url& address);
    void refuse_probe(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
    // A request of an https spelling of the local host, answered with a refusal.
    void refuse_local_request(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
    void complete_local_request(std::uint64_t id, const LocalResponse& response);
    // Answers every local request still waiting, or drops them when the
    // browser process is gone.
    void answer_waiting_requests(bool browser_gone);
    // Removes every registration, answers every waiting request and closes
    // the controller; the host has no web view afterwards. When the browser
    // process is gone the waiting requests are dropped instead, and refusals
    // are not said.
    void release_web_view(bool browser_gone);
    // After the browser process ended: a new environment and controller,
    // which load the start page of `comeback`.
    void recreate(Comeback comeback);
    // Loads the start page, or the one that waits, to come back.
    void come_back(Comeback comeback);
    // The address the web view loads to come back, and whether its first
    // probe is to be held back.
    void prepare_comeback(Comeback comeback);
    // The document the web view shows, when its address parses.
    std::optional<Url> shown();
    // Whether `result` is a success; a failure is reported as "`what` failed"
    // with its description.
    bool succeeded_or_report(HRESULT result, std::string_view what);
    // Gives `line` to the settings' sink (report_diagnostic when unset); a
    // failing sink is ignored.
    void report(std::string_view line);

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
    // Each removes one registration from the object it was made on.
    std::vector<std::function<HRESULT()>> registrations_;
    int environment_attempts_ = 0;
    std::size_t scripts_pending_ = 0;
    std::uint64_t next_request_ = 0;
    std::map<std::uint64_t, PendingRequest> pending_requests_;
    Recovery recovery_;
    // Top-level navigations to web addresses that proceeded, by the
    // runtime's id, until they complete.
    std::map<UINT64, Url> navigations_;
    // What the web view loads once its scripts are in: the start page, or
    // after a failure the start page that comes back.
    std::wstring first_load_;
    // Armed while the start page that waits has not yet had its first probe
    // held back.
    ProbeHold probe_hold_{false};
};

// The one line said when the runtime reports a failed process, for example
// "the web view's process ended: the page's renderer exited (crashed)".
std::string describe_process_failure(webview2::ProcessFailedKind kind,
                                     std::optional<webview2::ProcessFailedReason> reason);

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
