// The Win32 shell's own definitions of the interface's types and the helpers
// shared by the files of this folder only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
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

// The folder of the installed WebView2 runtime's current version, for the
// machine or the current user; empty when none is installed.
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

// Calls `on_resize` after every change of the main window's client size,
// until the window is destroyed.
void set_resize_handler(HWND window, std::function<void()> on_resize);

// An icon made from `image` (the default window icon), for windows that set
// none of their own; null when it cannot be made.
Icon make_icon(const RgbaImage& image);

}  // namespace tandrel::shell
