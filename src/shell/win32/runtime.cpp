// Finding the installed WebView2 runtime without Microsoft's loader library,
// and the dialog shown when there is none.
#include "shell/win32/native.h"

// After windows.h, which native.h includes.
#include <commctrl.h>

// The dialog's words, which the installers show too (cmake/MissingRuntime.cmake).
#include "shell/win32/missing_runtime.h"

namespace tandrel::shell {
namespace {

// EdgeUpdate's client keys of the Evergreen runtime's channels, in the order
// Microsoft's loader tries them, read in the 32-bit registry view where the
// machine-wide install records itself. The EBWebView value of each is the
// runtime's version folder.
constexpr wchar_t CLIENT_STATE_KEY[] = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr const wchar_t* CHANNEL_CLIENTS[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // stable
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // Beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // Dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // Canary
};
// The engine of this process's architecture inside a version folder.
constexpr wchar_t ENGINE_DLL[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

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

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view folder) {
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.remove_suffix(1);
    }
    const std::size_t slash = folder.find_last_of(L"\\/");
    std::wstring_view name = slash == std::wstring_view::npos ? folder : folder.substr(slash + 1);
    RuntimeVersion version{};
    for (std::size_t part = 0; part < version.size(); ++part) {
        const std::size_t dot = name.find(L'.');
        const std::wstring_view digits = name.substr(0, dot);
        if (digits.empty() || digits.size() > 9) return std::nullopt;
        unsigned value = 0;
        for (const wchar_t digit : digits) {
            if (digit < L'0' || digit > L'9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(digit - L'0');
        }
        version[part] = value;
        const bool last = part + 1 == version.size();
        if (last != (dot == std::wstring_view::npos)) return std::nullopt;
        if (!last) name.remove_prefix(dot + 1);
    }
    return version;
}

std::wstring find_webview_runtime() {
    // Each channel in turn, the machine's install before the user's; a
    // version folder counts when its name is a version no older than the
    // program needs and it holds the engine of this process's architecture.
    for (const wchar_t* client : CHANNEL_CLIENTS) {
        const std::wstring key = std::wstring(CLIENT_STATE_KEY) + client;
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            const std::wstring folder = read_string_value(root, key.c_str(), L"EBWebView");
            if (folder.empty()) continue;
            const std::optional<RuntimeVersion> version = parse_runtime_version(folder);
            if (version && *version >= MINIMUM_RUNTIME_VERSION && is_file(folder + ENGINE_DLL)) {
                return folder;
            }
        }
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
    const std::wstring text = std::wstring(missing_runtime::BEFORE_LINK) + L"<a href=\"" +
                              missing_runtime::DOWNLOAD_PAGE + L"\">" +
                              missing_runtime::DOWNLOAD_PAGE + L"</a>" +
                              missing_runtime::AFTER_LINK;
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ENABLE_HYPERLINKS;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = missing_runtime::TITLE;
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = text.c_str();
    config.pfCallback = on_dialog_event;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&open_link);
    TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace tandrel::shell
