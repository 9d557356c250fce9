// The WebView2 adapter: it makes the environment, the controller and the web
// view, and registers every event handler of the window here, in one place.
// The handlers are in files of their own: navigation.cpp (navigations and
// new windows), local_requests.cpp (the local origin), page_channel.cpp
// (the page-to-shell channel), recovery.cpp (coming back after a failure),
// downloads.cpp, permissions.cpp, keys.cpp and context_menu.cpp.
#include "shell/win32/web_view.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "shell/win32/native.h"

namespace tandrel::shell {

using namespace webview2;

namespace {

// The variable the runtime's browser process reads its default background
// colour from.
constexpr wchar_t BACKGROUND_VARIABLE[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";

}  // namespace

std::string describe_hresult(HRESULT result) { return describe_error(static_cast<DWORD>(result)); }

// An address the runtime gives, parsed; nothing when it does not parse.
std::optional<Url> parsed_address(std::wstring_view address) {
    if (address.empty()) return std::nullopt;
    auto url = parse_url(to_utf8(address));
    if (!url) return std::nullopt;
    return std::move(*url);
}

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
    answer_waiting_requests(browser_gone);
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

// Registers a handler of type H that calls `on_event` while the host lives.
// Each registration is removed from the interface it was made on, which the
// removal keeps a reference to. The token is read only after the call that
// fills it has returned.
template <class H, class Object, class Add, class Remove, class Args>
HRESULT WebViewHost::subscribe(const com_ptr<Object>& object, Add add, Remove remove,
                               HRESULT (WebViewHost::*on_event)(Args*)) {
    auto handler = make_handler<H>([weak = weak_from_this(), on_event](auto*, Args* args) {
        auto host = weak.lock();
        return host ? (host.get()->*on_event)(args) : S_OK;
    });
    EventRegistrationToken token{};
    const HRESULT added = (object.get()->*add)(handler.get(), &token);
    if (SUCCEEDED(added)) {
        registrations_.emplace_back(
            [object, remove, token] { return (object.get()->*remove)(token); });
    }
    return added;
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

    result = add_local_request_filters();
    if (FAILED(result)) return result;

    // Every event the window handles, each to its handler; set-up fails
    // without one of them. The keys of the window are the controller's
    // events. Downloads and the context menu came in later runtimes; without
    // them the runtime's own download handling and its default menu stay
    // (the menu without the developer tools' items, which are off).
    result = subscribe<NavigationStartingHandler>(web_view_, &ICoreWebView2::add_NavigationStarting,
                                                  &ICoreWebView2::remove_NavigationStarting,
                                                  &WebViewHost::on_navigation_starting);
    if (FAILED(result)) return result;
    result = subscribe<NavigationCompletedHandler>(
        web_view_, &ICoreWebView2::add_NavigationCompleted,
        &ICoreWebView2::remove_NavigationCompleted, &WebViewHost::on_navigation_completed);
    if (FAILED(result)) return result;
    result = subscribe<NewWindowRequestedHandler>(web_view_, &ICoreWebView2::add_NewWindowRequested,
                                                  &ICoreWebView2::remove_NewWindowRequested,
                                                  &WebViewHost::on_new_window_requested);
    if (FAILED(result)) return result;
    result = subscribe<WebResourceRequestedHandler>(
        web_view_, &ICoreWebView2::add_WebResourceRequested,
        &ICoreWebView2::remove_WebResourceRequested, &WebViewHost::on_web_resource_requested);
    if (FAILED(result)) return result;
    result = subscribe<WebMessageReceivedHandler>(web_view_, &ICoreWebView2::add_WebMessageReceived,
                                                  &ICoreWebView2::remove_WebMessageReceived,
                                                  &WebViewHost::on_web_message_received);
    if (FAILED(result)) return result;
    result = subscribe<ProcessFailedHandler>(web_view_, &ICoreWebView2::add_ProcessFailed,
                                             &ICoreWebView2::remove_ProcessFailed,
                                             &WebViewHost::on_process_failed);
    if (FAILED(result)) return result;
    result = subscribe<PermissionRequestedHandler>(
        web_view_, &ICoreWebView2::add_PermissionRequested,
        &ICoreWebView2::remove_PermissionRequested, &WebViewHost::on_permission_requested);
    if (FAILED(result)) return result;
    result = subscribe<AcceleratorKeyPressedHandler>(
        controller_, &ICoreWebView2Controller::add_AcceleratorKeyPressed,
        &ICoreWebView2Controller::remove_AcceleratorKeyPressed,
        &WebViewHost::on_accelerator_key_pressed);
    if (FAILED(result)) return result;
    if (auto web_view4 = web_view_.query<ICoreWebView2_4>()) {
        result = subscribe<DownloadStartingHandler>(
            web_view4, &ICoreWebView2_4::add_DownloadStarting,
            &ICoreWebView2_4::remove_DownloadStarting, &WebViewHost::on_download_starting);
        if (FAILED(result)) return result;
    }
    if (auto web_view11 = web_view_.query<ICoreWebView2_11>()) {
        result = subscribe<ContextMenuRequestedHandler>(
            web_view11, &ICoreWebView2_11::add_ContextMenuRequested,
            &ICoreWebView2_11::remove_ContextMenuRequested,
            &WebViewHost::on_context_menu_requested);
        if (FAILED(result)) return result;
    }

    std::weak_ptr<WebViewHost> weak = weak_from_this();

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
    if (web_view_) {
        succeeded_or_report(web_view_->Navigate(first_load_.c_str()), "loading the start page");
    }
}

std::optional<Url> WebViewHost::shown() {
    if (!web_view_) return std::nullopt;
    TaskString source;
    if (FAILED(web_view_->get_Source(source.put()))) return std::nullopt;
    return parsed_address(source.view());
}

void WebViewHost::fit_to_parent() {
    if (!controller_) return;
    RECT bounds{};
    if (GetClientRect(parent_, &bounds)) {
        succeeded_or_report(controller_->put_Bounds(bounds), "fitting the web view");
    }
}

Status WebViewHost::navigate(const std::string& address) {
    if (!web_view_) return Error{"the web view is not ready"};
    const HRESULT result = web_view_->Navigate(to_utf16(address).c_str());
    if (!succeeded_or_report(result, "navigating")) {
        return Error{"cannot navigate: " + describe_hresult(result)};
    }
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

}  // namespace tandrel::shell
