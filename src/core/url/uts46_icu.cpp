// UTS #46 ToASCII through ICU, for the Linux build.
#include <unicode/uidna.h>

#include <array>
#include <climits>

#include "core/url/uts46.h"

namespace tandrel {
namespace {

// UTS #46 with the URL Standard's settings: CheckBidi and CheckJoiners on,
// UseSTD3ASCIIRules and Transitional_Processing off. ICU always checks hyphens
// and DNS lengths; with beStrict false the Standard wants neither, so those
// errors are ignored below.
constexpr uint32_t UTS46_OPTIONS = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE;

constexpr uint32_t IGNORED_ERRORS = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                    UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// The ICU object is immutable once opened and safe to share between threads.
const UIDNA* uts46() noexcept {
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UTS46_OPTIONS, &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

}  // namespace

Result<std::string, UrlError> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > INT_MAX / 4) return UrlError::domain_to_ascii;

    std::array<char, 256> stack_buffer;
    std::string heap_buffer;
    char* dest = stack_buffer.data();
    int32_t capacity = static_cast<int32_t>(stack_buffer.size());
    for (;;) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), dest,
                                   capacity, &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && dest == stack_buffer.data()) {
            heap_buffer.resize(static_cast<std::size_t>(length));
            dest = heap_buffer.data();
            capacity = length;
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~IGNORED_ERRORS) != 0) {
            return UrlError::domain_to_ascii;
        }
        return std::string(dest, static_cast<std::size_t>(length));
    }
}

}  // namespace tandrel
