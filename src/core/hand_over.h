// Which refused addresses the program hands to the desktop's default handler.
#pragma once

#include <array>
#include <string_view>

namespace tandrel {

// The schemes whose addresses go to the default browser, mail program or
// telephony program. Every other refused address is dropped.
inline constexpr std::array<std::string_view, 4> EXTERNAL_SCHEMES = {"http", "https", "mailto",
                                                                     "tel"};

// Whether `scheme` (a parsed scheme: lower-case, without the colon) is one of
// EXTERNAL_SCHEMES, compared byte for byte.
bool is_external_scheme(std::string_view scheme) noexcept;

}  // namespace tandrel
