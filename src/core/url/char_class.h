// Byte classes that the URL parser tests on every byte, as one table so that
// each test is a single load.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tandrel::char_class {

enum : std::uint16_t {
    // "/", "?" and "#": where an authority or path segment ends.
    delimiter = 1 << 0,
    // The same plus "\", for special URLs.
    special_delimiter = 1 << 1,
    // https://url.spec.whatwg.org/#forbidden-host-code-point
    forbidden_host = 1 << 2,
    // https://url.spec.whatwg.org/#forbidden-domain-code-point
    forbidden_domain = 1 << 3,
    // Bytes that a domain can hold as they are: ASCII, not forbidden, not "%".
    plain_domain = 1 << 4,
    // ASCII alphanumerics, "+", "-" and ".".
    scheme = 1 << 5,
    // Bytes that a path segment holds as they are: not a delimiter, not "\\",
    // not in the path percent-encode set.
    path_plain = 1 << 6,
    // "A" to "Z".
    upper = 1 << 7,
    // Bytes that the query of a special URL holds as they are: not "#", not
    // in the special-query percent-encode set.
    special_query_plain = 1 << 8,
    // Bytes that a fragment holds as they are: not in the fragment
    // percent-encode set.
    fragment_plain = 1 << 9,
    // "/", and the two bytes that can start a dot segment after it, "." and
    // "%": one bit above the other, so that a slash's bit shifted left by one
    // meets the byte that follows it.
    slash = 1 << 10,
    dot_or_percent = 1 << 11,
};

constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum || c == '+' || c == '-' || c == '.') table[c] |= scheme;
        if (c < 0x20 || c == 0x7F || c == '%') table[c] |= forbidden_domain;
    }
    for (char c : std::string_view("/?#"))
        table[static_cast<unsigned char>(c)] |= delimiter | special_delimiter;
    table['\\'] |= special_delimiter;
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
        table[static_cast<unsigned char>(c)] |= forbidden_host | forbidden_domain;
    }
    for (int c = 0; c < 0x80; ++c) {
        if (!(table[c] & forbidden_domain)) table[c] |= plain_domain;
    }
    for (int c = 0x21; c < 0x7F; ++c) table[c] |= path_plain;
    for (char c : std::string_view("/?#\\\"<>^`{}"))
        table[static_cast<unsigned char>(c)] &= ~path_plain;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] |= upper;
    for (int c = 0x21; c < 0x7F; ++c) table[c] |= special_query_plain | fragment_plain;
    for (char c : std::string_view("\"#<>'"))
        table[static_cast<unsigned char>(c)] &= ~special_query_plain;
    for (char c : std::string_view("\"<>`"))
        table[static_cast<unsigned char>(c)] &= ~fragment_plain;
    table['/'] |= slash;
    table['.'] |= dot_or_percent;
    table['%'] |= dot_or_percent;
    return table;
}

inline constexpr std::array<std::uint16_t, 256> TABLE = make_table();

static_assert(slash << 1 == dot_or_percent);

constexpr bool is(unsigned char c, std::uint16_t classes) noexcept {
    return (TABLE[c] & classes) != 0;
}

// The value of an ASCII hex digit, or -1 for any other byte.
constexpr int hex_digit_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace tandrel::char_class
