// Finding the installed WebView2 runtime without Microsoft's loader library,
// and the dialog shown when there is none.
#include "shell/win32/native.h"

// After windows.h, which native.h includes.
#include <commctrl.h>

namespace tandrel::shell {
namespace {

// The Evergreen runtime's client key of EdgeUpdate (stable channel), in the
// 32-bit registry view where the machine-wide install records itself.
constexpr wchar_t CLIENT_STATE_KEY[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The engine of this process's architecture inside a version folder.
constexpr wchar_t ENGINE_DLL[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

constexpr wchar_t DOWNLOAD_PAGE[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

std::wstring read_string_value(HKEY root, const wchar_t* key, const wchar_t* name) {
    DWORD size = 0;
    constexpr DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
    if (RegGetValueW(root, key, name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
        return {};
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key, name, flags, nullptr, value.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam,
                                 LONG_PTR data) noexcept {
    if (notification == TDN_HYPERLINK_CLICKED) {
        try {
            const auto& open_link =
                *reinterpret_cast<const std::function<void(std::wstring_view)>*>(data);
            open_link(reinterpret_cast<const wchar_t*>(lparam));
        } catch (...) {
            // Opening the link is best effort.
        }
    }
    return S_OK;
}

}  // namespace

std::wstring find_webview_runtime() {
    // The machine's install first, then the user's.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const std::wstring folder = read_string_value(root, CLIENT_STATE_KEY, L"EBWebView");
        if (!folder.empty() && is_file(folder + ENGINE_DLL)) return folder;
    }
    return {};
}

Result<webview2::CreateEnvironmentEntry, Error> load_webview_engine(const std::wstring& runtime) {
    const std::wstring path = runtime + ENGINE_DLL;
    HMODULE engine = LoadLibraryW(path.c_str());
    if (engine == nullptr) {
        return Error{"cannot load the WebView2 runtime's engine " + to_utf8(path) + ": " +
                     describe_error(GetLastError())};
    }
    auto entry = reinterpret_cast<webview2::CreateEnvironmentEntry>(reinterpret_cast<void*>(
        GetProcAddress(engine, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (entry == nullptr) {
        const DWORD error = GetLastError();
        FreeLibrary(engine);
        return Error{"the WebView2 runtime's engine " + to_utf8(path) +
                     " has no entry point to create an environment: " + describe_error(error)};
    }
    return entry;
}

void show_missing_runtime_dialog(HWND owner,
                                 const std::function<void(std::wstring_view)>& open_link) {
    const std::wstring text =
        std::wstring(
            L"Could not find the WebView2 Runtime. Make sure it is installed, or "
            L"download it from <a href=\"") +
        DOWNLOAD_PAGE + L"\">" + DOWNLOAD_PAGE +
        L"</a>. The runtime may be installed for another user account, but not for this one.";
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ENABLE_HYPERLINKS;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = text.c_str();
    config.pfCallback = on_dialog_event;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&open_link);
    TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace tandrel::shell
