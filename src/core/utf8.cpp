#include "core/utf8.h"

#include <cstddef>
#include <cstdint>

namespace tandrel {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at `at`, or 0 when the
// bytes there begin an ill-formed one. `*consumed` is then the length of the
// maximal ill-formed subsequence (at least 1), which becomes one U+FFFD.
std::size_t sequence_at(std::string_view bytes, std::size_t at, std::size_t* consumed) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return 1;

    std::size_t needed = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) lower = 0xA0;  // overlong below U+0800
        if (lead == 0xED) upper = 0x9F;  // surrogates U+D800..U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) lower = 0x90;  // overlong below U+10000
        if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
    } else {
        *consumed = 1;
        return 0;
    }

    std::size_t i = at + 1;
    for (std::size_t seen = 0; seen < needed; ++seen, ++i) {
        if (i >= bytes.size() || byte(i) < lower || byte(i) > upper) {
            *consumed = i - at;
            return 0;
        }
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = sequence_at(bytes, at, &consumed);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string replace_invalid_utf8(std::string bytes) {
    if (is_valid_utf8(bytes)) return bytes;
    std::string out;
    out.reserve(bytes.size() + REPLACEMENT.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = sequence_at(bytes, at, &consumed);
        if (length == 0) {
            out.append(REPLACEMENT);
            at += consumed;
        } else {
            out.append(bytes, at, length);
            at += length;
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = sequence_at(bytes, at, &consumed);
        if (length == 0) {
            out.push_back(u'\uFFFD');
            at += consumed;
            continue;
        }
        // The lead byte's payload bits, then six from each continuation.
        constexpr std::uint8_t LEAD_MASKS[] = {0x7F, 0x1F, 0x0F, 0x07};
        char32_t code_point = static_cast<std::uint8_t>(bytes[at]) & LEAD_MASKS[length - 1];
        for (std::size_t i = 1; i < length; ++i) {
            code_point = (code_point << 6) | (static_cast<std::uint8_t>(bytes[at + i]) & 0x3F);
        }
        if (code_point > 0xFFFF) {
            code_point -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code_point));
        }
        at += length;
    }
    return out;
}

std::string replace_nul(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char byte : text) {
        if (byte == '\0') {
            out.append("\xEF\xBF\xBD");
        } else {
            out.push_back(byte);
        }
    }
    return out;
}

}  // namespace tandrel
