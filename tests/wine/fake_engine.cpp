// A stand-in for the runtime's engine library, built as
// EmbeddedBrowserWebView.dll: its entry point writes what the program passed
// and the process environment the runtime would start with into record.txt
// beside the library (UTF-8, one "name: value" per line),
// then answers the creation with E_FAIL, as a runtime that cannot start
// does, so that the program ends through its failure path.
#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/win32/native.h"
#include "shell/win32/webview2.h"

using namespace tandrel::shell;
using namespace tandrel::shell::webview2;

namespace {

std::wstring record_path() {
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&record_path), &self);
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(self, path.data(), MAX_PATH));
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"record.txt";
}

std::string options_text(IUnknown* options) {
    if (options == nullptr) return "none";
    com_ptr<ICoreWebView2EnvironmentOptions> asked =
        com_ptr<IUnknown>::borrow(options).query<ICoreWebView2EnvironmentOptions>();
    if (!asked) return "no options interface";
    LPWSTR arguments = nullptr;
    if (FAILED(asked->get_AdditionalBrowserArguments(&arguments))) return "getter failed";
    std::string text = arguments == nullptr ? "null" : to_utf8(arguments);
    CoTaskMemFree(arguments);
    return text;
}

// A variable of this process's environment as the runtime reads it.
std::string environment_variable(const wchar_t* name) {
    wchar_t value[256];
    const DWORD length = GetEnvironmentVariableW(name, value, 256);
    if (length == 0 || length >= 256) return "unset";
    return to_utf8(std::wstring_view(value, length));
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool flag, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    std::string record = "flag: " + std::string(flag ? "true" : "false") + "\n";
    record += "runtime kind: " + std::to_string(runtime_kind) + "\n";
    record += "user data folder: " +
              (user_data_folder == nullptr ? std::string("none") : to_utf8(user_data_folder)) +
              "\n";
    record += "browser arguments: " + options_text(options) + "\n";
    void* own = nullptr;
    const bool answers =
        handler != nullptr &&
        SUCCEEDED(handler->QueryInterface(
            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::iid, &own));
    if (own != nullptr) static_cast<IUnknown*>(own)->Release();
    record += "handler answers its IID: " + std::string(answers ? "yes" : "no") + "\n";
    record +=
        "default background colour: " + environment_variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR") +
        "\n";
    if (FILE* file = _wfopen(record_path().c_str(), L"wb")) {
        std::fwrite(record.data(), 1, record.size(), file);
        std::fclose(file);
    }
    if (handler != nullptr) handler->Invoke(E_FAIL, nullptr);
    return S_OK;
}
