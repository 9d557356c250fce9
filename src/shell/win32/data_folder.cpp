// The per-user data folder: the local application-data folder joined with
// the identifier, where the web view keeps its profile.
#include "shell/win32/native.h"

// After windows.h, which native.h includes.
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <system_error>

namespace tandrel::shell {

std::wstring user_data_folder_path(std::string_view identifier) {
    wchar_t* local_app_data = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local_app_data);
    std::wstring path;
    if (SUCCEEDED(result) && local_app_data != nullptr && *local_app_data != L'\0') {
        path = (std::filesystem::path(local_app_data) / to_utf16(identifier)).wstring();
    }
    CoTaskMemFree(local_app_data);
    return path;
}

Result<std::wstring, Error> ensure_user_data_folder(std::string_view identifier) {
    const std::wstring path = user_data_folder_path(identifier);
    if (path.empty()) return path;
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        return Error{"cannot create the data folder " + to_utf8(path) + ": " + error.message()};
    }
    return path;
}

}  // namespace tandrel::shell
