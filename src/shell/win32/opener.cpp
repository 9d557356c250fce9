// The system opener on Windows: one ShellExecuteExW call with the address as
// the file and no verb, so that the default handler of its scheme opens it.
#include "shell/win32/native.h"

// After windows.h, which native.h includes.
#include <shellapi.h>

namespace tandrel::shell {

Status open_address(const AppHandle& app, std::string_view address) {
    if (!app) return Error{"the application is not running"};
    const std::wstring file = to_utf16(address);
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    request.fMask = 0;         // no process handle, the shell's own prompts allowed
    request.hwnd = nullptr;    // no owner window
    request.lpVerb = nullptr;  // the scheme's default action
    request.lpFile = file.c_str();
    request.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&request)) return Error{describe_error(GetLastError())};
    return Done{};
}

}  // namespace tandrel::shell
