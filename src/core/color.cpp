#include "core/color.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace tandrel {
namespace {

constexpr std::uint32_t WHITE = 0xFFFFFF;

// The text after the leading "#"s as an unsigned 32-bit hexadecimal number:
// one leading "+" is skipped, then only hexadecimal digits may follow (at
// least one). Leading zeros do not count against the 32 bits.
std::optional<std::uint32_t> read_hex_u32(std::string_view digits) noexcept {
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    // from_chars takes no sign for an unsigned type, so a "-" (or a second
    // "+") fails as a bad digit; it reports a value over 32 bits as out of
    // range, and it must consume every character.
    std::uint32_t value = 0;
    const char* const end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value, 16);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

Color hex_color(std::string_view text) noexcept {
    const std::size_t first = text.find_first_not_of('#');
    text.remove_prefix(first == std::string_view::npos ? text.size() : first);

    // Bits 24-31 are dropped: eight digits are not read as alpha, and three
    // digits are not a short form.
    const std::uint32_t value = read_hex_u32(text).value_or(WHITE);
    return Color{
        .red = static_cast<std::uint8_t>((value >> 16) & 0xFF),
        .green = static_cast<std::uint8_t>((value >> 8) & 0xFF),
        .blue = static_cast<std::uint8_t>(value & 0xFF),
        .alpha = 255,
    };
}

}  // namespace tandrel
