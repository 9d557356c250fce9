// Which parsed schemes the program hands to the desktop.
#include "core/hand_over.h"

#include <gtest/gtest.h>

#include <string_view>

#include "core/url/url.h"

namespace tandrel {
namespace {

struct SchemeRow {
    std::string_view name;
    std::string_view scheme;
    bool external;
};

TEST(ExternalSchemes, ExactlyTheFourComparedByteForByte) {
    const SchemeRow rows[] = {
        {"http", "http", true},
        {"https", "https", true},
        {"mailto", "mailto", true},
        {"tel", "tel", true},
        {"upper case (never from the parser)", "HTTPS", false},
        {"with the colon", "https:", false},
        {"prefix of https", "http ", false},
        {"longer", "httpss", false},
        {"shorter", "mail", false},
        {"empty", "", false},
        {"ftp", "ftp", false},
        {"file", "file", false},
        {"about", "about", false},
        {"data", "data", false},
        {"blob", "blob", false},
        {"ws", "ws", false},
        {"wss", "wss", false},
        {"local scheme", "tandrel", false},
        {"sms", "sms", false},
    };
    for (const SchemeRow& row : rows) {
        EXPECT_EQ(is_external_scheme(row.scheme), row.external) << row.name;
    }
}

// What reaches the check in practice: the scheme as the parser gives it.
TEST(ExternalSchemes, ParsedAddressesOfAnyCase) {
    const SchemeRow rows[] = {
        {"upper-case https", "HTTPS://example.com/", true},
        {"mixed-case mailto", "MailTo:someone@example.com", true},
        {"upper-case tel", "TEL:+15550100", true},
        {"upper-case ftp", "FTP://example.com/", false},
        {"javascript", "javascript:alert(1)", false},
    };
    for (const SchemeRow& row : rows) {
        auto parsed = parse_url(row.scheme);
        ASSERT_TRUE(parsed.has_value()) << row.name;
        EXPECT_EQ(is_external_scheme(parsed->scheme()), row.external) << row.name;
    }
}

}  // namespace
}  // namespace tandrel
