// UTF-8 with replacement: each maximal ill-formed subsequence becomes one
// U+FFFD, exactly as a browser decodes the same bytes.

#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../support/test_data.h"

namespace tandrel {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

struct Row {
    std::string_view name;
    std::string_view input;
    std::string expected;
};

TEST(Utf8, ReplacesEachMaximalIllFormedSubsequence) {
    const std::string r(FFFD);
    const Row rows[] = {
        {"empty", "", ""},
        {"ASCII", "index.html", "index.html"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation byte", "a\x80z", "a" + r + "z"},
        {"byte FF", "\xFF", r},
        {"overlong two bytes", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"lead byte F5", "\xF5\x80", r + r},
        {"truncated three bytes at the end", "a\xE2\x82", "a" + r},
        {"truncated four bytes before ASCII", "\xF0\x9F\x98z", r + "z"},
        {"truncated sequence before a valid one", "\xE2\x82\xC3\xA9", r + "\xC3\xA9"},
        {"lead byte where a continuation belongs", "\xE2\xE2\x82\xAC", r + "\xE2\x82\xAC"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(replace_invalid_utf8(std::string(row.input)), row.expected)
            << row.name << ": " << test::quote(row.input);
        EXPECT_EQ(is_valid_utf8(row.input), row.input == row.expected) << row.name;
    }
}

// A text that travels as a C string: each NUL goes as U+FFFD, everything
// else byte for byte, ill-formed bytes included.
TEST(Utf8, ReplacesEachNul) {
    const std::string r(FFFD);
    const Row rows[] = {
        {"empty", "", ""},
        {"no NUL", "window.close", "window.close"},
        {"only a NUL", "\0"sv, r},
        {"NULs at both ends and doubled inside", "\0a\0\0b\0"sv, r + "a" + r + r + "b" + r},
        {"ill-formed bytes stay", "\xFF\0\xC3"sv, "\xFF" + r + "\xC3"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(replace_nul(row.input), row.expected)
            << row.name << ": " << test::quote(row.input);
    }
}

// The same reading, in UTF-16: what the Windows build hands the system.
TEST(Utf8, ToUtf16ReadsAsTheReplacementDoes) {
    struct Utf16Row {
        std::string_view name;
        std::string_view input;
        std::u16string expected;
    };
    const Utf16Row rows[] = {
        {"empty", "", u""},
        {"ASCII", "a.b", u"a.b"},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
        {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"largest of three bytes", "\xEF\xBF\xBF", u"\uFFFF"},
        {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"surrogate in UTF-8", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"truncated before ASCII", "\xF0\x9F\x98z", u"\uFFFDz"},
    };
    for (const Utf16Row& row : rows) {
        EXPECT_EQ(utf8_to_utf16(row.input), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace tandrel
