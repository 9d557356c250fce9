// Percent-encoding and -decoding of the URL Standard
// (https://url.spec.whatwg.org/#percent-encoded-bytes).
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// The Standard's percent-encode sets, each a superset of the one before it
// except where noted.
enum class EncodeSet {
    c0_control,
    fragment,
    query,
    special_query,  // query plus "'"
    path,           // query plus "?", "^", "`", "{", "}"
    userinfo,
    component,
    form_urlencoded,
};

// Whether the byte `c` is in `set`. Every byte of 0x7F and above is.
bool in_encode_set(unsigned char c, EncodeSet set) noexcept;

// UTF-8 percent-encodes `input` (already UTF-8) with `set`, appending to `out`.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);

// https://url.spec.whatwg.org/#percent-decode: "%" and two hex digits become
// that byte; every other byte, a lone "%" included, is kept.
std::string percent_decode(std::string_view input);

}  // namespace tandrel
