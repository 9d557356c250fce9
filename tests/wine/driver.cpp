// Starts a Windows program and reports, from inside Windows, what a test
// cannot see from the Unix side: the whole 32-bit exit status (Wine's own
// status keeps only its low byte), the task dialogs the program shows (which
// it dismisses with their OK button) and its main window.
//   driver <timeout ms> <output file> [--hold <ms>] [--close <ms> | --end-session <ms>]
//          <program> [arguments...]
// The program's standard output and error go to <output file>. A dialog
// stays open 500 ms (with --hold, that long) before its OK button is pressed.
// With --close the main window is sent WM_CLOSE that long after it is first
// seen; with --end-session it is asked as Restart Manager asks a program
// to close: WM_QUERYENDSESSION, then WM_ENDSESSION, both with
// ENDSESSION_CLOSEAPP.
// Prints one line per finding:
//   dialog-title: <title>      dialog-text: <text of each control>
//   window: <title>|<client width>x<client height>|<dpi>
//   query-end-session: <answer> (with --end-session)
//   exit: 0x<status>           or "timeout"
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

std::wstring window_text(HWND window) {
    wchar_t text[4096] = {};
    GetWindowTextW(window, text, 4096);
    return text;
}

std::wstring class_name(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

struct Scan {
    DWORD process;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM data) noexcept {
    auto& scan = *reinterpret_cast<Scan*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == scan.process) scan.windows.push_back(window);
    return TRUE;
}

BOOL CALLBACK print_child(HWND child, LPARAM) noexcept {
    const std::wstring text = window_text(child);
    if (!text.empty()) std::printf("dialog-text: %s\n", to_utf8(text).c_str());
    return TRUE;
}

std::wstring quote(const wchar_t* argument) {
    std::wstring quoted = L"\"";
    for (const wchar_t* c = argument; *c != L'\0'; ++c) {
        if (*c == L'"') quoted += L'\\';
        quoted += *c;
    }
    return quoted + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const DWORD timeout = static_cast<DWORD>(_wtoi(argv[1]));
    int first = 3;
    // A dialog stays at least this long, so that the scans see every other
    // window the program shows with it.
    ULONGLONG hold = 500;
    // What is done to the main window, and how long after it is seen.
    enum class Ending { none, close, end_session } ending = Ending::none;
    ULONGLONG ending_after = 0;
    while (first + 2 < argc) {
        const std::wstring option = argv[first];
        if (option == L"--hold") {
            hold = static_cast<ULONGLONG>(_wtoi(argv[first + 1]));
        } else if (option == L"--close" || option == L"--end-session") {
            ending = option == L"--close" ? Ending::close : Ending::end_session;
            ending_after = static_cast<ULONGLONG>(_wtoi(argv[first + 1]));
        } else {
            break;
        }
        first += 2;
    }
    std::wstring command_line;
    for (int i = first; i < argc; ++i) command_line += (i > first ? L" " : L"") + quote(argv[i]);

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE output = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return 2;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::printf("cannot start: %lu\n", GetLastError());
        return 2;
    }
    CloseHandle(output);

    std::set<HWND> reported;
    HWND main_window = nullptr;
    ULONGLONG end_at = 0;
    std::vector<std::pair<HWND, ULONGLONG>> to_dismiss;
    const ULONGLONG start = GetTickCount64();
    while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
        if (GetTickCount64() - start > timeout) {
            TerminateProcess(process.hProcess, 99);
            std::printf("timeout\n");
            return 1;
        }
        if (main_window != nullptr && ending != Ending::none && GetTickCount64() >= end_at) {
            if (ending == Ending::close) {
                PostMessageW(main_window, WM_CLOSE, 0, 0);
            } else {
                DWORD_PTR answer = 0;
                SendMessageTimeoutW(main_window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                                    SMTO_NORMAL, 5000, &answer);
                std::printf("query-end-session: %lu\n", static_cast<unsigned long>(answer));
                std::fflush(stdout);
                if (answer != FALSE) {
                    SendMessageTimeoutW(main_window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP,
                                        SMTO_NORMAL, 5000, &answer);
                }
            }
            ending = Ending::none;
        }
        for (auto& [dialog, when] : to_dismiss) {
            if (dialog != nullptr && GetTickCount64() >= when) {
                // TDM_CLICK_BUTTON with IDOK: the task dialog's OK button.
                PostMessageW(dialog, WM_USER + 102, IDOK, 0);
                dialog = nullptr;
            }
        }
        Scan scan{process.dwProcessId, {}};
        EnumWindows(collect, reinterpret_cast<LPARAM>(&scan));
        for (HWND window : scan.windows) {
            if (!IsWindowVisible(window) || reported.count(window) != 0) continue;
            if (class_name(window) == L"#32770") {
                reported.insert(window);
                std::printf("dialog-title: %s\n", to_utf8(window_text(window)).c_str());
                EnumChildWindows(window, print_child, 0);
                std::fflush(stdout);
                to_dismiss.emplace_back(window, GetTickCount64() + hold);
            } else if (class_name(window) == L"TandrelMainWindow") {
                reported.insert(window);
                RECT client{};
                GetClientRect(window, &client);
                std::printf("window: %s|%ldx%ld|%u\n", to_utf8(window_text(window)).c_str(),
                            client.right, client.bottom, GetDpiForWindow(window));
                std::fflush(stdout);
                if (main_window == nullptr) {
                    main_window = window;
                    end_at = GetTickCount64() + ending_after;
                }
            }
        }
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    std::printf("exit: 0x%08lX\n", status);
    return 0;
}
