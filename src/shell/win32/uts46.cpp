// UTS #46 ToASCII on Windows: the system's IdnToAscii (normaliz), which the
// Windows build uses in place of ICU. Windows applies its own IDNA tables and
// the DNS length limits; the URL tests list where it differs from the test
// data.
#include "core/url/uts46.h"

#include <windows.h>

#include <climits>
#include <string>

namespace tandrel {
namespace {

std::wstring to_utf16(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

}  // namespace

Result<std::string, UrlError> uts46_to_ascii(std::string_view domain) {
    const std::wstring wide = to_utf16(domain);
    if (wide.empty()) return UrlError::domain_to_ascii;
    const int size = static_cast<int>(wide.size());
    // No IDN_ALLOW_UNASSIGNED and no IDN_USE_STD3_ASCII_RULES.
    const int length = IdnToAscii(0, wide.data(), size, nullptr, 0);
    if (length <= 0) return UrlError::domain_to_ascii;
    std::wstring ascii(static_cast<std::size_t>(length), L'\0');
    if (IdnToAscii(0, wide.data(), size, ascii.data(), length) != length) {
        return UrlError::domain_to_ascii;
    }
    std::string result;
    result.reserve(ascii.size());
    for (wchar_t c : ascii) {
        if (c == L'\0' || c >= 0x80) return UrlError::domain_to_ascii;
        result += static_cast<char>(c);
    }
    return result;
}

}  // namespace tandrel
