// The main window on Win32: one window class with the accent background,
// the client size in logical pixels scaled by the window's DPI, and the
// minimum client size kept through WM_GETMINMAXINFO.
#include <cmath>

#include "shell/win32/native.h"

namespace tandrel::shell {
namespace {

constexpr wchar_t MAIN_WINDOW_CLASS[] = L"TandrelMainWindow";
constexpr DWORD MAIN_WINDOW_STYLE = WS_OVERLAPPEDWINDOW;
constexpr DWORD MAIN_WINDOW_EX_STYLE = 0;

// What the window procedure needs of the description.
struct MainWindowState {
    Size min_inner_size;
    std::function<void(HWND)> on_destroy;
    std::function<void()> on_resize;
};

MainWindowState* state_of(HWND window) {
    return reinterpret_cast<MainWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The outer size of a window whose client area is `client` at `dpi`.
SIZE outer_size(SIZE client, UINT dpi) {
    RECT rect{0, 0, client.cx, client.cy};
    AdjustWindowRectExForDpi(&rect, MAIN_WINDOW_STYLE, FALSE, MAIN_WINDOW_EX_STYLE, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK main_window_procedure(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept {
    switch (message) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_GETMINMAXINFO: {
            // Each bound on its own; no maximum.
            if (const MainWindowState* state = state_of(window)) {
                const SIZE minimum =
                    outer_size(scale_to_dpi(state->min_inner_size, GetDpiForWindow(window)),
                               GetDpiForWindow(window));
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize.x = minimum.cx;
                info->ptMinTrackSize.y = minimum.cy;
                return 0;
            }
            break;
        }
        case WM_SIZE: {
            if (MainWindowState* state = state_of(window); state && state->on_resize) {
                try {
                    state->on_resize();
                } catch (...) {
                    // The next resize tries again.
                }
            }
            break;
        }
        case WM_DPICHANGED: {
            // The system's suggestion keeps the logical size on the new display.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY: {
            if (MainWindowState* state = state_of(window); state && state->on_destroy) {
                try {
                    state->on_destroy(window);
                } catch (...) {
                    // The window goes whatever the shell's bookkeeping does.
                }
            }
            break;
        }
        case WM_NCDESTROY: {
            delete state_of(window);
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

SIZE scale_to_dpi(Size logical, UINT dpi) {
    const double scale =
        static_cast<double>(dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi) / USER_DEFAULT_SCREEN_DPI;
    return SIZE{static_cast<LONG>(std::lround(logical.width * scale)),
                static_cast<LONG>(std::lround(logical.height * scale))};
}

void set_resize_handler(HWND window, std::function<void()> on_resize) {
    if (MainWindowState* state = state_of(window)) state->on_resize = std::move(on_resize);
}

Result<HWND, Error> create_main_window(const WindowDescription& description,
                                       std::function<void(HWND)> on_destroy) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (!GetClassInfoExW(module, MAIN_WINDOW_CLASS, &existing)) {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = main_window_procedure;
        window_class.hInstance = module;
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // The class owns the brush for the life of the process.
        window_class.hbrBackground = CreateSolidBrush(RGB(
            description.background.red, description.background.green, description.background.blue));
        window_class.lpszClassName = MAIN_WINDOW_CLASS;
        if (RegisterClassExW(&window_class) == 0) {
            return Error{"cannot register the window class: " + describe_error(GetLastError())};
        }
    }

    auto state = std::make_unique<MainWindowState>(
        MainWindowState{description.min_inner_size, std::move(on_destroy), {}});
    HWND window = CreateWindowExW(MAIN_WINDOW_EX_STYLE, MAIN_WINDOW_CLASS,
                                  to_utf16(description.title).c_str(), MAIN_WINDOW_STYLE,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, module, state.get());
    if (window == nullptr) {
        return Error{"cannot create the window: " + describe_error(GetLastError())};
    }
    state.release();  // the window procedure deletes it at WM_NCDESTROY
    const UINT dpi = GetDpiForWindow(window);
    const SIZE outer = outer_size(scale_to_dpi(description.inner_size, dpi), dpi);
    SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return window;
}

}  // namespace tandrel::shell
