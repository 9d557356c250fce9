// Web addresses of the local host and the canonical local pages they name.
#include "core/local_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/allow_list.h"
#include "core/brand.h"

namespace tandrel {
namespace {

std::optional<std::string> canonical_of(std::string_view address) {
    auto url = parse_url(address);
    EXPECT_TRUE(url) << address;
    if (!url) return std::nullopt;
    const std::optional<Url> local = canonical_local_page(*url);
    return local ? std::optional<std::string>(local->href()) : std::nullopt;
}

TEST(CanonicalLocalPage, EveryWebSpellingOfTheLocalHostNamesItsPage) {
    struct Row {
        std::string_view name;
        std::string_view address;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"root", "http://tandrel.localhost/", "tandrel://localhost/"},
        {"no path", "http://tandrel.localhost", "tandrel://localhost/"},
        {"page", "http://tandrel.localhost/index.html", "tandrel://localhost/index.html"},
        {"query and fragment kept", "http://tandrel.localhost/a?b=c#d",
         "tandrel://localhost/a?b=c#d"},
        {"empty query and fragment kept", "http://tandrel.localhost/a?#",
         "tandrel://localhost/a?#"},
        {"https", "https://tandrel.localhost/index.template.html",
         "tandrel://localhost/index.template.html"},
        {"user name", "https://u@tandrel.localhost/index.template.html",
         "tandrel://localhost/index.template.html"},
        {"user name and password", "http://u:p@tandrel.localhost/x?y", "tandrel://localhost/x?y"},
        {"empty user information", "http://:@tandrel.localhost/x", "tandrel://localhost/x"},
        {"port", "http://tandrel.localhost:8080/x", "tandrel://localhost/x"},
        {"https port", "https://tandrel.localhost:443/x#f", "tandrel://localhost/x#f"},
        {"everything", "https://a:b@tandrel.localhost:1/p/q?r#s", "tandrel://localhost/p/q?r#s"},
        {"upper case", "HTTP://TANDREL.LOCALHOST/Index.HTML", "tandrel://localhost/Index.HTML"},
        {"percent-encoded host", "http://tandrel%2Elocalhost/x", "tandrel://localhost/x"},
        {"dot segments resolved", "http://tandrel.localhost/a/../b/./c", "tandrel://localhost/b/c"},
        {"escapes kept", "http://tandrel.localhost/a%20b%2F?%41",
         "tandrel://localhost/a%20b%2F?%41"},
        {"trailing dot is another host", "http://tandrel.localhost./", std::nullopt},
        {"a subdomain", "http://x.tandrel.localhost/", std::nullopt},
        {"the host continued", "http://tandrel.localhost.example/", std::nullopt},
        {"the host as a user name", "http://tandrel.localhost@example.org/", std::nullopt},
        {"another scheme", "ftp://tandrel.localhost/", std::nullopt},
        {"ws", "ws://tandrel.localhost/", std::nullopt},
        {"non-special scheme", "x://tandrel.localhost/", std::nullopt},
        {"already canonical", "tandrel://localhost/", std::nullopt},
        {"the hosted app", "https://app.tandrel.com/tandrel/app", std::nullopt},
        {"plain localhost", "http://localhost/", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(canonical_of(row.address), row.expected) << row.name << ": " << row.address;
    }
}

// The local host under every scheme: its web spellings show the local page
// (and the allow-list admits them), the local scheme is the local page
// itself (both a page of the local origin), and under any other scheme it
// opens nothing: refused by the allow-list and dropped, never a file, a path
// or a server.
TEST(LocalHostByScheme, OnlyTheWebSpellingsNameAPage) {
    enum class Use { local_page, local_scheme, dropped, not_local };
    struct Row {
        std::string_view name;
        std::string_view address;
        Use use;
    };
    const Row rows[] = {
        {"http", "http://tandrel.localhost/x", Use::local_page},
        {"https with a port and user", "https://u:p@tandrel.localhost:8443/x", Use::local_page},
        {"the local scheme", "tandrel://localhost/x", Use::local_scheme},
        {"file", "file://tandrel.localhost/etc/os-release", Use::dropped},
        {"file in upper case", "FILE://TANDREL.LOCALHOST/etc/os-release", Use::dropped},
        {"file with a percent-encoded host", "file://tandrel%2Elocalhost/etc/os-release",
         Use::dropped},
        {"ftp", "ftp://tandrel.localhost/etc/os-release", Use::dropped},
        {"ftp with a port", "ftp://u@tandrel.localhost:21/x", Use::dropped},
        {"ws", "ws://tandrel.localhost/", Use::dropped},
        {"wss", "wss://tandrel.localhost:8443/", Use::dropped},
        {"a non-special scheme", "foo://tandrel.localhost/x", Use::dropped},
        {"file of no host", "file:///etc/os-release", Use::not_local},
        {"file of localhost", "file://localhost/etc/os-release", Use::not_local},
        {"file of a subdomain", "file://x.tandrel.localhost/etc", Use::not_local},
        {"file of the host with a trailing dot", "file://tandrel.localhost./etc", Use::not_local},
        {"the host as a user name", "ftp://tandrel.localhost@example.org/", Use::not_local},
    };
    auto start = parse_url(APP_START);
    ASSERT_TRUE(start);
    const AllowList allow_list(*start);
    for (const Row& row : rows) {
        auto url = parse_url(row.address);
        ASSERT_TRUE(url) << row.name;
        const bool page = canonical_local_page(*url).has_value();
        const bool dropped = is_dropped_local_address(*url);
        const bool allowed = allow_list.allows(*url);
        EXPECT_EQ(is_local_origin_page(*url),
                  row.use == Use::local_page || row.use == Use::local_scheme)
            << row.name;
        switch (row.use) {
            case Use::local_page:
                EXPECT_TRUE(page && !dropped && allowed) << row.name;
                break;
            case Use::local_scheme:
                EXPECT_TRUE(!page && !dropped && allowed) << row.name;
                break;
            case Use::dropped:
                EXPECT_TRUE(!page && dropped && !allowed) << row.name;
                break;
            case Use::not_local:
                EXPECT_TRUE(!page && !dropped && !allowed) << row.name;
                break;
        }
    }
}

TEST(WebLocalPage, SpellsACanonicalPageUnderTheLocalHost) {
    struct Row {
        std::string_view name;
        std::string_view canonical;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"root", "tandrel://localhost/", "http://tandrel.localhost/"},
        {"page, query, fragment", "tandrel://localhost/a/b?c#d",
         "http://tandrel.localhost/a/b?c#d"},
        {"not the local scheme", "https://app.tandrel.com/x", std::nullopt},
        {"opaque path", "tandrel:x", std::nullopt},
    };
    for (const Row& row : rows) {
        auto canonical = parse_url(row.canonical);
        ASSERT_TRUE(canonical) << row.name;
        const std::optional<Url> web = web_local_page(*canonical);
        EXPECT_EQ(web ? std::optional<std::string>(web->href()) : std::nullopt, row.expected)
            << row.name;
        // Both ways round: the web spelling names the page it came from.
        if (web) {
            EXPECT_EQ(canonical_local_page(*web), *canonical) << row.name;
        }
    }
}

}  // namespace
}  // namespace tandrel
