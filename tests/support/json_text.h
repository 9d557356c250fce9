// Helpers for reading JSON text in tests and test tools.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::test {

// Replaces every "\uXXXX" escape that is a lone UTF-16 surrogate (one not
// part of a high-low pair) with "\uFFFD". JavaScript strings may hold lone
// surrogates and the URL API turns each into U+FFFD; nlohmann-json rejects
// them, so the text is fixed up before it is parsed. Other escapes and all
// other text are kept byte for byte.
inline std::string replace_lone_surrogate_escapes(std::string_view text) {
    // The code unit of a "\uXXXX" escape starting at `at`, or -1 if none starts there.
    auto unit_at = [text](std::size_t at) -> long {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
        long unit = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
            const char c = text[i];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    };
    auto is_high = [](long unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
    auto is_low = [](long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };

    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        const long unit = unit_at(i);
        if (unit < 0) {
            // Another escape such as "\\" or "\n": keep it whole, so that the
            // character after an escaped backslash is never read as an escape.
            out.append(text.substr(i, 2));
            i += 2;
        } else if (is_high(unit) && is_low(unit_at(i + 6))) {
            out.append(text.substr(i, 12));
            i += 12;
        } else if (is_high(unit) || is_low(unit)) {
            out.append("\\uFFFD");
            i += 6;
        } else {
            out.append(text.substr(i, 6));
            i += 6;
        }
    }
    return out;
}

// The whole content of a file, or nothing if it cannot be read.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return content;
}

}  // namespace tandrel::test
