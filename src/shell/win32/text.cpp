// Text conversions at the Win32 boundary.
#include <climits>
#include <cstdio>

#include "shell/win32/native.h"

namespace tandrel::shell {

// Converts in two passes: the first call, given no buffer, only measures, and the second fills a
// string of that length. Empty, oversized and unconvertible input all give an empty string, so
// callers cannot tell them apart.
std::wstring to_utf16(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    // With an explicit size the view needs no terminating NUL, and the measured length counts
    // none.
    const int size = static_cast<int>(text.size());
    // Without MB_ERR_INVALID_CHARS ill-formed sequences become U+FFFD.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    // Without WC_ERR_INVALID_CHARS unpaired surrogates become U+FFFD.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string describe_error(DWORD code) {
    wchar_t* buffer = nullptr;
    // ALLOCATE_BUFFER makes the system store its own allocation in buffer, hence the cast of its
    // address. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        std::wstring_view message(buffer, length);
        while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                    message.back() == L' ' || message.back() == L'.')) {
            message.remove_suffix(1);
        }
        text = to_utf8(message);
    }
    // Freed only now because message is a view into this buffer.
    if (buffer != nullptr) LocalFree(buffer);
    char number[32];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
    // Code 5 gives "Access is denied (0x00000005)" on an English system, or "error 0x00000005"
    // without a text.
    return text.empty() ? std::string("error ") + number : text + " (" + number + ")";
}

}  // namespace tandrel::shell
