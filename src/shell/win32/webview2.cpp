// The environment-options object and the task-memory strings it hands out.
#include "shell/win32/webview2.h"

#include <cwchar>

namespace tandrel::shell::webview2 {
namespace {

// Writes a task-memory copy of `text` to `value`; null when `text` is empty.
HRESULT copy_out(const std::wstring& text, LPWSTR* value) noexcept {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    // An empty string counts as success and leaves null behind. The test has to come before the
    // copy, because task_memory_copy also gives null for an empty text and the last line would
    // report that as E_OUTOFMEMORY.
    if (text.empty()) return S_OK;
    *value = task_memory_copy(text);
    return *value == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Null and an empty string both end as an empty `text`, which copy_out later reads back as null.
// The new string is built before it is moved into place, so `text` keeps its old value when memory
// runs out.
HRESULT copy_in(LPCWSTR value, std::wstring& text) noexcept {
    try {
        text = value == nullptr ? std::wstring() : std::wstring(value);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

LPWSTR task_memory_copy(const std::wstring& text) noexcept {
    if (text.empty()) return nullptr;
    // The size counts the terminator: a text of two characters takes (2 + 1) * 2 = 6 bytes with
    // the two-byte wchar_t of Windows.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy != nullptr) std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) noexcept {
    return copy_out(browser_arguments_, value);
}
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) noexcept {
    return copy_in(value, browser_arguments_);
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) noexcept {
    return copy_out(language_, value);
}
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) noexcept {
    return copy_in(value, language_);
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) noexcept {
    return copy_out(target_version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) noexcept {
    return copy_in(value, target_version_);
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) noexcept {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_ ? TRUE : FALSE;
    return S_OK;
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) noexcept {
    // The flag is kept as given and the getter reduces it to TRUE or FALSE, so a 5 put here reads
    // back as 1.
    single_sign_on_ = allow;
    return S_OK;
}

}  // namespace tandrel::shell::webview2
