// The main window on Win32: one window class with the accent background,
// the client size in logical pixels scaled by the window's DPI, the minimum
// client size kept through WM_GETMINMAXINFO, and the events its web view
// needs to hear of (size, position, focus, minimising); the end of the
// session closes it.
#include <cmath>

#include "shell/win32/native.h"

namespace tandrel::shell {
namespace {

constexpr wchar_t MAIN_WINDOW_CLASS[] = L"TandrelMainWindow";
constexpr DWORD MAIN_WINDOW_STYLE = WS_OVERLAPPEDWINDOW;
constexpr DWORD MAIN_WINDOW_EX_STYLE = 0;

// Calls one of the window's event handlers; a failure in it is dropped, and
// the next event tries again.
template <class... Args>
void notify_ignoring_errors(const std::function<void(Args...)>& handler, Args... args) noexcept {
    if (!handler) return;
    try {
        handler(args...);
    } catch (...) {
    }
}

// The outer size of a window whose client area is `client` at `dpi`.
SIZE outer_size(SIZE client, UINT dpi) {
    RECT rect{0, 0, client.cx, client.cy};
    AdjustWindowRectExForDpi(&rect, MAIN_WINDOW_STYLE, FALSE, MAIN_WINDOW_EX_STYLE, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// The main window's own state; the window owns it and deletes it after its
// last message.
class MainWindow final : public BaseWindow<MainWindow> {
public:
    MainWindow(Size min_inner_size, std::function<void(HWND)> on_destroy)
        : min_inner_size_(min_inner_size), on_destroy_(std::move(on_destroy)) {}

    Result<HWND, Error> create(const WindowDescription& description) {
        WNDCLASSEXW window_class{};
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // The class owns the brush for the life of the process; a later
        // window's description finds the class registered and keeps it.
        WNDCLASSEXW existing{};
        existing.cbSize = sizeof existing;
        if (!GetClassInfoExW(GetModuleHandleW(nullptr), MAIN_WINDOW_CLASS, &existing)) {
            window_class.hbrBackground =
                CreateSolidBrush(RGB(description.background.red, description.background.green,
                                     description.background.blue));
        }
        return create_window(window_class, MAIN_WINDOW_CLASS, MAIN_WINDOW_EX_STYLE,
                             to_utf16(description.title).c_str(), MAIN_WINDOW_STYLE, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr);
    }

    WindowEvents events;

    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
        HWND window = hwnd();
        switch (message) {
            case WM_GETMINMAXINFO: {
                // Each bound on its own; no maximum.
                const UINT dpi = GetDpiForWindow(window);
                const SIZE minimum = outer_size(scale_to_dpi(min_inner_size_, dpi), dpi);
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize.x = minimum.cx;
                info->ptMinTrackSize.y = minimum.cy;
                return 0;
            }
            case WM_SIZE: {
                const bool minimised = wparam == SIZE_MINIMIZED;
                if (minimised != minimised_) {
                    minimised_ = minimised;
                    notify_ignoring_errors(events.on_shown, !minimised);
                }
                if (!minimised) notify_ignoring_errors(events.on_resize);
                break;
            }
            case WM_MOVE:
            case WM_MOVING:
                notify_ignoring_errors(events.on_move);
                break;
            case WM_SETFOCUS:
                notify_ignoring_errors(events.on_focus);
                break;
            case WM_ACTIVATE: {
                // The default handling gives the window itself the focus first.
                const LRESULT result = DefWindowProcW(window, message, wparam, lparam);
                if (LOWORD(wparam) != WA_INACTIVE) notify_ignoring_errors(events.on_focus);
                return result;
            }
            case WM_DPICHANGED: {
                // The system's suggestion keeps the logical size on the new display.
                const auto* suggested = reinterpret_cast<const RECT*>(lparam);
                SetWindowPos(window, nullptr, suggested->left, suggested->top,
                             suggested->right - suggested->left, suggested->bottom - suggested->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
                return 0;
            }
            case WM_QUERYENDSESSION:
                // Signing out, shutting down or Restart Manager (an installer
                // replacing the program's file) asks first: the window has
                // nothing to keep the session for.
                return TRUE;
            case WM_ENDSESSION:
                // The session ends, or Restart Manager asks the program to
                // close (ENDSESSION_CLOSEAPP): the window is destroyed here,
                // before this returns, since the process may be ended at any
                // moment after that. Its web view goes with it, which closes
                // the controller and lets the runtime write the profile out;
                // the loop then ends with status 0 as after any close.
                if (wparam != FALSE) DestroyWindow(window);
                return 0;
            case WM_DESTROY:
                if (on_destroy_) {
                    try {
                        on_destroy_(window);
                    } catch (...) {
                        // The window goes whatever the shell's bookkeeping does.
                    }
                }
                break;
            default:
                break;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    void destroyed() noexcept { delete this; }

private:
    Size min_inner_size_;
    std::function<void(HWND)> on_destroy_;
    bool minimised_ = false;
};

}  // namespace

SIZE scale_to_dpi(Size logical, UINT dpi) {
    const double scale =
        static_cast<double>(dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi) / USER_DEFAULT_SCREEN_DPI;
    return SIZE{static_cast<LONG>(std::lround(logical.width * scale)),
                static_cast<LONG>(std::lround(logical.height * scale))};
}

void set_window_events(HWND window, WindowEvents events) {
    if (MainWindow* state = MainWindow::of(window)) state->events = std::move(events);
}

Result<HWND, Error> create_main_window(const WindowDescription& description,
                                       std::function<void(HWND)> on_destroy) {
    auto state = std::make_unique<MainWindow>(description.min_inner_size, std::move(on_destroy));
    auto window = state->create(description);
    if (!window) return Error{"cannot create the window: " + window.error().text};
    state.release();  // the window deletes it after its last message
    const UINT dpi = GetDpiForWindow(*window);
    const SIZE outer = outer_size(scale_to_dpi(description.inner_size, dpi), dpi);
    SetWindowPos(*window, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return *window;
}

Status register_window_class(const WNDCLASSEXW& window_class) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(window_class.hInstance, window_class.lpszClassName, &existing)) {
        return Done{};
    }
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return Error{"cannot register the window class " + to_utf8(window_class.lpszClassName) +
                     ": " + describe_error(GetLastError())};
    }
    return Done{};
}

}  // namespace tandrel::shell
