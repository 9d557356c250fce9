#include "core/url/idna.h"

#include "core/url/char_class.h"
#include "core/url/uts46.h"
#include "core/utf8.h"

namespace tandrel {

Result<std::string, UrlError> domain_to_ascii(std::string_view domain) {
    bool ascii = true;
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }

    std::string result;
    if (ascii) {
        // The Standard's ASCII path: lower-case only, whatever ToASCII would
        // say of the labels, for compatibility with the web.
        result.assign(domain);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        }
    } else {
        // Bytes that are not UTF-8 decode to U+FFFD, which ToASCII refuses.
        if (!is_valid_utf8(domain)) return UrlError::domain_to_ascii;
        auto converted = uts46_to_ascii(domain);
        if (!converted) return converted.error();
        result = std::move(*converted);
    }

    if (result.empty()) return UrlError::domain_to_ascii;
    for (char c : result) {
        if (char_class::is(static_cast<unsigned char>(c), char_class::forbidden_domain)) {
            return UrlError::domain_invalid_code_point;
        }
    }
    return result;
}

}  // namespace tandrel
