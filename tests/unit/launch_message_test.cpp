// The forwarded-launch payload between a later launch and the running copy:
// its bytes, both forms on the receiving side, and the receiver's handling of
// payloads that no launch of ours would send.
#include "core/launch_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../support/test_data.h"
#include "core/utf8.h"

namespace tandrel {
namespace {

using namespace std::string_literals;

const std::string R = "\xEF\xBF\xBD";

TEST(LaunchPayload, EncodesDirectoryThenZeroBeforeEachArgument) {
    struct Row {
        std::string_view name;
        std::string working_directory;
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Row rows[] = {
        {"typical",
         "C:\\Users\\ana",
         {"C:\\tandrel.exe", "--x", "y z"},
         "C:\\Users\\ana\0C:\\tandrel.exe\0--x\0y z"s},
        {"no arguments: no zero byte at all", "C:\\", {}, "C:\\"},
        {"unreadable directory", "", {"tandrel.exe"}, "\0tandrel.exe"s},
        {"empty arguments stay pieces", "d", {"", ""}, "d\0\0"s},
        {"non-ASCII as UTF-8",
         "C:\\Users\\J\xC3\xBCrgen",
         {"\xE2\x82\xAC"},
         "C:\\Users\\J\xC3\xBCrgen\0\xE2\x82\xAC"s},
        {"ill-formed text becomes U+FFFD",
         "a\xFF",
         {"\xED\xA0\x80", "ok"},
         "a" + R + "\0"s + R + R + R + "\0ok"s},
        {"a zero byte inside a piece cannot split it",
         "a\0b"s,
         {"c\0d"s},
         "a" + R + "b\0c"s + R + "d"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(encode_launch_payload(row.working_directory, row.arguments), row.expected)
            << row.name;
    }
}

TEST(LaunchPayload, DecodesBothFormsPieceByPiece) {
    struct Row {
        std::string_view name;
        std::uint64_t kind;
        std::string payload;
        LaunchMessage expected;
    };
    const Row rows[] = {
        {"current form",
         LAUNCH_MESSAGE_KIND,
         "C:\\w\0a.exe\0--flag"s,
         {{"a.exe", "--flag"}, "C:\\w"}},
        {"empty payload", LAUNCH_MESSAGE_KIND, "", {{}, ""}},
        {"only a directory", LAUNCH_MESSAGE_KIND, "C:\\w", {{}, "C:\\w"}},
        {"leading zero: empty directory", LAUNCH_MESSAGE_KIND, "\0a.exe"s, {{"a.exe"}, ""}},
        {"trailing zero: one more empty argument",
         LAUNCH_MESSAGE_KIND,
         "w\0a\0"s,
         {{"a", ""}, "w"}},
        {"only zero bytes", LAUNCH_MESSAGE_KIND, "\0\0\0"s, {{"", "", ""}, ""}},
        {"a | is part of a piece", LAUNCH_MESSAGE_KIND, "w|x\0a|b"s, {{"a|b"}, "w|x"}},
        {"ill-formed bytes become U+FFFD",
         LAUNCH_MESSAGE_KIND,
         "\xC0\xAF\0\xF0\x9F\x98"s,
         {{R}, R + R}},
        {"older form",
         LEGACY_LAUNCH_MESSAGE_KIND,
         "C:\\w|a.exe|--flag",
         {{"a.exe", "--flag"}, "C:\\w"}},
        {"older form ends at its first zero",
         LEGACY_LAUNCH_MESSAGE_KIND,
         "w|a\0|b\0c"s,
         {{"a"}, "w"}},
        {"older form, zero first", LEGACY_LAUNCH_MESSAGE_KIND, "\0w|a"s, {{}, ""}},
        {"older form, empty pieces", LEGACY_LAUNCH_MESSAGE_KIND, "||", {{"", ""}, ""}},
        {"older form, ill-formed bytes", LEGACY_LAUNCH_MESSAGE_KIND, "\xFF|\xC3", {{R}, R}},
    };
    for (const Row& row : rows) {
        const auto message = decode_launch_payload(row.kind, row.payload);
        ASSERT_TRUE(message) << row.name;
        EXPECT_EQ(message->working_directory, row.expected.working_directory) << row.name;
        EXPECT_EQ(message->arguments, row.expected.arguments) << row.name;
    }
}

TEST(LaunchPayload, OtherKindsAreNoLaunch) {
    // dwData is pointer-sized: a value whose low 32 bits are 1543 is another kind.
    const std::uint64_t kinds[] = {0, 1, 1541, 1544, 0x1'0000'0607, ~std::uint64_t{0}};
    for (std::uint64_t kind : kinds) {
        EXPECT_FALSE(decode_launch_payload(kind, "w\0a"s)) << kind;
    }
}

TEST(LaunchPayload, WhatIsSentIsWhatArrives) {
    const LaunchMessage messages[] = {
        {{"C:\\Program Files\\Tandrel\\tandrel.exe"}, "C:\\Users\\ana\\Documents"},
        {{"tandrel.exe", "", "tandrel://x?a=1&b=2", "\xE6\x97\xA5\xE6\x9C\xAC"}, ""},
        {{}, "\\\\server\\share"},
    };
    for (const LaunchMessage& sent : messages) {
        const auto arrived = decode_launch_payload(
            LAUNCH_MESSAGE_KIND, encode_launch_payload(sent.working_directory, sent.arguments));
        ASSERT_TRUE(arrived);
        EXPECT_EQ(*arrived, sent) << test::quote(sent.working_directory);
    }
}

// Random bytes of every length up to 64, each in a heap block of exactly its
// size (so that the address sanitizer sees any read past the end), in both
// forms: the result is valid UTF-8 with one piece per separator.
TEST(LaunchPayload, AnyBytesDecodeWithinTheirLength) {
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t length = 0; length <= 64; ++length) {
        for (int round = 0; round < 20; ++round) {
            auto block = std::make_unique<char[]>(length);
            for (std::size_t i = 0; i < length; ++i) {
                // Plenty of separators: every fourth byte is 0 or '|'.
                const int value = byte(random);
                block[i] = static_cast<char>(value % 4 == 0 ? (value % 8 == 0 ? 0 : '|') : value);
            }
            const std::string_view payload(block.get(), length);

            const auto current = decode_launch_payload(LAUNCH_MESSAGE_KIND, payload);
            ASSERT_TRUE(current);
            EXPECT_EQ(current->arguments.size(),
                      static_cast<std::size_t>(std::count(payload.begin(), payload.end(), '\0')));

            const auto legacy = decode_launch_payload(LEGACY_LAUNCH_MESSAGE_KIND, payload);
            ASSERT_TRUE(legacy);
            const std::string_view head = payload.substr(0, payload.find('\0'));
            EXPECT_EQ(legacy->arguments.size(),
                      static_cast<std::size_t>(std::count(head.begin(), head.end(), '|')));

            for (const auto* message : {&*current, &*legacy}) {
                EXPECT_TRUE(is_valid_utf8(message->working_directory)) << test::quote(payload);
                for (const std::string& argument : message->arguments) {
                    EXPECT_TRUE(is_valid_utf8(argument)) << test::quote(payload);
                    EXPECT_EQ(argument.find('\0'), std::string::npos);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tandrel
