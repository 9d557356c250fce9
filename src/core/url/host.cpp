#include "core/url/host.h"

#include <charconv>
#include <optional>

#include "core/url/char_class.h"
#include "core/url/idna.h"
#include "core/url/percent_encoding.h"

namespace tandrel {
namespace {

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_digit_value(char c) noexcept {
    return char_class::hex_digit_value(static_cast<unsigned char>(c));
}

bool is_ascii_hex_digit(char c) noexcept { return hex_digit_value(c) >= 0; }

// The last dot-separated part of `input`, ignoring one trailing empty part.
std::string_view last_ipv4_part(std::string_view input) noexcept {
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    const std::size_t dot = input.rfind('.');
    return dot == std::string_view::npos ? input : input.substr(dot + 1);
}

// https://url.spec.whatwg.org/#ipv4-number-parser. Values that do not fit in
// 64 bits are clamped: anything above 2^32 fails later all the same.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) noexcept {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = hex_digit_value(c);
        } else if (is_ascii_digit(c) && c - '0' < radix) {
            digit = c - '0';
        }
        if (digit < 0) return std::nullopt;
        if (value <= (UINT64_MAX >> 4)) value = value * static_cast<unsigned>(radix) + digit;
    }
    return value;
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
Result<Host, UrlError> parse_ipv4(std::string_view input) {
    if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = input.find('.', start);
        const std::string_view part =
            input.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (count == 4) return UrlError::ipv4_too_many_parts;
        const auto number = parse_ipv4_number(part);
        if (!number) return UrlError::ipv4_non_numeric_part;
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return UrlError::ipv4_out_of_range_part;
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit) return UrlError::ipv4_out_of_range_part;
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return Host{IPv4Address{static_cast<std::uint32_t>(ipv4)}};
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
Result<Host, UrlError> parse_ipv6(std::string_view input) {
    IPv6Address address;
    auto& pieces = address.pieces;
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };

    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return UrlError::ipv6_invalid_compression;
        pointer += 2;
        compress = ++piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8) return UrlError::ipv6_too_many_pieces;
        if (at(pointer) == ':') {
            if (compress) return UrlError::ipv6_multiple_compression;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(pointer) != -1 &&
               is_ascii_hex_digit(static_cast<char>(at(pointer)))) {
            value = value * 0x10 +
                    static_cast<unsigned>(hex_digit_value(static_cast<char>(at(pointer))));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // An IPv4 address in the last 32 bits, as in "::ffff:192.0.2.1".
            if (length == 0) return UrlError::ipv4_in_ipv6_invalid_code_point;
            pointer -= length;
            if (piece_index > 6) return UrlError::ipv4_in_ipv6_too_many_pieces;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return UrlError::ipv4_in_ipv6_invalid_code_point;
                    }
                }
                if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer)))) {
                    return UrlError::ipv4_in_ipv6_invalid_code_point;
                }
                while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
                    const unsigned number = static_cast<unsigned>(at(pointer) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return UrlError::ipv4_in_ipv6_invalid_code_point;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return UrlError::ipv4_in_ipv6_out_of_range_part;
                    ++pointer;
                }
                pieces[piece_index] =
                    static_cast<std::uint16_t>(pieces[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return UrlError::ipv4_in_ipv6_too_few_parts;
            break;
        } else if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == -1) return UrlError::ipv6_invalid_code_point;
        } else if (at(pointer) != -1) {
            return UrlError::ipv6_invalid_code_point;
        }
        pieces[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(pieces[piece_index], pieces[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return UrlError::ipv6_too_few_pieces;
    }
    return Host{address};
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
Result<Host, UrlError> parse_opaque_host(std::string_view input) {
    for (char c : input) {
        if (char_class::is(static_cast<unsigned char>(c), char_class::forbidden_host)) {
            return UrlError::host_invalid_code_point;
        }
    }
    OpaqueHost host;
    append_percent_encoded(host.text, input, EncodeSet::c0_control);
    return Host{std::move(host)};
}

// https://url.spec.whatwg.org/#find-the-ipv6-address-compressed-piece-index
std::optional<std::size_t> compressed_piece_index(const IPv6Address& address) noexcept {
    std::optional<std::size_t> longest_index;
    std::size_t longest_size = 1;
    std::optional<std::size_t> found_index;
    std::size_t found_size = 0;
    for (std::size_t i = 0; i < address.pieces.size(); ++i) {
        if (address.pieces[i] != 0) {
            if (found_size > longest_size) {
                longest_index = found_index;
                longest_size = found_size;
            }
            found_index.reset();
            found_size = 0;
        } else {
            if (!found_index) found_index = i;
            ++found_size;
        }
    }
    if (found_size > longest_size) return found_index;
    return longest_index;
}

void append_number(std::string& out, std::uint32_t value, int base) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
    out.append(buffer, result.ptr);
}

}  // namespace

// The last part is all digits, or "0x" or "0X" and hex digits (what the IPv4
// number parser takes that is not all digits).
bool ends_in_a_number(std::string_view input) noexcept {
    const std::string_view last = last_ipv4_part(input);
    if (last.empty() || !is_ascii_digit(last[0])) return false;
    std::size_t i = 0;
    while (i < last.size() && is_ascii_digit(last[i])) ++i;
    if (i == last.size()) return true;
    if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
    for (i = 2; i < last.size(); ++i) {
        if (!is_ascii_hex_digit(last[i])) return false;
    }
    return true;
}

Result<Host, UrlError> parse_host(std::string_view input, HostKind kind) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return UrlError::ipv6_unclosed;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (kind == HostKind::opaque) {
        // The opaque-host parser gives the empty string for an empty input,
        // and the empty string is the empty host.
        if (input.empty()) return Host{EmptyHost{}};
        return parse_opaque_host(input);
    }
    if (input.empty()) return UrlError::host_missing;

    // Most hosts are ASCII domains with nothing to decode or refuse: for
    // those, domain to ASCII is only lower-casing, done here in one pass.
    std::string name(input);
    bool plain = true;
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (!char_class::is(byte, char_class::plain_domain)) {
            plain = false;
            break;
        }
        if (byte >= 'A' && byte <= 'Z') c = static_cast<char>(byte + ('a' - 'A'));
    }
    if (plain) {
        if (ends_in_a_number(name)) return parse_ipv4(name);
        return Host{Domain{std::move(name)}};
    }

    auto ascii = input.find('%') == std::string_view::npos ? domain_to_ascii(input)
                                                           : domain_to_ascii(percent_decode(input));
    if (!ascii) return ascii.error();
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return Host{Domain{std::move(*ascii)}};
}

void append_serialized_host(std::string& out, const Host& host) {
    if (const auto* domain = std::get_if<Domain>(&host)) {
        out.append(domain->name);
    } else if (const auto* ipv4 = std::get_if<IPv4Address>(&host)) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            append_number(out, (ipv4->value >> shift) & 0xFF, 10);
            if (shift != 0) out.push_back('.');
        }
    } else if (const auto* ipv6 = std::get_if<IPv6Address>(&host)) {
        out.push_back('[');
        const auto compress = compressed_piece_index(*ipv6);
        bool ignore0 = false;
        for (std::size_t i = 0; i < ipv6->pieces.size(); ++i) {
            if (ignore0 && ipv6->pieces[i] == 0) continue;
            ignore0 = false;
            if (compress == i) {
                out.append(i == 0 ? "::" : ":");
                ignore0 = true;
                continue;
            }
            append_number(out, ipv6->pieces[i], 16);
            if (i != 7) out.push_back(':');
        }
        out.push_back(']');
    } else if (const auto* opaque = std::get_if<OpaqueHost>(&host)) {
        out.append(opaque->text);
    }
}

std::string serialize_host(const Host& host) {
    std::string out;
    append_serialized_host(out, host);
    return out;
}

}  // namespace tandrel
