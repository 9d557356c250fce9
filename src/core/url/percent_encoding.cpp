#include "core/url/percent_encoding.h"

#include <array>
#include <cstdint>

#include "core/url/char_class.h"

namespace tandrel {
namespace {

// One 256-entry table per set; a set is built from the one it extends, as the
// Standard defines them.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet with(ByteSet set, std::string_view extra) {
    for (char c : extra) set[static_cast<unsigned char>(c)] = true;
    return set;
}

constexpr ByteSet make_c0_control() {
    ByteSet set{};
    for (int c = 0; c < 256; ++c) set[c] = c < 0x20 || c > 0x7E;
    return set;
}

constexpr ByteSet C0_CONTROL = make_c0_control();
constexpr ByteSet FRAGMENT = with(C0_CONTROL, " \"<>`");
constexpr ByteSet QUERY = with(C0_CONTROL, " \"#<>");
constexpr ByteSet SPECIAL_QUERY = with(QUERY, "'");
constexpr ByteSet PATH = with(QUERY, "?^`{}");
constexpr ByteSet USERINFO = with(PATH, "/:;=@[\\]|");
constexpr ByteSet COMPONENT = with(USERINFO, "$%&+,");
constexpr ByteSet FORM_URLENCODED = with(COMPONENT, "!'()~");

constexpr const ByteSet& table(EncodeSet set) noexcept {
    switch (set) {
        case EncodeSet::c0_control:
            return C0_CONTROL;
        case EncodeSet::fragment:
            return FRAGMENT;
        case EncodeSet::query:
            return QUERY;
        case EncodeSet::special_query:
            return SPECIAL_QUERY;
        case EncodeSet::path:
            return PATH;
        case EncodeSet::userinfo:
            return USERINFO;
        case EncodeSet::component:
            return COMPONENT;
        case EncodeSet::form_urlencoded:
            return FORM_URLENCODED;
    }
    return C0_CONTROL;
}

constexpr char HEX_UPPER[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) noexcept { return table(set)[c]; }

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set) {
    const bool* encode = table(set).data();
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
    std::size_t i = 0;
    // Most text needs no encoding at all: find the first byte that does.
    while (i < input.size() && !encode[bytes[i]]) ++i;
    if (i == input.size()) {
        out.append(input);
        return;
    }
    out.reserve(out.size() + input.size() + 8);
    out.append(input.substr(0, i));
    for (; i < input.size(); ++i) {
        const unsigned char c = bytes[i];
        if (encode[c]) {
            const char escaped[3] = {'%', HEX_UPPER[c >> 4], HEX_UPPER[c & 0xF]};
            out.append(escaped, 3);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        int high = -1;
        int low = -1;
        if (input[i] == '%' && i + 2 < input.size()) {
            high = char_class::hex_digit_value(static_cast<unsigned char>(input[i + 1]));
            low = char_class::hex_digit_value(static_cast<unsigned char>(input[i + 2]));
        }
        if (high >= 0 && low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

}  // namespace tandrel
