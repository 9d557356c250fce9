#include "core/color.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace tandrel {

// Lets failures show the channels instead of raw bytes.
void PrintTo(const Color& color, std::ostream* out) {
    *out << "rgba(" << int{color.red} << ", " << int{color.green} << ", " << int{color.blue} << ", "
         << int{color.alpha} << ")";
}

namespace {

using namespace std::string_view_literals;

constexpr Color ACCENT{31, 77, 58, 255};
constexpr Color WHITE{255, 255, 255, 255};

struct HexColorCase {
    std::string_view name;
    std::string_view text;
    Color expected;
};

// Every case is opaque; those expecting white also pass when the function
// succeeds on the value 0xffffff, so each rule behind a white result has a
// companion row whose success gives a colour that is not white.
const HexColorCase HEX_COLOR_CASES[] = {
    // Leading "#"s and one "+".
    {"hash_and_six_digits", "#1f4d3a", ACCENT},
    {"no_hash", "1f4d3a", ACCENT},
    {"two_hashes", "##1f4d3a", ACCENT},
    {"hash_then_plus", "#+1f4d3a", ACCENT},
    {"plus_without_hash", "+1f4d3a", ACCENT},
    {"upper_case_digits", "#1F4D3A", ACCENT},
    {"only_hashes", "###", WHITE},
    {"empty", "", WHITE},
    {"single_hash", "#", WHITE},
    {"only_plus", "+", WHITE},
    {"hash_then_only_plus", "#+", WHITE},
    {"only_minus", "-", WHITE},
    {"minus_is_no_sign", "#-1f4d3a", WHITE},
    {"second_plus", "#++1f", WHITE},
    {"plus_then_hash", "#+#1f4d3a", WHITE},

    // Digits, and what is not one.
    {"hash_after_digit", "#1f#4d3a", WHITE},
    {"inner_space", "#1f 4d3a", WHITE},
    {"leading_space", " #1f4d3a", WHITE},
    {"trailing_newline", "#1f4d3a\n", WHITE},
    {"letter_past_f", "#1f4g3a", WHITE},
    {"hex_prefix", "0x1f4d3a", WHITE},
    {"non_ascii_byte", "#1f4d3a\xc3\xa9", WHITE},
    {"embedded_nul", "#1f4d3a\0"sv, WHITE},

    // The 32-bit limit; leading zeros are free.
    {"nine_digits_three_leading_zeros", "#0001f4d3a", ACCENT},
    {"many_leading_zeros", "#00000000001f4d3a", ACCENT},
    {"all_ones_after_eight_zeros", "#00000000ffffffff", WHITE},
    {"thirty_three_bits", "#100000000", WHITE},
    {"nine_significant_digits", "#11f4d3a00", WHITE},

    // Only the low 24 bits are a colour.
    {"short_form_not_expanded", "#fff", Color{0, 15, 255, 255}},
    {"eight_digits_not_alpha", "#1f4d3aff", Color{77, 58, 255, 255}},
    {"top_byte_dropped", "#ab1f4d3a", ACCENT},
    {"all_ones_top_byte_dropped", "ffffffff", WHITE},
    {"zero_is_black", "#0", Color{0, 0, 0, 255}},
};

// Each row prints as its name in test names and failure messages, not as bytes.
void PrintTo(const HexColorCase& row, std::ostream* out) { *out << row.name; }

class HexColorTest : public testing::TestWithParam<HexColorCase> {};

TEST_P(HexColorTest, ReadsTheLowTwentyFourBitsOrGivesWhite) {
    const HexColorCase& row = GetParam();
    EXPECT_EQ(hex_color(row.text), row.expected) << "text: \"" << std::string(row.text) << '"';
}

INSTANTIATE_TEST_SUITE_P(Table, HexColorTest, testing::ValuesIn(HEX_COLOR_CASES),
                         [](const testing::TestParamInfo<HexColorCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tandrel
