#include "core/downloads.h"

#include <array>
#include <cstdint>

#include "core/local_address.h"
#include "core/local_origin.h"
#include "core/utf8.h"

namespace tandrel {
namespace {

constexpr std::string_view FORBIDDEN = "\\/:*?\"<>|";

constexpr std::array<std::string_view, 4> COMPOUND_EXTENSIONS = {".tar.gz", ".tar.xz", ".tar.bz2",
                                                                 ".tar.zst"};

// An extension longer than this is part of the name: it is not kept whole
// when the name is cut.
constexpr std::size_t MAX_KEPT_EXTENSION = 32;

constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The length of the UTF-8 sequence whose lead byte is `lead`, in text that
// is well-formed.
std::size_t sequence_length(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// The code point of the well-formed sequence of `length` bytes at `at`.
std::uint32_t code_point(std::string_view text, std::size_t at, std::size_t length) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
        case 1:
            return byte(0);
        case 2:
            return (byte(0) & 0x1FU) << 6 | (byte(1) & 0x3FU);
        case 3:
            return (byte(0) & 0x0FU) << 12 | (byte(1) & 0x3FU) << 6 | (byte(2) & 0x3FU);
        default:
            return (byte(0) & 0x07U) << 18 | (byte(1) & 0x3FU) << 12 | (byte(2) & 0x3FU) << 6 |
                   (byte(3) & 0x3FU);
    }
}

// Control characters, and those that reorder the text around them (an
// override can make "exe.csv" read as "vsc.exe").
bool is_removed(std::uint32_t c) noexcept {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The last piece of `name` that is not empty, split at "/" and "\".
std::string_view last_piece(std::string_view name) noexcept {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    const std::size_t separator = name.find_last_of("/\\");
    return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

bool is_stripped(char c) noexcept { return c == '.' || c == ' '; }

std::string_view strip(std::string_view text) noexcept {
    while (!text.empty() && is_stripped(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_stripped(text.back())) text.remove_suffix(1);
    return text;
}

// The longest prefix of well-formed `text` of at most `size` bytes that ends
// between two characters.
std::string_view cut(std::string_view text, std::size_t size) noexcept {
    if (text.size() <= size) return text;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0U) == 0x80U) --size;
    return text.substr(0, size);
}

// Whether the part of `name` before its first dot (trailing spaces aside,
// which Windows ignores too) is a device name.
bool is_reserved_on_windows(std::string_view name) noexcept {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (equals_ignoring_case(base, device)) return true;
    }
    if (base.size() != 4 || base[3] < '1' || base[3] > '9') return false;
    return equals_ignoring_case(base.substr(0, 3), "COM") ||
           equals_ignoring_case(base.substr(0, 3), "LPT");
}

}  // namespace

std::size_t extension_start(std::string_view name) noexcept {
    for (const std::string_view compound : COMPOUND_EXTENSIONS) {
        if (name.size() > compound.size() &&
            equals_ignoring_case(name.substr(name.size() - compound.size()), compound)) {
            return name.size() - compound.size();
        }
    }
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

std::string safe_download_name(std::string_view suggested) {
    const std::string repaired = replace_invalid_utf8(std::string(suggested));
    const std::string_view piece = last_piece(repaired);
    std::string cleaned;
    cleaned.reserve(piece.size());
    for (std::size_t at = 0; at < piece.size();) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(piece[at]));
        if (!is_removed(code_point(piece, at, length))) {
            if (length == 1 && FORBIDDEN.find(piece[at]) != std::string_view::npos) {
                cleaned.push_back('_');
            } else {
                cleaned.append(piece.substr(at, length));
            }
        }
        at += length;
    }
    std::string name(strip(cleaned));
    if (name.empty()) return std::string(FALLBACK_DOWNLOAD_NAME);
    if (is_reserved_on_windows(name)) name.insert(0, 1, '_');
    if (name.size() <= MAX_DOWNLOAD_NAME) return name;
    const std::size_t dot = extension_start(name);
    const std::string_view extension = std::string_view(name).substr(dot);
    if (extension.size() > MAX_KEPT_EXTENSION) {
        return std::string(strip(cut(name, MAX_DOWNLOAD_NAME)));
    }
    // The stem begins with neither a dot nor a space, and more than a
    // hundred bytes of it are kept: it stays a name.
    std::string result(
        strip(cut(std::string_view(name).substr(0, dot), MAX_DOWNLOAD_NAME - extension.size())));
    result.append(extension);
    return result;
}

std::string numbered_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const std::size_t dot = extension_start(name);
    std::string numbered(name.substr(0, dot));
    numbered.append(" (").append(std::to_string(n)).append(")").append(name.substr(dot));
    return numbered;
}

bool may_fetch_download(const AllowList& allow_list, const Url& address) {
    if (address.scheme() == "data") return true;
    if (address.scheme() == "blob") {
        // A blob is fetched from the page's own memory; its address names
        // the origin that made it.
        auto inner = parse_url(address.path());
        return inner && is_web_address(*inner) && !canonical_local_page(*inner) &&
               allow_list.allows(*inner);
    }
    return is_web_address(address) && !canonical_local_page(address) && allow_list.allows(address);
}

}  // namespace tandrel
