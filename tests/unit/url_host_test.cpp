// Origins, host parsing and serialising, error names, percent-encoding, and
// invariants that every parsed URL must keep: what the WPT URL test data does
// not show directly.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "../support/json_text.h"
#include "../support/test_data.h"
#include "core/url/errors.h"
#include "core/url/host.h"
#include "core/url/percent_encoding.h"
#include "core/url/url.h"

namespace {

using nlohmann::json;
using tandrel::Domain;
using tandrel::EmptyHost;
using tandrel::Host;
using tandrel::HostKind;
using tandrel::IPv4Address;
using tandrel::IPv6Address;
using tandrel::OpaqueHost;
using tandrel::Url;
using tandrel::UrlError;
namespace fs = std::filesystem;
using tandrel::test::load_json;
using tandrel::test::own_data_dir;
using tandrel::test::quote;
using tandrel::test::wpt_dir;

Url parse_or_fail(std::string_view input) {
    auto url = tandrel::parse_url(input);
    if (!url) {
        ADD_FAILURE() << quote(input) << " fails to parse: " << tandrel::describe(url.error());
        return Url();
    }
    return std::move(*url);
}

// ---------------------------------------------------------------------------
// Origins

struct OriginPair {
    const char* name;
    std::string_view a;
    std::string_view b;
    bool same;
};

const OriginPair ORIGIN_PAIRS[] = {
    {"https default port is no port", "https://a.com/", "https://a.com:443/x", true},
    {"https other port", "https://a.com/", "https://a.com:444/", false},
    {"http default port is no port", "http://a.com/", "http://a.com:80/", true},
    {"ws default port is no port", "ws://a.com/", "ws://a.com:80/", true},
    {"wss default port is no port", "wss://a.com/", "wss://a.com:443/", true},
    {"ftp default port is no port", "ftp://a.com/", "ftp://a.com:21/", true},
    {"http is not https", "http://a.com/", "https://a.com/", false},
    {"https port 80 is not http", "http://a.com/", "https://a.com:80/", false},
    {"ws is not wss", "ws://a.com/", "wss://a.com/", false},
    {"ws is not http", "ws://a.com/", "http://a.com/", false},
    {"host case does not matter", "https://A.COM/", "https://a.com/", true},
    {"subdomain differs", "https://a.com/", "https://www.a.com/", false},
    {"trailing dot differs", "https://a.com/", "https://a.com./", false},
    {"credentials, path, query and fragment do not matter", "https://u:p@a.com/x?q#f",
     "https://a.com/", true},
    {"IPv4 spellings are one host", "https://127.0.0.1/", "https://0x7f.1/", true},
    {"IPv6 spellings are one host", "https://[::1]/", "https://[0:0::1]/", true},
    {"blob takes the origin of its https URL", "blob:https://a.com/x", "https://a.com/", true},
    {"blob of https with default port", "blob:https://a.com:443/x", "https://a.com/", true},
    {"blob of http is not https", "blob:http://a.com/x", "https://a.com/", false},
    {"two blobs of one origin", "blob:https://a.com/x", "blob:https://a.com/y", true},
    {"blob of ws is opaque", "blob:ws://a.com/x", "blob:ws://a.com/x", false},
    {"blob of ws is not ws", "blob:ws://a.com/x", "ws://a.com/", false},
    {"blob of a blob is opaque", "blob:blob:https://a.com/x", "https://a.com/", false},
    {"blob of nothing parseable is opaque", "blob:x", "blob:x", false},
    {"file is opaque", "file:///etc/hosts", "file:///etc/hosts", false},
    {"non-special with host is opaque", "tandrel://localhost/", "tandrel://localhost/", false},
    {"opaque path is opaque", "javascript:alert(1)", "javascript:alert(1)", false},
    {"data is opaque", "data:,x", "data:,x", false},
};

TEST(UrlOrigin, SameOriginOfParsedUrls) {
    for (const OriginPair& pair : ORIGIN_PAIRS) {
        SCOPED_TRACE(pair.name);
        const Url a = parse_or_fail(pair.a);
        const Url b = parse_or_fail(pair.b);
        EXPECT_EQ(tandrel::same_origin(a.origin(), b.origin()), pair.same);
        EXPECT_EQ(tandrel::same_origin(b.origin(), a.origin()), pair.same) << "not symmetric";
        EXPECT_EQ(tandrel::same_origin(a, b), pair.same) << "comparing the URLs directly";
        EXPECT_EQ(tandrel::same_origin(b, a), pair.same) << "comparing the URLs directly";
    }
}

TEST(UrlOrigin, OpaqueOriginNeverEqualsItself) {
    const tandrel::Origin opaque = tandrel::Origin::opaque();
    EXPECT_TRUE(opaque.is_opaque());
    EXPECT_EQ(opaque.tuple(), nullptr);
    EXPECT_FALSE(tandrel::same_origin(opaque, opaque));
    EXPECT_FALSE(tandrel::same_origin(opaque, tandrel::Origin::opaque()));

    const tandrel::Origin of_file = parse_or_fail("file:///x").origin();
    EXPECT_TRUE(of_file.is_opaque());
    EXPECT_FALSE(tandrel::same_origin(of_file, of_file));
}

TEST(UrlOrigin, TupleHoldsNoDefaultPort) {
    const tandrel::Origin parsed = parse_or_fail("https://a.com:443/x").origin();
    ASSERT_NE(parsed.tuple(), nullptr);
    EXPECT_EQ(parsed.tuple()->scheme, "https");
    EXPECT_EQ(parsed.tuple()->host, Host(Domain{"a.com"}));
    EXPECT_EQ(parsed.tuple()->port, std::nullopt);

    const tandrel::Origin built(tandrel::TupleOrigin{"https", Domain{"a.com"}, std::nullopt});
    EXPECT_TRUE(tandrel::same_origin(parsed, built));
    EXPECT_TRUE(tandrel::same_origin(built, built));

    const tandrel::Origin other_port = parse_or_fail("https://a.com:8443/").origin();
    ASSERT_NE(other_port.tuple(), nullptr);
    EXPECT_EQ(other_port.tuple()->port, std::optional<std::uint16_t>(8443));
}

TEST(UrlOrigin, Serialize) {
    const struct {
        std::string_view url;
        std::string_view origin;
    } cases[] = {
        {"https://a.com:443/x?q#f", "https://a.com"},
        {"https://a.com:444/", "https://a.com:444"},
        {"https://user:pw@a.com/", "https://a.com"},
        {"ws://A.COM/", "ws://a.com"},
        {"ftp://a.com:21/", "ftp://a.com"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"http://0x7f.1/", "http://127.0.0.1"},
        {"blob:https://a.com:8443/uuid", "https://a.com:8443"},
        {"blob:ws://a.com/uuid", "null"},
        {"file:///etc/hosts", "null"},
        {"data:,x", "null"},
        {"tandrel://localhost/index.html", "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_or_fail(c.url).origin().serialize(), c.origin) << c.url;
    }
    EXPECT_EQ(tandrel::Origin::opaque().serialize(), "null");
}

// ---------------------------------------------------------------------------
// Hosts

TEST(UrlHost, Serialize) {
    using Pieces = std::array<std::uint16_t, 8>;
    const struct {
        const char* name;
        Host host;
        std::string_view serialized;
    } cases[] = {
        {"IPv4 loopback", IPv4Address{0x7F000001}, "127.0.0.1"},
        {"IPv4 zero", IPv4Address{0}, "0.0.0.0"},
        {"IPv4 all ones", IPv4Address{0xFFFFFFFF}, "255.255.255.255"},
        {"IPv4 byte order", IPv4Address{0x01020304}, "1.2.3.4"},
        {"IPv6 all zero", IPv6Address{Pieces{0, 0, 0, 0, 0, 0, 0, 0}}, "[::]"},
        {"IPv6 loopback", IPv6Address{Pieces{0, 0, 0, 0, 0, 0, 0, 1}}, "[::1]"},
        {"IPv6 trailing run", IPv6Address{Pieces{1, 0, 0, 0, 0, 0, 0, 0}}, "[1::]"},
        {"IPv6 inner run", IPv6Address{Pieces{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}}, "[2001:db8::1]"},
        {"IPv6 single zero is not compressed", IPv6Address{Pieces{0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}},
         "[2001:db8:0:1:1:1:1:1]"},
        {"IPv6 no zero", IPv6Address{Pieces{1, 2, 3, 4, 5, 6, 7, 8}}, "[1:2:3:4:5:6:7:8]"},
        {"IPv6 first of equal runs", IPv6Address{Pieces{1, 0, 0, 1, 0, 0, 1, 1}}, "[1::1:0:0:1:1]"},
        {"IPv6 longest run after a shorter one", IPv6Address{Pieces{1, 0, 0, 1, 0, 0, 0, 1}},
         "[1:0:0:1::1]"},
        {"IPv6 the Standard's example", IPv6Address{Pieces{0, 0xf, 0, 0, 0xf, 0xf, 0, 0}},
         "[0:f::f:f:0:0]"},
        {"IPv6 two runs of one zero", IPv6Address{Pieces{1, 0, 1, 1, 1, 1, 0, 1}},
         "[1:0:1:1:1:1:0:1]"},
        {"IPv6 shortest lower-case hex", IPv6Address{Pieces{0xABCD, 0x00EF, 0x0A00, 1, 2, 3, 4, 5}},
         "[abcd:ef:a00:1:2:3:4:5]"},
        {"IPv6 with embedded IPv4", IPv6Address{Pieces{0, 0, 0, 0, 0, 0xffff, 0x7f00, 1}},
         "[::ffff:7f00:1]"},
        {"domain", Domain{"example.com"}, "example.com"},
        {"opaque host", OpaqueHost{"Ex%41mple"}, "Ex%41mple"},
        {"empty host", EmptyHost{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tandrel::serialize_host(c.host), c.serialized);
        std::string appended = "<";
        tandrel::append_serialized_host(appended, c.host);
        std::string expected = "<";
        expected.append(c.serialized);
        EXPECT_EQ(appended, expected);
    }
}

TEST(UrlHost, Parse) {
    using Pieces = std::array<std::uint16_t, 8>;
    const struct {
        const char* name;
        std::string_view input;
        HostKind kind;
        std::optional<Host> host;     // none when parsing must fail
        std::string_view error = {};  // the failure's name, when it fails
    } cases[] = {
        {"IPv6", "[0:0:0:0:0:0:0:1]", HostKind::special,
         IPv6Address{Pieces{0, 0, 0, 0, 0, 0, 0, 1}}},
        {"IPv6 in an opaque host", "[::1]", HostKind::opaque,
         IPv6Address{Pieces{0, 0, 0, 0, 0, 0, 0, 1}}},
        {"IPv4 short hex form", "0x7f.1", HostKind::special, IPv4Address{0x7F000001}},
        {"IPv4 as one number", "2130706433", HostKind::special, IPv4Address{0x7F000001}},
        {"no IPv4 in an opaque host", "0x7f.1", HostKind::opaque, OpaqueHost{"0x7f.1"}},
        {"domain lower-cased", "EXAMPLE.com", HostKind::special, Domain{"example.com"}},
        {"domain percent-decoded", "EX%41MPLE.com", HostKind::special, Domain{"example.com"}},
        {"opaque host kept as written", "Ex%41mple", HostKind::opaque, OpaqueHost{"Ex%41mple"}},
        {"domain to punycode", "\xC3\xA9.com", HostKind::special, Domain{"xn--9ca.com"}},
        {"opaque host percent-encoded", "\xC3\xA9", HostKind::opaque, OpaqueHost{"%C3%A9"}},
        {"empty special host", "", HostKind::special, std::nullopt, "host-missing"},
        {"opaque host with a space", "a b", HostKind::opaque, std::nullopt,
         "host-invalid-code-point"},
        {"IPv6 unclosed", "[::1", HostKind::special, std::nullopt, "IPv6-unclosed"},
        {"IPv6 two compressions", "[1::2::3]", HostKind::special, std::nullopt,
         "IPv6-multiple-compression"},
        {"IPv4 with five parts", "1.2.3.4.5", HostKind::special, std::nullopt,
         "IPv4-too-many-parts"},
        {"domain ending in a number", "a.0x7f", HostKind::special, std::nullopt,
         "IPv4-non-numeric-part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto host = tandrel::parse_host(c.input, c.kind);
        if (c.host) {
            ASSERT_TRUE(host.has_value()) << "fails with " << tandrel::describe(host.error());
            EXPECT_EQ(*host, *c.host) << "got " << tandrel::serialize_host(*host);
        } else {
            ASSERT_FALSE(host.has_value()) << "got " << tandrel::serialize_host(*host);
            EXPECT_EQ(tandrel::describe(host.error()), c.error);
        }
    }
}

// ---------------------------------------------------------------------------
// Error names

TEST(UrlErrors, ParseFailuresCarryTheStandardsNames) {
    const struct {
        std::string_view input;
        std::optional<std::string_view> base;
        std::string_view error;
    } cases[] = {
        {"https://a.com:65536", std::nullopt, "port-out-of-range"},
        {"https://a.com:8x/", std::nullopt, "port-invalid"},
        {"https://", std::nullopt, "host-missing"},
        {"https://user@", std::nullopt, "host-missing"},
        {"https://:443/", std::nullopt, "host-missing"},
        {"foo", std::nullopt, "missing-scheme-non-relative-URL"},
        {"foo", "mailto:x", "missing-scheme-non-relative-URL"},
        {"https://[::1", std::nullopt, "IPv6-unclosed"},
        {"https://[1::2::3]/", std::nullopt, "IPv6-multiple-compression"},
        {"https://1.2.3.4.5/", std::nullopt, "IPv4-too-many-parts"},
        {"https://a.0x7f/", std::nullopt, "IPv4-non-numeric-part"},
        {"foo://exa[mple.org", std::nullopt, "host-invalid-code-point"},
    };
    for (const auto& c : cases) {
        std::optional<Url> base;
        if (c.base) base = parse_or_fail(*c.base);
        const auto url = tandrel::parse_url(c.input, base ? &*base : nullptr);
        ASSERT_FALSE(url.has_value()) << quote(c.input) << " parses as " << url->serialize();
        EXPECT_EQ(tandrel::describe(url.error()), c.error) << quote(c.input);
    }
}

// Input bytes that JSON data cannot carry: invalid UTF-8 reads as U+FFFD, one
// for each maximal ill-formed subsequence, as a browser decoding the bytes
// would; tabs and newlines anywhere are dropped.
TEST(UrlInput, InvalidUtf8AndControlsAreReadAsABrowserReadsThem) {
    struct Row {
        std::string_view name;
        std::string_view input;
        std::string_view href;  // empty: the input fails to parse
    };
    const Row rows[] = {
        {"truncated sequence is one U+FFFD", "https://a.com/\xE2\x82", "https://a.com/%EF%BF%BD"},
        {"truncated sequence before ASCII", "https://a.com/\xE2\x82x", "https://a.com/%EF%BF%BDx"},
        {"two stray bytes are two", "https://a.com/\xFF\xFE", "https://a.com/%EF%BF%BD%EF%BF%BD"},
        {"encoded surrogate is three", "https://a.com/\xED\xA0\x80",
         "https://a.com/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"overlong form", "https://a.com/?\xC0\xAF", "https://a.com/?%EF%BF%BD%EF%BF%BD"},
        {"valid sequence kept", "https://a.com/\xC3\xA9", "https://a.com/%C3%A9"},
        {"in a fragment", "https://a.com/#\xF0\x9F", "https://a.com/#%EF%BF%BD"},
        {"tabs and newlines dropped", "ht\ttps://a.\ncom/a\rb", "https://a.com/ab"},
        {"invalid byte in a host", "https://a\xFF.com/", ""},
        {"valid non-ASCII host", "https://\xC3\xA9.com/", "https://xn--9ca.com/"},
    };
    for (const Row& row : rows) {
        const auto url = tandrel::parse_url(row.input);
        if (row.href.empty()) {
            EXPECT_FALSE(url.has_value()) << row.name << ": parses as " << url->serialize();
        } else if (!url) {
            ADD_FAILURE() << row.name << ": fails with " << tandrel::describe(url.error());
        } else {
            EXPECT_EQ(url->href(), row.href) << row.name;
        }
    }
}

TEST(UrlErrors, EveryErrorHasItsOwnName) {
    std::set<std::string_view> names;
    const auto last = static_cast<int>(UrlError::ipv4_in_ipv6_too_few_parts);
    for (int value = 0; value <= last; ++value) {
        const std::string_view name = tandrel::describe(static_cast<UrlError>(value));
        EXPECT_FALSE(name.empty()) << "error " << value;
        EXPECT_EQ(name.find(' '), std::string_view::npos) << "error " << value << ": " << name;
        EXPECT_TRUE(names.insert(name).second) << "error " << value << " repeats " << name;
    }
}

// ---------------------------------------------------------------------------
// Invariants of every parsed URL

TEST(UrlInvariants, HoldForEveryParsedUrlOfTheData) {
    const fs::path files[] = {
        wpt_dir() / "urltestdata.json",
        wpt_dir() / "ada-extra" / "ada_extra_urltestdata.json",
        own_data_dir() / "url_extra.json",
    };
    for (const fs::path& path : files) {
        const auto data = load_json(path);
        ASSERT_TRUE(data.has_value());
        std::size_t checked = 0;
        for (std::size_t index = 0; index < data->size(); ++index) {
            const json& test = (*data)[index];
            if (!test.is_object() || test.value("failure", false)) continue;
            std::optional<Url> base;
            if (const auto it = test.find("base"); it != test.end() && it->is_string()) {
                auto parsed_base = tandrel::parse_url(it->get<std::string>());
                if (!parsed_base) continue;
                base = std::move(*parsed_base);
            }
            const std::string input = test.value("input", "");
            const auto url = tandrel::parse_url(input, base ? &*base : nullptr);
            if (!url) continue;  // url_wpt_test reports this
            ++checked;
            for (const Url* parsed : {&*url, base ? &*base : static_cast<const Url*>(nullptr)}) {
                if (parsed == nullptr) continue;
                const std::string_view problem = parsed->validate();
                EXPECT_TRUE(problem.empty())
                    << path.filename().string() << "[" << index << "] input " << quote(input)
                    << ": " << quote(parsed->href()) << ": " << problem;
            }
        }
        EXPECT_GT(checked, 0U) << path << " gave no URL to check";
    }
}

// ---------------------------------------------------------------------------
// Percent-encoding

// percent-encoding.json gives, for each input, its encoding in the query of
// an https URL; only the UTF-8 entries concern us. Under UTF-8 the fragment
// encodes the same way, and neither input holds a byte on which the two sets
// differ.
TEST(PercentEncoding, WptUtf8Entries) {
    const auto data = load_json(wpt_dir() / "percent-encoding.json");
    ASSERT_TRUE(data.has_value());
    std::size_t checked = 0;
    for (const json& test : *data) {
        if (!test.is_object()) continue;
        const auto output = test.find("output");
        if (output == test.end() || !output->contains("utf-8")) continue;
        const std::string input = test.at("input").get<std::string>();
        const std::string expected = output->at("utf-8").get<std::string>();
        ++checked;
        SCOPED_TRACE("input " + quote(input));

        std::string query = "?";
        tandrel::append_percent_encoded(query, input, tandrel::EncodeSet::special_query);
        EXPECT_EQ(query, "?" + expected);
        std::string fragment = "#";
        tandrel::append_percent_encoded(fragment, input, tandrel::EncodeSet::fragment);
        EXPECT_EQ(fragment, "#" + expected);

        const auto url =
            tandrel::parse_url("https://doesnotmatter.invalid/?" + input + "#" + input);
        ASSERT_TRUE(url.has_value());
        const tandrel::UrlAttributes attributes = tandrel::url_attributes(*url);
        EXPECT_EQ(attributes.search, "?" + expected);
        EXPECT_EQ(attributes.hash, "#" + expected);
    }
    EXPECT_GT(checked, 0U);
}

// Which printable ASCII characters each set holds, as the URL Standard lists
// them. Every set also holds the C0 controls and every byte above 0x7E.
TEST(PercentEncoding, SetsHoldWhatTheStandardLists) {
    using tandrel::EncodeSet;
    const struct {
        const char* name;
        EncodeSet set;
        std::string_view printable;
    } cases[] = {
        {"C0 control", EncodeSet::c0_control, ""},
        {"fragment", EncodeSet::fragment, " \"<>`"},
        {"query", EncodeSet::query, " \"#<>"},
        {"special-query", EncodeSet::special_query, " \"#'<>"},
        {"path", EncodeSet::path, " \"#<>?^`{}"},
        {"userinfo", EncodeSet::userinfo, " \"#/:;<=>?@[\\]^`{|}"},
        {"component", EncodeSet::component, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
        {"application/x-www-form-urlencoded", EncodeSet::form_urlencoded,
         " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int byte = 0; byte < 256; ++byte) {
            const bool printable = byte >= 0x20 && byte <= 0x7E;
            const bool expected =
                !printable || c.printable.find(static_cast<char>(byte)) != std::string_view::npos;
            EXPECT_EQ(tandrel::in_encode_set(static_cast<unsigned char>(byte), c.set), expected)
                << "byte 0x" << std::hex << byte;
        }
    }
}

TEST(PercentEncoding, Decode) {
    const struct {
        std::string_view input;
        std::string_view decoded;
    } cases[] = {
        {"%41", "A"},     {"%4a%4A", "JJ"},
        {"a%2Fb", "a/b"}, {"%", "%"},
        {"%4", "%4"},     {"%zz", "%zz"},
        {"%%41", "%A"},   {"%4%41", "%4A"},
        {"100%", "100%"}, {"%E2%80%A0", "\xE2\x80\xA0"},
        {"%FF", "\xFF"},  {{"%00", 3}, {"\0", 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tandrel::percent_decode(c.input), c.decoded) << quote(c.input);
    }
}

}  // namespace
