// The single-instance guard: a named mutex that the first copy holds for its
// whole life (its guard window owns the handle), and a hidden message window
// of that copy that receives every later launch's working directory and
// arguments as one WM_COPYDATA message.
// The names carry no namespace prefix, so they are local to one sign-in.
#include "shell/win32/native.h"

// After windows.h, which native.h includes.
#include <shellapi.h>

#include <cstdio>
#include <span>

#include "core/launch_message.h"

namespace tandrel::shell {
namespace {

// A zero-size window that never activates, takes no input and draws
// nothing; it is made without a style and given its own after creation.
constexpr DWORD GUARD_EX_STYLE =
    WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
constexpr LONG_PTR GUARD_STYLE = static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE);
static_assert(GUARD_EX_STYLE == 0x080800A0 && GUARD_STYLE == 0x90000000);

constexpr int FIND_ATTEMPTS = 40;
constexpr DWORD FIND_INTERVAL_MS = 25;
constexpr UINT SEND_TIMEOUT_MS = 10'000;

// The first copy's guard: the named mutex, held for as long as the window
// lives (the life of the process), and the launch handler. The window owns
// it and deletes it after its last message.
class GuardWindow final : public BaseWindow<GuardWindow> {
public:
    GuardWindow(Handle mutex, LaunchHandler on_launch)
        : mutex_(std::move(mutex)), on_launch_(std::move(on_launch)) {}

    Result<HWND, Error> create(const std::wstring& class_name, const std::wstring& window_name) {
        return create_window(WNDCLASSEXW{}, class_name.c_str(), GUARD_EX_STYLE, window_name.c_str(),
                             0, 0, 0, 0, 0, nullptr);
    }

    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message != WM_COPYDATA) return DefWindowProcW(hwnd(), message, wparam, lparam);
        // Outside input: cbData bytes at lpData, nothing more is read.
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (data == nullptr) return TRUE;
        std::string_view payload;
        if (data->cbData > 0 && data->lpData != nullptr) {
            payload = std::string_view(static_cast<const char*>(data->lpData), data->cbData);
        }
        try {
            const auto launch = decode_launch_payload(data->dwData, payload);
            if (launch && on_launch_) on_launch_(launch->arguments, launch->working_directory);
        } catch (...) {
            // A failure in the second-launch handler is dropped.
        }
        return TRUE;
    }

    void destroyed() noexcept { delete this; }

private:
    Handle mutex_;
    LaunchHandler on_launch_;
};

// This process's command line as UTF-8 texts, the program name first.
std::vector<std::string> command_line_arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(to_utf8(argv[i]));
    LocalFree(argv);
    return arguments;
}

std::string working_directory() {
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    if (length == 0) return {};
    std::wstring directory(length, L'\0');
    const DWORD written = GetCurrentDirectoryW(length, directory.data());
    if (written == 0 || written >= length) return {};
    directory.resize(written);
    return to_utf8(directory);
}

}  // namespace

std::wstring guard_mutex_name(std::string_view identifier) {
    return to_utf16(identifier) + L"-sim";
}
std::wstring guard_class_name(std::string_view identifier) {
    return to_utf16(identifier) + L"-sic";
}
std::wstring guard_window_name(std::string_view identifier) {
    return to_utf16(identifier) + L"-siw";
}

bool forward_launch(std::string_view identifier) {
    const std::wstring class_name = guard_class_name(identifier);
    const std::wstring window_name = guard_window_name(identifier);
    HWND window = nullptr;
    for (int attempt = 1; attempt <= FIND_ATTEMPTS; ++attempt) {
        window = FindWindowW(class_name.c_str(), window_name.c_str());
        if (window != nullptr) break;
        if (attempt < FIND_ATTEMPTS) Sleep(FIND_INTERVAL_MS);
    }
    if (window == nullptr) return false;

    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // The running copy may then bring its window to the front.
    if (process != 0) AllowSetForegroundWindow(process);

    const std::vector<std::string> arguments = command_line_arguments();
    const std::string payload = encode_launch_payload(working_directory(), arguments);
    COPYDATASTRUCT data{};
    data.dwData = static_cast<ULONG_PTR>(LAUNCH_MESSAGE_KIND);
    data.cbData = static_cast<DWORD>(payload.size());
    data.lpData = const_cast<char*>(payload.data());
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                               SEND_TIMEOUT_MS, &answer) != 0;
}

Status start_single_instance_guard(std::string_view identifier, LaunchHandler on_launch) {
    const std::wstring mutex_name = guard_mutex_name(identifier);
    Handle mutex(CreateMutexW(nullptr, TRUE, mutex_name.c_str()));
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        forward_launch(identifier);
        // Whatever the outcome: a later launch ends here with status 0. The
        // shell has nothing to clean up before exit at this point.
        std::fflush(nullptr);
        ExitProcess(0);
    }

    auto guard = std::make_unique<GuardWindow>(std::move(mutex), std::move(on_launch));
    auto window = guard->create(guard_class_name(identifier), guard_window_name(identifier));
    if (!window) {
        return Error{"cannot create the single-instance window: " + window.error().text};
    }
    // The window owns the guard, and with it the mutex, from here on.
    guard.release();
    SetWindowLongPtrW(*window, GWL_STYLE, GUARD_STYLE);
    return Done{};
}

}  // namespace tandrel::shell
