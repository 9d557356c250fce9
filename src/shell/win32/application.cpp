// The application on Win32: the single-instance guard, the message loop of
// the main thread, the set-up hook and the window operations the program's
// handlers use.
#include "shell/win32/native.h"

// After windows.h, which native.h includes.
#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>

#include "core/local_origin.h"
#include "shell/win32/web_view.h"

namespace tandrel::shell {
namespace {

HWND live_window(const Window& window) { return IsWindow(window.hwnd) ? window.hwnd : nullptr; }

// Handles this thread's messages until `host` is ready or has failed, or
// the window has gone. A quit request met meanwhile is posted again for the
// main loop.
void wait_for_web_view(const WebViewHost& host, HWND window) {
    MSG message;
    while (host.state() == WebViewHost::State::creating && IsWindow(window)) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (got < 0) return;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Creates the window's web view. The WebView2 runtime is looked for first;
// without it the user is told, and the web view cannot be created. The
// environment comes from the runtime's own entry point, with our options and
// the per-user data folder; this waits until the web view is in the window.
Status create_web_view(const AppHandle& app, Window& window, const WindowDescription& description) {
    auto data_folder = ensure_user_data_folder(app->context->identity.identifier);
    if (!data_folder) return data_folder.error();
    const std::wstring runtime = find_webview_runtime();
    if (runtime.empty()) {
        show_missing_runtime_dialog(window.hwnd, [&app](std::wstring_view link) {
            static_cast<void>(open_address(app, to_utf8(link)));
        });
        return Error{"Could not find the WebView2 Runtime: " +
                     describe_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))};
    }
    auto entry = load_webview_engine(runtime);
    if (!entry) return entry.error();

    WebViewSettings settings;
    settings.first_address = to_utf16(description.first_address.href());
    // The address the start page probes, as its fetch sends it.
    if (description.start_address) {
        settings.start_address =
            to_utf16(description.start_address->serialize(ExcludeFragment::yes));
    }
    settings.background = description.web_view_background;
    settings.scripts.push_back(to_utf16(CHANNEL_SCRIPT));
    if (!app->opener_page_script.empty()) {
        settings.scripts.push_back(to_utf16(app->opener_page_script));
    }
    settings.allows = [allow_list = description.allow_list](const Url& target) {
        return allow_list && allow_list->allows(target);
    };
    settings.hand_over = description.hand_over;
    settings.on_new_window = description.on_new_window;
    settings.on_download = description.on_download;
    settings.on_permission = description.on_permission;
    settings.on_page_request = app->on_page_request;
    settings.serve_local =
        [context = app->context,
         origin = window_origin(description.first_address)](const std::string& address) {
            return serve_local_request(context->pages, address, origin);
        };
    // The same entry point, options and data folder each time: at start-up
    // and after the runtime's browser process has ended.
    settings.start_environment =
        [entry = *entry, folder = *data_folder](
            webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
            auto options = webview2::com_ptr<webview2::EnvironmentOptions>::adopt(
                new webview2::EnvironmentOptions(BROWSER_ARGUMENTS));
            return entry(true, 0, folder.empty() ? nullptr : folder.c_str(), options.get(),
                         handler);
        };
    auto host = std::make_shared<WebViewHost>(window.hwnd, std::move(settings));
    window.web_view = host;
    host->create();
    wait_for_web_view(*host, window.hwnd);
    if (!IsWindow(window.hwnd)) {
        // Closed while starting, whatever the web view's state by then.
        window.web_view.reset();
        return Done{};
    }
    if (host->state() == WebViewHost::State::failed) {
        window.web_view.reset();
        return Error{host->failure()};
    }
    if (host->state() == WebViewHost::State::creating) {
        // The user closed the window (or the session ended) while the web
        // view was still starting: no failure, the program ends as after any
        // close of its last window.
        window.web_view.reset();
        return Done{};
    }
    std::weak_ptr<WebViewHost> weak = host;
    WindowEvents events;
    events.on_resize = [weak] {
        if (auto ready = weak.lock()) ready->fit_to_parent();
    };
    events.on_move = [weak] {
        if (auto ready = weak.lock()) ready->parent_moved();
    };
    events.on_focus = [weak] {
        if (auto ready = weak.lock()) ready->move_focus();
    };
    events.on_shown = [weak](bool shown) {
        if (auto ready = weak.lock()) ready->set_visible(shown);
    };
    set_window_events(window.hwnd, std::move(events));
    return Done{};
}

}  // namespace

Result<ContextRef, Error> create_context(Identity identity, ContentStore pages) {
    auto icon = load_default_window_icon(GetModuleHandleW(nullptr));
    if (!icon) return icon.error();
    return ContextRef(
        std::make_shared<const Context>(std::move(identity), std::move(pages), std::move(*icon)));
}

Result<int, RunError> run(Builder builder, ContextRef context, int, char**) {
    if (!context) return RunError{RunError::Stage::build, Error{"no application context"}};
    // The system opener and the web view need a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) {
        return RunError{RunError::Stage::build,
                        Error{"cannot initialise COM: " + describe_error(static_cast<DWORD>(com))}};
    }
    // The taskbar groups the window with the installers' shortcut, which
    // carries the same identifier; it is set before any window is made.
    const HRESULT grouped =
        SetCurrentProcessExplicitAppUserModelID(to_utf16(context->identity.identifier).c_str());
    if (FAILED(grouped)) {
        report_diagnostic("cannot set the program's AppUserModelID: " +
                          describe_error(static_cast<DWORD>(grouped)));
    }
    auto app = std::make_shared<Application>(context, std::move(builder.on_page_request));

    for (Service& service : builder.services) {
        if (auto* guard = std::get_if<SingleInstance>(&service)) {
            // A later launch ends inside this call.
            std::weak_ptr<Application> weak = app;
            Status started = start_single_instance_guard(
                context->identity.identifier,
                [weak, handler = std::move(guard->on_second_instance)](
                    const std::vector<std::string>& arguments,
                    const std::string& working_directory) {
                    if (auto running = weak.lock(); running && handler) {
                        handler(running, arguments, working_directory);
                    }
                });
            if (!started) return RunError{RunError::Stage::build, started.error()};
        } else if (auto* opener = std::get_if<Opener>(&service)) {
            app->opener_page_script = std::move(opener->page_script);
        }
    }

    // The loop is ready: the set-up hook creates the main window before any
    // other message is handled.
    Status set_up = run_setup(builder.setup, app);
    if (!set_up) return RunError{RunError::Stage::setup, set_up.error()};

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

Status build_window(const AppHandle& app, WindowDescription description) {
    if (!app) return Error{"the application is not running"};
    auto window_ref = std::make_shared<Window>(description.label, nullptr);
    std::weak_ptr<Application> weak = app;
    auto hwnd = create_main_window(description, [weak](HWND destroyed) {
        auto running = weak.lock();
        if (!running) return;
        // Each web view goes with its window, its registrations removed.
        for (const WindowRef& window : running->windows) {
            if (window->hwnd == destroyed) window->web_view.reset();
        }
        std::erase_if(running->windows,
                      [destroyed](const WindowRef& window) { return window->hwnd == destroyed; });
        // The last window has closed: the message loop ends, status 0.
        if (running->windows.empty()) PostQuitMessage(0);
    });
    if (!hwnd) return hwnd.error();
    window_ref->hwnd = *hwnd;
    app->windows.push_back(window_ref);
    // The default window icon; the window keeps it until it is destroyed.
    if (!app->default_icon) app->default_icon = make_icon(app->context->default_icon);
    if (app->default_icon) {
        SendMessageW(*hwnd, WM_SETICON, ICON_BIG,
                     reinterpret_cast<LPARAM>(app->default_icon.get()));
        SendMessageW(*hwnd, WM_SETICON, ICON_SMALL,
                     reinterpret_cast<LPARAM>(app->default_icon.get()));
    }
    ShowWindow(*hwnd, SW_SHOWDEFAULT);
    UpdateWindow(*hwnd);

    Status web_view = create_web_view(app, *window_ref, description);
    if (!web_view) {
        DestroyWindow(*hwnd);
        return web_view.error();
    }
    return Done{};
}

WindowRef find_window(const AppHandle& app, std::string_view label) {
    if (!app) return nullptr;
    for (const WindowRef& window : app->windows) {
        if (window->label == label && live_window(*window) != nullptr) return window;
    }
    return nullptr;
}

Status unminimize(const Window& window) {
    HWND hwnd = live_window(window);
    if (hwnd == nullptr) return Error{"the window is closed"};
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    return Done{};
}

Status show(const Window& window) {
    HWND hwnd = live_window(window);
    if (hwnd == nullptr) return Error{"the window is closed"};
    ShowWindow(hwnd, SW_SHOW);
    return Done{};
}

Status focus(const Window& window) {
    HWND hwnd = live_window(window);
    if (hwnd == nullptr) return Error{"the window is closed"};
    if (!SetForegroundWindow(hwnd)) return Error{"the window cannot be brought to the front"};
    // The keyboard focus goes into the web view, not to the window around it.
    if (window.web_view && window.web_view->state() == WebViewHost::State::ready) {
        window.web_view->move_focus();
    } else {
        SetFocus(hwnd);
    }
    return Done{};
}

Status navigate(const Window& window, const Url& address) {
    if (live_window(window) == nullptr) return Error{"the window is closed"};
    if (!window.web_view) return Error{"the window has no web view"};
    return window.web_view->navigate(address.href());
}

}  // namespace tandrel::shell
