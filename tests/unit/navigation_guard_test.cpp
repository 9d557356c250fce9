// The navigation guard: which requests of the web process are top-level
// documents, which of those go to a refusal address instead, and what the
// window does when the main frame's load fails.
#include "core/navigation_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/brand.h"

namespace tandrel {
namespace {

using Action = FailedLoad::Action;

Url start_address() {
    auto start = parse_url(APP_START);
    EXPECT_TRUE(start);
    return *start;
}

TEST(RefusalAddress, CarriesAnyTextAndReadsBackAsItself) {
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
    const std::string_view texts[] = {
        "",
        "https://news.example.org/a?b=c#d",
        "mailto:Help@Example.org?subject=Order%2042",
        "https://u:p@x.example/%zz?%%#%41",
        "tandrel-refused:https%3A%2F%2Fx",
        every_byte,
    };
    for (const std::string_view text : texts) {
        const std::string marker = refusal_address(text);
        EXPECT_EQ(refused_address(marker), std::string(text)) << marker;
        // A URL that our parser, and so a browser's, keeps byte for byte.
        auto parsed = parse_url(marker);
        ASSERT_TRUE(parsed) << marker;
        EXPECT_EQ(parsed->href(), marker);
        EXPECT_EQ(parsed->scheme(), REFUSAL_SCHEME);
    }
}

TEST(RefusalAddress, OnlyWhatTheGuardWritesIsOne) {
    const std::string_view others[] = {
        "https://news.example.org/", "tandrel-refused",       "TANDREL-REFUSED:abc",
        "tandrel-refused:a%2",       "tandrel-refused:a%zz",  "tandrel-refused:a/b",
        "tandrel-refused:a b",       "x-tandrel-refused:abc",
    };
    for (const std::string_view text : others) {
        EXPECT_EQ(refused_address(text), std::nullopt) << text;
    }
}

// Requests as the web process sees them, one navigation at a time: its first
// request and then each redirect, with the page's address as it is at that
// moment.
TEST(NavigationGuard, TellsTheTopLevelDocumentFromFramesAndSubresources) {
    struct Row {
        std::string_view name;
        OutgoingRequest request;
        bool top_level;
    };
    const Row rows[] = {
        {"destination document",
         {"https://a.example/", "document", "https://b.example/", ""},
         true},
        {"destination iframe at the page's own address",
         {"https://a.example/", "iframe", "https://a.example/", ""},
         false},
        {"destination image",
         {"https://a.example/i.png", "image", "https://a.example/i.png", ""},
         false},
        {"destination empty (fetch)",
         {"https://a.example/", "empty", "https://a.example/", ""},
         false},
        {"no destination, the page's address",
         {"http://a.example/", "", "http://a.example/", ""},
         true},
        {"no destination, another address",
         {"http://b.example/", "", "http://a.example/", ""},
         false},
        {"no destination, redirected from the page's address",
         {"http://c.example/", "", "http://a.example/", "http://a.example/"},
         true},
        {"no destination, redirected from a frame's address",
         {"http://c.example/", "", "http://a.example/", "http://f.example/"},
         false},
        {"no destination, no page address yet", {"http://a.example/", "", "", ""}, true},
        {"no destination, the page's address with its fragment",
         {"http://a.example/p", "", "http://a.example/p#top", ""},
         true},
        {"no destination, redirected from the page's address with its fragment",
         {"http://c.example/", "", "http://a.example/#top", "http://a.example/"},
         true},
        {"no destination, another address with the page's fragment",
         {"http://b.example/", "", "http://a.example/#top", ""},
         false},
        {"a redirect keeps its destination",
         {"https://c.example/", "iframe", "https://a.example/", "https://a.example/"},
         false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(is_top_level_document(row.request), row.top_level) << row.name;
    }
}

// The start page that waits has its probe held back: only the probe, only
// from that page.
TEST(NavigationGuard, TellsTheWaitingStartPagesProbe) {
    const Url start = start_address();
    const std::string probe = start.href();
    const std::string another = probe + "x";
    const std::string waiting = "tandrel://localhost/#waiting";
    struct Row {
        std::string_view name;
        OutgoingRequest request;
        bool held;
    };
    const Row rows[] = {
        {"the probe of the waiting start page", {probe, "empty", waiting, ""}, true},
        {"the probe without a destination", {probe, "", waiting, ""}, true},
        {"the probe of the start page at another local path",
         {probe, "empty", "tandrel://localhost/index.html#waiting", ""},
         true},
        {"the probe of the start page that does not wait",
         {probe, "empty", "tandrel://localhost/", ""},
         false},
        {"another fragment", {probe, "empty", "tandrel://localhost/#waiting2", ""}, false},
        {"another address", {another, "empty", waiting, ""}, false},
        {"the start address from the app's own page",
         {probe, "empty", "https://app.tandrel.com/tandrel/app#waiting", ""},
         false},
        {"the hand-over itself", {probe, "document", waiting, ""}, false},
        {"the waiting page's own document", {"tandrel://localhost/", "", waiting, ""}, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(is_waiting_probe(row.request, start), row.held) << row.name;
    }
}

TEST(NavigationGuard, RefusesTopLevelDocumentsTheAllowListRefuses) {
    const AllowList allow_list(start_address());
    struct Row {
        std::string_view name;
        std::string_view uri;
        bool refused;
    };
    const Row rows[] = {
        {"the start address", "https://app.tandrel.com/tandrel/app", false},
        {"the start host on another port", "https://app.tandrel.com:8443/x", false},
        {"a payment checkout", "https://checkout.stripe.com/c/pay", false},
        {"a local page", "tandrel://localhost/index.html", false},
        {"a refused https address", "https://news.example.org/a?b#c", true},
        {"http of the start host", "http://app.tandrel.com/tandrel/app", true},
        {"mailto", "mailto:help@example.org", true},
        {"the local host from the web", "http://tandrel.localhost/index.html", true},
        {"the local host with a user name", "https://u@tandrel.localhost/index.template.html",
         true},
        {"the local host with a port", "http://tandrel.localhost:8080/", true},
        {"what does not parse", "https://exa mple.org/", true},
        {"a refusal address itself", "tandrel-refused:https%3A%2F%2Fapp.tandrel.com%2F", true},
    };
    for (const Row& row : rows) {
        for (const std::string_view destination : {"document", ""}) {
            const OutgoingRequest top{row.uri, destination, destination.empty() ? row.uri : "", ""};
            const std::optional<std::string> instead = guard_request(top, allow_list);
            EXPECT_EQ(instead, row.refused ? std::optional(refusal_address(row.uri)) : std::nullopt)
                << row.name << " (destination \"" << destination << "\")";
            // A frame or a subresource goes as it is, whatever it names.
            const OutgoingRequest framed{row.uri, "iframe", row.uri, ""};
            EXPECT_EQ(guard_request(framed, allow_list), std::nullopt) << row.name << " in a frame";
        }
    }
}

// A main-frame navigation through redirects: every hop is decided, and the
// first refused one is not sent.
TEST(NavigationGuard, DecidesEveryHopOfARedirectChain) {
    const AllowList allow_list(start_address());
    struct Hop {
        std::string_view uri;
        std::string_view page_uri;
        std::string_view redirected_from;
        bool refused;
    };
    struct Row {
        std::string_view name;
        std::vector<Hop> hops;
    };
    const Row rows[] = {
        {"allowed, then allowed",
         {{"https://app.tandrel.com/a", "https://app.tandrel.com/a", "", false},
          {"https://checkout.paystack.com/b", "https://app.tandrel.com/a",
           "https://app.tandrel.com/a", false}}},
        {"allowed, then refused",
         {{"https://app.tandrel.com/leave", "https://app.tandrel.com/leave", "", false},
          {"http://news.example.org/x", "https://app.tandrel.com/leave",
           "https://app.tandrel.com/leave", true}}},
        {"two allowed hops, then refused, the page's address following the hops",
         {{"https://checkout.paystack.com/hop", "https://checkout.paystack.com/hop", "", false},
          {"https://www.paypal.com/hop2", "https://checkout.paystack.com/hop",
           "https://checkout.paystack.com/hop", false},
          {"http://paypal.com/final", "https://www.paypal.com/hop2", "https://www.paypal.com/hop2",
           true}}},
        {"allowed, then the local host from the web",
         {{"https://app.tandrel.com/l", "https://app.tandrel.com/l", "", false},
          {"http://tandrel.localhost:9/", "https://app.tandrel.com/l", "https://app.tandrel.com/l",
           true}}},
    };
    for (const Row& row : rows) {
        for (const Hop& hop : row.hops) {
            const OutgoingRequest request{hop.uri, "", hop.page_uri, hop.redirected_from};
            EXPECT_EQ(guard_request(request, allow_list).has_value(), hop.refused)
                << row.name << ": " << hop.uri;
        }
    }
}

TEST(FailedLoad, RefusalsAreHandedOverAndLocalAddressesShownFromTheProgram) {
    struct Row {
        std::string_view name;
        std::optional<std::string_view> failing_uri;
        Action action;
        std::optional<std::string> address;
    };
    const std::string refused = refusal_address("https://news.example.org/a?b#c");
    const std::string refused_local = refusal_address("https://u@tandrel.localhost:81/x?y#z");
    const std::string refused_garbage = refusal_address("https://exa mple.org/");
    const std::string refused_mailto = refusal_address("mailto:a@example.org");
    const Row rows[] = {
        {"a refusal", refused, Action::refused, "https://news.example.org/a?b#c"},
        {"a refused mailto", refused_mailto, Action::refused, "mailto:a@example.org"},
        {"a refused local address", refused_local, Action::local_page, "tandrel://localhost/x?y#z"},
        {"a refusal of what does not parse", refused_garbage, Action::drop, std::nullopt},
        {"an empty refusal", "tandrel-refused:", Action::drop, std::nullopt},
        {"no address", std::nullopt, Action::drop, std::nullopt},
        {"an address that failed", "https://app.tandrel.com/tandrel/app", Action::failed,
         "https://app.tandrel.com/tandrel/app"},
        {"a mailto that failed", "mailto:a@example.org", Action::failed, "mailto:a@example.org"},
        {"a local address that failed", "http://tandrel.localhost/i", Action::local_page,
         "tandrel://localhost/i"},
        {"a local page that failed", "tandrel://localhost/i", Action::failed,
         "tandrel://localhost/i"},
        {"what does not parse", "not an address", Action::engine, std::nullopt},
        {"a spelling that is not a refusal", "tandrel-refused:a b", Action::failed,
         "tandrel-refused:a b"},
    };
    for (const Row& row : rows) {
        const FailedLoad failed = after_failed_load(row.failing_uri);
        EXPECT_EQ(failed.action, row.action) << row.name;
        EXPECT_EQ(failed.address ? std::optional(failed.address->href()) : std::nullopt,
                  row.address)
            << row.name;
    }
}

}  // namespace
}  // namespace tandrel
