// UTF-8 decoding with replacement, as the Encoding Standard's "UTF-8 decode"
// does it (https://encoding.spec.whatwg.org/#utf-8-decoder): each maximal
// ill-formed subsequence becomes one U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence).
bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` with every ill-formed sequence replaced by U+FFFD (EF BF BD).
// Well-formed input comes back unchanged, without a copy.
std::string replace_invalid_utf8(std::string bytes);

// `text` with every NUL byte replaced by U+FFFD (EF BF BD), for a text that
// travels as a C string, where a NUL would end it.
std::string replace_nul(std::string_view text);

// The UTF-16 of `bytes`, each ill-formed sequence read as one U+FFFD, as
// replace_invalid_utf8 reads it; code points above U+FFFF as surrogate pairs.
std::u16string utf8_to_utf16(std::string_view bytes);

}  // namespace tandrel
