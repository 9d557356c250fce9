// hex_color on any text: it always gives an opaque colour, and the same one
// as a reader written here digit by digit from the documented rules.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/color.h"
#include "fuzz_check.h"

namespace {

// The value of one hexadecimal digit, or none.
std::optional<std::uint32_t> digit_value(char c) {
    const std::string_view digits = "0123456789abcdef";
    const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    const std::size_t at = digits.find(lower);
    if (lower == '\0' || at == std::string_view::npos) return std::nullopt;
    return static_cast<std::uint32_t>(at);
}

// Leading "#"s skipped, then one optional "+", then at least one digit and
// nothing else, with no more than eight digits after the leading zeros.
tandrel::Color reference_color(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && text[at] == '#') ++at;
    if (at < text.size() && text[at] == '+') ++at;

    std::uint64_t value = 0;
    bool fits = at < text.size();
    for (; fits && at < text.size(); ++at) {
        const std::optional<std::uint32_t> digit = digit_value(text[at]);
        if (!digit) {
            fits = false;
            break;
        }
        value = value * 16 + *digit;
        if (value > 0xFFFFFFFFu) fits = false;
    }
    if (!fits) value = 0xFFFFFF;
    return tandrel::Color{
        .red = static_cast<std::uint8_t>(value >> 16),
        .green = static_cast<std::uint8_t>(value >> 8),
        .blue = static_cast<std::uint8_t>(value),
        .alpha = 255,
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tandrel::Color color = tandrel::hex_color(text);
    FUZZ_CHECK(color.alpha == 255, text);
    FUZZ_CHECK(color == reference_color(text), text);
    return 0;
}
