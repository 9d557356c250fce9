// The Win32 shell's own definitions of the interface's types and the helpers
// shared by the files of this folder only.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "shell/win32/webview2.h"

namespace tandrel::shell {

// ---------------------------------------------------------------------------
// Handles

template <class H, auto Close>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(H handle) noexcept : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    H get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != H{}; }
    H release() noexcept {
        H handle = handle_;
        handle_ = H{};
        return handle;
    }
    void reset(H handle = H{}) noexcept {
        if (handle_ != H{}) Close(handle_);
        handle_ = handle;
    }

private:
    H handle_{};
};

inline void close_handle(HANDLE handle) noexcept { CloseHandle(handle); }
inline void delete_object(HBITMAP bitmap) noexcept { DeleteObject(bitmap); }
inline void destroy_icon(HICON icon) noexcept { DestroyIcon(icon); }
inline void destroy_window(HWND window) noexcept { DestroyWindow(window); }

using Handle = UniqueHandle<HANDLE, close_handle>;
using Bitmap = UniqueHandle<HBITMAP, delete_object>;
using Icon = UniqueHandle<HICON, destroy_icon>;

// ---------------------------------------------------------------------------
// Text

// UTF-8 to UTF-16; ill-formed input becomes U+FFFD.
std::wstring to_utf16(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);
// The system's description of `code` (a GetLastError value or an HRESULT),
// with the code itself.
std::string describe_error(DWORD code);

// ---------------------------------------------------------------------------
// Windows of the shell's own classes

// Registers the class `window_class` describes, unless this process has done
// so already; fails with the system's description otherwise.
Status register_window_class(const WNDCLASSEXW& window_class);

// The shape every window of the shell has: T derives from BaseWindow<T> and
// handles its messages in `LRESULT handle_message(UINT, WPARAM, LPARAM)`.
// The static procedure stores the object at WM_NCCREATE, forwards every
// message to it (a failure in it ends in the default handling) and clears
// the link after WM_NCDESTROY, then calls T's `destroyed()`, after which the
// window never reaches the object again; a window that owns its object
// deletes it there.
template <class T>
class BaseWindow {
public:
    BaseWindow() = default;
    BaseWindow(const BaseWindow&) = delete;
    BaseWindow& operator=(const BaseWindow&) = delete;

    HWND hwnd() const noexcept { return hwnd_; }

    // The object of a window of this kind, or null for any other window.
    static T* of(HWND window) noexcept {
        if (window == nullptr ||
            GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&procedure)) {
            return nullptr;
        }
        return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }

protected:
    ~BaseWindow() = default;

    // Registers the class `class_name` (once) with `window_class`'s other
    // fields and this kind's procedure, then creates the window for `this`.
    Result<HWND, Error> create_window(WNDCLASSEXW window_class, const wchar_t* class_name,
                                      DWORD ex_style, const wchar_t* title, DWORD style, int x,
                                      int y, int width, int height, HWND parent) {
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = class_name;
        Status registered = register_window_class(window_class);
        if (!registered) return registered.error();
        HWND window = CreateWindowExW(ex_style, class_name, title, style, x, y, width, height,
                                      parent, nullptr, window_class.hInstance, this);
        if (window == nullptr) return Error{describe_error(GetLastError())};
        return window;
    }

    // Called after the window's last message; the default does nothing.
    void destroyed() noexcept {}

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
        T* self = nullptr;
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            self = static_cast<T*>(static_cast<BaseWindow*>(create->lpCreateParams));
            self->hwnd_ = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        } else {
            self = reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        }
        if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
        LRESULT result = 0;
        try {
            result = self->handle_message(message, wparam, lparam);
        } catch (...) {
            result = DefWindowProcW(window, message, wparam, lparam);
        }
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            self->hwnd_ = nullptr;
            self->destroyed();
        }
        return result;
    }

    HWND hwnd_ = nullptr;
};

// ---------------------------------------------------------------------------
// The default window icon and the per-user data folder

// An image as 32-bit pixels in red, green, blue, alpha order, rows from the
// top.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Icon 32512 of `module` at the system's icon size (SM_CXICON, SM_CYICON),
// converted to RGBA.
Result<RgbaImage, Error> load_default_window_icon(HINSTANCE module);
// The same at the given size; a size below 1 becomes 32.
Result<RgbaImage, Error> load_default_window_icon(HINSTANCE module, int width, int height);

// The local application-data folder joined with `identifier`; empty when
// Windows cannot say where that folder is.
std::wstring user_data_folder_path(std::string_view identifier);
// That folder, created with its parents when missing. Empty (no error) when
// the path cannot be determined: the web view then uses its own default.
Result<std::wstring, Error> ensure_user_data_folder(std::string_view identifier);

// ---------------------------------------------------------------------------
// The single-instance guard

using LaunchHandler = std::function<void(const std::vector<std::string>& arguments,
                                         const std::string& working_directory)>;

// The guard's objects are named after the identifier.
std::wstring guard_mutex_name(std::string_view identifier);
std::wstring guard_class_name(std::string_view identifier);
std::wstring guard_window_name(std::string_view identifier);

// In the first copy: takes the mutex, creates the guard window and returns;
// `on_launch` is then called on this thread for every later launch. In a
// later launch: forwards this process's command line and working directory
// to the running copy and ends the process with status 0 (it never returns).
// Fails when the first copy's window cannot be created.
Status start_single_instance_guard(std::string_view identifier, LaunchHandler on_launch);

// A later launch's half: up to 40 attempts 25 ms apart to find the running
// copy's guard window, then the forwarded-launch message to it. Returns
// whether the message was delivered.
bool forward_launch(std::string_view identifier);

// ---------------------------------------------------------------------------
// The web view runtime

// A runtime version, a.b.c.d.
using RuntimeVersion = std::array<unsigned, 4>;

// The oldest runtime the program runs on: 86.0.616.0, the first release of
// the runtime's 1.0 interfaces, which are every interface the program needs
// (the environment, the controller, the web view, its settings and the
// events it handles). What came later (the controller's background colour,
// the failure reason, the filter for every frame) is asked for by
// QueryInterface and used where the runtime has it.
inline constexpr RuntimeVersion MINIMUM_RUNTIME_VERSION{86, 0, 616, 0};

// The version a runtime's version folder is named after (its last path
// component, four numbers with dots between), or nothing.
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view folder);

// The version folder of the installed WebView2 runtime to use: the stable
// channel's, then Beta's, Dev's and Canary's, each for the machine and then
// for the current user, the first one that is at least
// MINIMUM_RUNTIME_VERSION and holds its engine; empty when none does.
std::wstring find_webview_runtime();

// The runtime's entry point that creates an environment, from the engine
// library in the version folder `runtime`; the library stays loaded for the
// life of the process.
Result<webview2::CreateEnvironmentEntry, Error> load_webview_engine(const std::wstring& runtime);

// Tells the user that no runtime was found: the task dialog titled "Error"
// with a link to the download page, which `open_link` opens.
void show_missing_runtime_dialog(HWND owner,
                                 const std::function<void(std::wstring_view)>& open_link);

// ---------------------------------------------------------------------------
// The shell's types

class Context {
public:
    Context(Identity identity, ContentStore pages, RgbaImage default_icon)
        : identity(std::move(identity)),
          pages(std::move(pages)),
          default_icon(std::move(default_icon)) {}

    const Identity identity;
    const ContentStore pages;
    const RgbaImage default_icon;
};

class WebViewHost;

class Window {
public:
    Window(std::string label, HWND hwnd) : label(std::move(label)), hwnd(hwnd) {}

    const std::string label;
    HWND hwnd;                              // owned by the window procedure; null once destroyed
    std::shared_ptr<WebViewHost> web_view;  // released before the window goes
};

class Application {
public:
    Application(ContextRef context, PageRequestHandler on_page_request)
        : context(std::move(context)), on_page_request(std::move(on_page_request)) {}

    const ContextRef context;
    const PageRequestHandler on_page_request;
    std::string opener_page_script;
    std::vector<WindowRef> windows;  // every window built and not yet destroyed
    Icon default_icon;               // made from the context's on first use
};

// The client area of the main window in physical pixels for a window at
// `dpi` (96 is 100 %).
SIZE scale_to_dpi(Size logical, UINT dpi);

// Registers the main window class once and creates a hidden window with the
// description's title, client size, minimum size and background colour;
// `on_destroy` is called when it is destroyed.
Result<HWND, Error> create_main_window(const WindowDescription& description,
                                       std::function<void(HWND)> on_destroy);

// What the main window tells its web view, until it is destroyed.
struct WindowEvents {
    std::function<void()> on_resize;     // the client size changed
    std::function<void()> on_move;       // the window moved (WM_MOVE, WM_MOVING)
    std::function<void()> on_focus;      // it got the focus or was activated
    std::function<void(bool)> on_shown;  // false when minimised, true when restored
};
void set_window_events(HWND window, WindowEvents events);

// An icon made from `image` (the default window icon), for windows that set
// none of their own; null when it cannot be made.
Icon make_icon(const RgbaImage& image);

}  // namespace tandrel::shell
