// UTS #46 ToASCII on Windows: the system's IdnToAscii (normaliz), which the
// Windows build uses in place of ICU. Windows applies its own IDNA tables and
// the DNS length limits; the URL tests list where it differs from the test
// data.
#include <windows.h>

#include <climits>
#include <string>

#include "core/url/uts46.h"
#include "core/utf8.h"

namespace tandrel {

Result<std::string, UrlError> uts46_to_ascii(std::string_view domain) {
    // The domain is well-formed UTF-8 here (the host parser decoded it with
    // replacement); wchar_t is UTF-16 on Windows.
    const std::u16string utf16 = utf8_to_utf16(domain);
    if (utf16.empty() || utf16.size() > INT_MAX) return UrlError::domain_to_ascii;
    const std::wstring wide(utf16.begin(), utf16.end());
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
