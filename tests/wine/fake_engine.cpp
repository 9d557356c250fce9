// A stand-in for the runtime's engine library, built as
// EmbeddedBrowserWebView.dll: its entry point writes what the program passed
// and the process environment the runtime would start with into record.txt
// beside the library (UTF-8, one "name: value" per line, with the number of
// calls so far and the process's AppUserModelID), then answers the creation
// with E_FAIL, as a runtime that cannot start does, so that the program ends
// through its failure path. With a file named "hold" beside it, it answers
// with an environment instead, whose controller never comes: the program
// waits for it as for a first start that is making its profile, and the
// environment records what the process environment holds by then.
#include <shobjidl.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/win32/native.h"
#include "shell/win32/webview2.h"

using namespace tandrel::shell;
using namespace tandrel::shell::webview2;

namespace {

std::wstring beside_library(const wchar_t* name) {
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&beside_library), &self);
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(self, path.data(), MAX_PATH));
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

void append_record(const std::string& text) {
    if (FILE* file = _wfopen(beside_library(L"record.txt").c_str(), L"ab")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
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

std::string app_user_model_id() {
    PWSTR id = nullptr;
    if (FAILED(GetCurrentProcessExplicitAppUserModelID(&id)) || id == nullptr) return "none";
    std::string text = to_utf8(id);
    CoTaskMemFree(id);
    return text;
}

// An environment whose controller never comes: the request is held, with
// its handler, for the life of the process.
class HeldEnvironment final : public ComObject<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) noexcept override {
        held_ = com_ptr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::borrow(handler);
        append_record(
            "controller asked for: yes\n"
            "default background colour then: " +
            environment_variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR") + "\n");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                              ICoreWebView2WebResourceResponse** response) noexcept override {
        if (response != nullptr) *response = nullptr;
        return E_NOTIMPL;
    }

private:
    com_ptr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held_;
};

int calls = 0;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool flag, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    ++calls;
    std::string record = "calls: " + std::to_string(calls) + "\n";
    record += "flag: " + std::string(flag ? "true" : "false") + "\n";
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
    record += "app user model id: " + app_user_model_id() + "\n";
    if (FILE* file = _wfopen(beside_library(L"record.txt").c_str(), L"wb")) {
        std::fwrite(record.data(), 1, record.size(), file);
        std::fclose(file);
    }
    if (handler == nullptr) return S_OK;
    if (GetFileAttributesW(beside_library(L"hold").c_str()) != INVALID_FILE_ATTRIBUTES) {
        auto environment = com_ptr<ICoreWebView2Environment>::adopt(new HeldEnvironment);
        // The held environment lives as long as the program keeps it.
        handler->Invoke(S_OK, environment.get());
        return S_OK;
    }
    handler->Invoke(E_FAIL, nullptr);
    return S_OK;
}
