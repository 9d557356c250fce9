// Colours given as text at build time, read the way the window and the web
// view need them.
#pragma once

#include <cstdint>
#include <string_view>

namespace tandrel {

// Four 8-bit channels in the order red, green, blue, alpha.
struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
    bool operator==(const Color&) const = default;
};

// Reads "#rrggbb"-style text as an opaque colour. Every leading "#" is
// skipped, then the rest is an unsigned 32-bit hexadecimal number (one
// leading "+" allowed, leading zeros free); its low 24 bits are red, green
// and blue. Text that does not read gives white. Never fails.
Color hex_color(std::string_view text) noexcept;

}  // namespace tandrel
