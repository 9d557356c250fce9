// The navigation guard: which requests of the web process are top-level
// documents, which of those go to a refusal address instead, and what the
// window does when the main frame's load fails.
#include "core/navigation_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../support/row_name.h"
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
struct TopLevelRow {
    std::string_view name;
    OutgoingRequest request;
    bool top_level;
};

const TopLevelRow TOP_LEVEL_ROWS[] = {
    {"destination document", {"https://a.example/", "document", "https://b.example/", ""}, true},
    {"destination iframe at the page's own address",
     {"https://a.example/", "iframe", "https://a.example/", ""},
     false},
    {"destination image",
     {"https://a.example/i.png", "image", "https://a.example/i.png", ""},
     false},
    {"destination empty (fetch)", {"https://a.example/", "empty", "https://a.example/", ""}, false},
    {"no destination, the page's address",
     {"http://a.example/", "", "http://a.example/", ""},
     true},
    {"no destination, another address", {"http://b.example/", "", "http://a.example/", ""}, false},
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

// Each row prints as its name in test names and failure messages, not as bytes.
void PrintTo(const TopLevelRow& row, std::ostream* out) { *out << row.name; }

class TopLevelDocument : public testing::TestWithParam<TopLevelRow> {};

TEST_P(TopLevelDocument, IsToldFromFramesAndSubresources) {
    EXPECT_EQ(is_top_level_document(GetParam().request), GetParam().top_level);
}

INSTANTIATE_TEST_SUITE_P(Rows, TopLevelDocument, testing::ValuesIn(TOP_LEVEL_ROWS),
                         test::row_name<TopLevelRow>);

// The start page that waits has its probe held back: only the probe, only
// from that page.
constexpr std::string_view PROBE = APP_START;
constexpr std::string_view WAITING = "tandrel://localhost/?waiting";

struct WaitingRow {
    std::string_view name;
    OutgoingRequest request;
    bool held;
};

const WaitingRow WAITING_ROWS[] = {
    {"the probe of the waiting start page", {PROBE, "empty", WAITING, ""}, true},
    {"the probe without a destination", {PROBE, "", WAITING, ""}, true},
    {"the probe of the start page at another local path",
     {PROBE, "empty", "tandrel://localhost/index.html?waiting", ""},
     true},
    {"the probe of the waiting start page at its web spelling, as the fetch filter sees it",
     {PROBE, "", "http://tandrel.localhost/?waiting", ""},
     true},
    {"the probe from another host under the local scheme's name",
     {PROBE, "", "http://tandrel.example/?waiting", ""},
     false},
    {"the probe of the start page that does not wait",
     {PROBE, "empty", "tandrel://localhost/", ""},
     false},
    {"another query", {PROBE, "empty", "tandrel://localhost/?waiting2", ""}, false},
    {"the mark as a fragment", {PROBE, "empty", "tandrel://localhost/#waiting", ""}, false},
    {"another address of the app", {"https://app.tandrel.com/other", "empty", WAITING, ""}, false},
    {"the start address from the app's own page",
     {PROBE, "empty", "https://app.tandrel.com/tandrel/app?waiting", ""},
     false},
    {"the hand-over itself", {PROBE, "document", WAITING, ""}, false},
    {"the waiting page's own document", {WAITING, "", WAITING, ""}, false},
};

void PrintTo(const WaitingRow& row, std::ostream* out) { *out << row.name; }

class WaitingProbe : public testing::TestWithParam<WaitingRow> {};

TEST_P(WaitingProbe, IsHeldOnlyFromTheWaitingStartPage) {
    EXPECT_EQ(is_waiting_probe(GetParam().request, start_address()), GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(Rows, WaitingProbe, testing::ValuesIn(WAITING_ROWS),
                         test::row_name<WaitingRow>);

// The hold: one probe held for each time it is armed, nothing held while it
// is not, and requests that are not the probe leave it as it is.
enum class Step : std::uint8_t { arm, disarm, probe, other };

struct HoldRow {
    std::string_view name;
    bool armed;               // at the start
    std::vector<Step> steps;  // in order
    std::vector<bool> held;   // for each probe and other request, in order
    bool armed_after;         // once every step is done
};

const HoldRow HOLD_ROWS[] = {
    {"not armed, the probe goes", false, {Step::probe}, {false}, false},
    {"armed, the first probe is held and the next goes",
     true,
     {Step::probe, Step::probe},
     {true, false},
     false},
    {"another request is not held and leaves it armed", true, {Step::other}, {false}, true},
    {"another request, then the probe is held",
     true,
     {Step::other, Step::probe},
     {false, true},
     false},
    {"armed again, the next probe is held too",
     true,
     {Step::probe, Step::arm, Step::probe},
     {true, true},
     false},
    {"armed later, the probe is held",
     false,
     {Step::probe, Step::arm, Step::probe},
     {false, true},
     false},
    {"disarmed before the probe, it goes", true, {Step::disarm, Step::probe}, {false}, false},
};

void PrintTo(const HoldRow& row, std::ostream* out) { *out << row.name; }

class HeldProbe : public testing::TestWithParam<HoldRow> {};

TEST_P(HeldProbe, IsHeldOnceForEachArming) {
    const HoldRow& row = GetParam();
    ProbeHold hold(row.armed);
    std::vector<bool> held;
    for (const Step step : row.steps) {
        switch (step) {
            case Step::arm:
                hold.arm();
                break;
            case Step::disarm:
                hold.disarm();
                break;
            case Step::probe:
                held.push_back(hold.holds({PROBE, "empty", WAITING, ""}, start_address()));
                break;
            case Step::other:
                held.push_back(hold.holds({"https://app.tandrel.com/other", "empty", WAITING, ""},
                                          start_address()));
                break;
        }
    }
    EXPECT_EQ(held, row.held);
    EXPECT_EQ(hold.armed(), row.armed_after);
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldProbe, testing::ValuesIn(HOLD_ROWS), test::row_name<HoldRow>);

struct RefusalRow {
    std::string_view name;
    std::string_view uri;
    bool refused;
};

const RefusalRow REFUSAL_ROWS[] = {
    {"the start address", "https://app.tandrel.com/tandrel/app", false},
    {"the start host on another port", "https://app.tandrel.com:8443/x", false},
    {"a payment checkout", "https://checkout.stripe.com/c/pay", false},
    {"a local page", "tandrel://localhost/index.html", false},
    {"a refused https address", "https://news.example.org/a?b#c", true},
    {"http of the start host", "http://app.tandrel.com/tandrel/app", true},
    {"mailto", "mailto:help@example.org", true},
    {"the local host from the web", "http://tandrel.localhost/index.html", true},
    {"the local host with a user name", "https://u@tandrel.localhost/index.template.html", true},
    {"the local host with a port", "http://tandrel.localhost:8080/", true},
    {"what does not parse", "https://exa mple.org/", true},
    {"a refusal address itself", "tandrel-refused:https%3A%2F%2Fapp.tandrel.com%2F", true},
};

void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.name; }

class TopLevelRefusal : public testing::TestWithParam<RefusalRow> {};

// Refused as the top-level document, with a destination or without one; a
// frame or a subresource goes as it is, unless it names the local host.
TEST_P(TopLevelRefusal, FollowsTheAllowList) {
    const AllowList allow_list(start_address());
    const RefusalRow& row = GetParam();
    for (const std::string_view destination : {"document", ""}) {
        const OutgoingRequest top{row.uri, destination, destination.empty() ? row.uri : "", ""};
        EXPECT_EQ(guard_request(top, allow_list),
                  row.refused ? std::optional(refusal_address(row.uri)) : std::nullopt)
            << "destination \"" << destination << "\"";
    }
    // A frame of a web address of the local host is sent nowhere; any other
    // frame goes as it is.
    const bool local_host = row.uri.find("tandrel.localhost") != std::string_view::npos;
    const OutgoingRequest framed{row.uri, "iframe", "https://app.tandrel.com/tandrel/app", ""};
    EXPECT_EQ(guard_request(framed, allow_list),
              local_host ? std::optional<std::string>(REFUSAL_PREFIX) : std::nullopt)
        << "in a frame";
    const OutgoingRequest fetched{row.uri, "", "https://app.tandrel.com/tandrel/app", ""};
    EXPECT_EQ(guard_request(fetched, allow_list),
              local_host ? std::optional<std::string>(REFUSAL_PREFIX) : std::nullopt)
        << "a subresource";
}

INSTANTIATE_TEST_SUITE_P(Rows, TopLevelRefusal, testing::ValuesIn(REFUSAL_ROWS),
                         test::row_name<RefusalRow>);

// A main-frame navigation through redirects: every hop is decided, and the
// first refused one is not sent.
struct Hop {
    std::string_view uri;
    std::string_view page_uri;
    std::string_view redirected_from;
    bool refused;
};

struct ChainRow {
    std::string_view name;
    std::vector<Hop> hops;
};

const ChainRow CHAIN_ROWS[] = {
    {"allowed, then allowed",
     {{"https://app.tandrel.com/a", "https://app.tandrel.com/a", "", false},
      {"https://checkout.paystack.com/b", "https://app.tandrel.com/a", "https://app.tandrel.com/a",
       false}}},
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

void PrintTo(const ChainRow& row, std::ostream* out) { *out << row.name; }

class RedirectChain : public testing::TestWithParam<ChainRow> {};

TEST_P(RedirectChain, HasEveryHopDecided) {
    const AllowList allow_list(start_address());
    for (const Hop& hop : GetParam().hops) {
        const OutgoingRequest request{hop.uri, "", hop.page_uri, hop.redirected_from};
        EXPECT_EQ(guard_request(request, allow_list).has_value(), hop.refused) << hop.uri;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RedirectChain, testing::ValuesIn(CHAIN_ROWS),
                         test::row_name<ChainRow>);

// Requests of the start page that are not its document: its probe, and
// each hop of a redirect the probe meets. A hop to a refused address is
// answered empty, so the probe completes without a request; the app's own
// pages' requests go as they are.
struct ProbeRow {
    std::string_view name;
    OutgoingRequest request;
    std::optional<std::string_view> instead;
};

constexpr std::string_view START_PAGE = "tandrel://localhost/";
constexpr std::string_view START = "https://app.tandrel.com/tandrel/app";

const ProbeRow PROBE_ROWS[] = {
    {"the probe", {START, "empty", START_PAGE, ""}, std::nullopt},
    {"the waiting page's probe",
     {START, "empty", "tandrel://localhost/?waiting", ""},
     std::nullopt},
    {"redirected to a refused host",
     {"https://news.example.org/signin", "empty", START_PAGE, START},
     EMPTY_ANSWER},
    {"redirected to a refused host, without a destination",
     {"http://news.example.org/signin", "", START_PAGE, START},
     EMPTY_ANSWER},
    {"redirected to mailto", {"mailto:a@example.org", "empty", START_PAGE, START}, EMPTY_ANSWER},
    {"redirected to what does not parse",
     {"https://exa mple.org/", "empty", START_PAGE, START},
     EMPTY_ANSWER},
    {"redirected to a checkout",
     {"https://checkout.stripe.com/c", "empty", START_PAGE, START},
     std::nullopt},
    {"redirected within the app",
     {"https://app.tandrel.com/in", "empty", START_PAGE, START},
     std::nullopt},
    {"an app page's request redirected to a refused host",
     {"https://news.example.org/x", "empty", START, START},
     std::nullopt},
    {"an app page's frame redirected to a refused host",
     {"https://news.example.org/x", "iframe", START, "https://app.tandrel.com/frame"},
     std::nullopt},
};

void PrintTo(const ProbeRow& row, std::ostream* out) { *out << row.name; }

class ProbeRedirect : public testing::TestWithParam<ProbeRow> {};

TEST_P(ProbeRedirect, IsAnsweredEmptyWhenRefused) {
    const AllowList allow_list(start_address());
    const ProbeRow& row = GetParam();
    const std::optional<std::string> instead = guard_request(row.request, allow_list);
    EXPECT_EQ(instead, row.instead ? std::optional<std::string>(*row.instead) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProbeRedirect, testing::ValuesIn(PROBE_ROWS),
                         test::row_name<ProbeRow>);

struct FailedLoadRow {
    std::string name;
    std::optional<std::string> failing_uri;
    Action action;
    std::optional<std::string> address;
};

std::vector<FailedLoadRow> failed_load_rows() {
    const std::string refused = refusal_address("https://news.example.org/a?b#c");
    const std::string refused_local = refusal_address("https://u@tandrel.localhost:81/x?y#z");
    const std::string refused_garbage = refusal_address("https://exa mple.org/");
    const std::string refused_mailto = refusal_address("mailto:a@example.org");
    return {
        {"a refusal", refused, Action::hand_over, "https://news.example.org/a?b#c"},
        {"a refused mailto", refused_mailto, Action::hand_over, "mailto:a@example.org"},
        {"a refused local address", refused_local, Action::local_page, "tandrel://localhost/x?y#z"},
        {"a refusal of what does not parse", refused_garbage, Action::show_nothing, std::nullopt},
        {"an empty refusal", "tandrel-refused:", Action::show_nothing, std::nullopt},
        {"no address", std::nullopt, Action::show_nothing, std::nullopt},
        {"an address that failed", "https://app.tandrel.com/tandrel/app", Action::decide,
         "https://app.tandrel.com/tandrel/app"},
        {"a mailto that failed", "mailto:a@example.org", Action::decide, "mailto:a@example.org"},
        {"a local address that failed", "http://tandrel.localhost/i", Action::local_page,
         "tandrel://localhost/i"},
        {"a local page that failed", "tandrel://localhost/i", Action::decide,
         "tandrel://localhost/i"},
        {"what does not parse", "not an address", Action::engine_error_page, std::nullopt},
        {"a spelling that is not a refusal", "tandrel-refused:a b", Action::decide,
         "tandrel-refused:a b"},
    };
}

void PrintTo(const FailedLoadRow& row, std::ostream* out) { *out << row.name; }

class FailedLoadAction : public testing::TestWithParam<FailedLoadRow> {};

// Refusals are handed over, local addresses shown from the program.
TEST_P(FailedLoadAction, IsDecidedFromTheFailingAddress) {
    const FailedLoadRow& row = GetParam();
    const FailedLoad failed = after_failed_load(
        row.failing_uri ? std::optional<std::string_view>(*row.failing_uri) : std::nullopt);
    EXPECT_EQ(failed.action, row.action);
    EXPECT_EQ(failed.address ? std::optional(failed.address->href()) : std::nullopt, row.address);
}

INSTANTIATE_TEST_SUITE_P(Rows, FailedLoadAction, testing::ValuesIn(failed_load_rows()),
                         test::row_name<FailedLoadRow>);

}  // namespace
}  // namespace tandrel
