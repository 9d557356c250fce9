// How the window comes back: the address held across the start page, the
// waiting start page's address, and the budgets that stop a loop (whose own
// table is restart_budget_test.cpp).
#include "core/recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "../support/row_name.h"

namespace tandrel {
namespace {

using namespace std::chrono_literals;

Url url(std::string_view text) {
    auto parsed = parse_url(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

// The mark is a query, so that the start page loads anew from the start
// page itself; the page's own query and fragment go.
TEST(Recovery, WaitingStartPageCarriesTheMarkInPlaceOfAnyQuery) {
    EXPECT_EQ(waiting_start_page(url("tandrel://localhost/")).href(),
              "tandrel://localhost/?waiting");
    EXPECT_EQ(waiting_start_page(url("http://tandrel.localhost/index.html?a#b")).href(),
              "http://tandrel.localhost/index.html?waiting");
    EXPECT_EQ(waiting_start_page(url("tandrel://localhost/a%3Fb?c?d")).href(),
              "tandrel://localhost/a%3Fb?waiting");
}

TEST(Recovery, ProcessEndsComeBackThroughTheStartPageUntilTheyLoop) {
    Recovery recovery;
    const std::chrono::milliseconds origin{0};
    EXPECT_EQ(recovery.process_ended(origin), Comeback::start_page);
    EXPECT_EQ(recovery.process_ended(origin + 5s), Comeback::start_page);
    EXPECT_EQ(recovery.process_ended(origin + 10s), Comeback::waiting_start_page);
    // Process ends hold no address: the start page goes to the start address.
    EXPECT_EQ(recovery.hand_over(), std::nullopt);
    // They count apart from failed loads.
    EXPECT_EQ(recovery.load_failed(url("https://app.tandrel.com/a"), origin + 11s),
              Comeback::start_page);
}

TEST(Recovery, AFailedAddressIsReturnedToOnceWhole) {
    Recovery recovery;
    const std::chrono::milliseconds origin{0};
    const Url failed = url("https://app.tandrel.com/tandrel/app/list?sort=new&page=2#item-7");
    EXPECT_EQ(recovery.load_failed(failed, origin), Comeback::start_page);
    recovery.committed();  // the start page
    const std::optional<Url> back = recovery.hand_over();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->href(), failed.href());
    EXPECT_EQ(recovery.hand_over(), std::nullopt) << "given once";
}

TEST(Recovery, TheLatestFailureIsTheOneReturnedTo) {
    Recovery recovery;
    const std::chrono::milliseconds origin{0};
    recovery.load_failed(url("https://app.tandrel.com/first"), origin);
    recovery.load_failed(url("https://app.tandrel.com/second"), origin + 1s);
    EXPECT_EQ(recovery.hand_over()->href(), "https://app.tandrel.com/second");
}

// The app answered the probe but the address returned to failed again: the
// next hand-over goes to the start address, not round the same failure.
TEST(Recovery, AnAddressThatFailsAgainOnItsReturnIsLetGo) {
    Recovery recovery;
    const std::chrono::milliseconds origin{0};
    const Url failed = url("https://checkout.stripe.com/c/pay");
    recovery.load_failed(failed, origin);
    ASSERT_TRUE(recovery.hand_over());
    EXPECT_EQ(recovery.load_failed(failed, origin + 1s), Comeback::start_page);
    EXPECT_EQ(recovery.hand_over(), std::nullopt);
    // Once it has loaded, a later failure of the same address is held again.
    recovery.load_failed(failed, origin + 100s);
    ASSERT_TRUE(recovery.hand_over());
    recovery.committed();
    recovery.load_failed(failed, origin + 200s);
    EXPECT_EQ(recovery.hand_over()->href(), failed.href());
}

// After a return, a failure of another address (the returned-to page went
// on and that failed) is held like any first failure: only the address
// returned to is let go.
TEST(Recovery, AnotherAddressFailingAfterAReturnIsHeld) {
    Recovery recovery;
    const std::chrono::milliseconds origin{0};
    recovery.load_failed(url("https://app.tandrel.com/first"), origin);
    ASSERT_TRUE(recovery.hand_over());
    recovery.load_failed(url("https://app.tandrel.com/second"), origin + 1s);
    const std::optional<Url> back = recovery.hand_over();
    ASSERT_TRUE(back) << "a failure of another address after a return was let go";
    EXPECT_EQ(back->href(), "https://app.tandrel.com/second");
}

// Which navigation of the start page is turned to the held address, and to
// what: only a web address, only while a page of the local origin shows (in
// the spelling of either shell), only while an address is held, and once.
struct InsteadRow {
    std::string_view name;
    std::optional<std::string_view> failed;  // the address held, if any
    std::string_view target;
    std::string_view shown;
    std::optional<std::string_view> instead;
};

const InsteadRow INSTEAD_ROWS[] = {
    {"the start page's hand-over, loaded at the local scheme", "https://app.tandrel.com/a?b#c",
     "https://app.tandrel.com/tandrel/app", "tandrel://localhost/",
     "https://app.tandrel.com/a?b#c"},
    {"the start page's hand-over, at the local host's web spelling", "https://app.tandrel.com/a",
     "https://app.tandrel.com/tandrel/app", "http://tandrel.localhost/?waiting",
     "https://app.tandrel.com/a"},
    {"nothing held", std::nullopt, "https://app.tandrel.com/tandrel/app", "tandrel://localhost/",
     std::nullopt},
    {"a navigation of the app's own page", "https://app.tandrel.com/a",
     "https://app.tandrel.com/tandrel/app", "https://app.tandrel.com/tandrel/app", std::nullopt},
    {"a page of another host of the local name", "https://app.tandrel.com/a",
     "https://app.tandrel.com/tandrel/app", "http://tandrel.example/", std::nullopt},
    {"a navigation to another local page", "https://app.tandrel.com/a",
     "tandrel://localhost/index.template.html", "tandrel://localhost/", std::nullopt},
    {"a navigation to a mail address", "https://app.tandrel.com/a", "mailto:a@example.com",
     "tandrel://localhost/", std::nullopt},
};

class InsteadOf : public testing::TestWithParam<InsteadRow> {};

TEST_P(InsteadOf, TurnsTheStartPagesHandOverOnce) {
    const InsteadRow& row = GetParam();
    Recovery recovery;
    if (row.failed) recovery.load_failed(url(*row.failed), std::chrono::milliseconds{0});
    const std::optional<Url> instead = recovery.instead_of(url(row.target), url(row.shown));
    EXPECT_EQ(instead ? std::optional<std::string>(instead->href()) : std::nullopt,
              row.instead ? std::optional<std::string>(*row.instead) : std::nullopt);
    // Given once; an address not given stays held.
    EXPECT_EQ(recovery.held().has_value(), row.failed && !row.instead);
    EXPECT_EQ(recovery.instead_of(url(row.target), url(row.shown)), std::nullopt);
}

void PrintTo(const InsteadRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Recovery, InsteadOf, testing::ValuesIn(INSTEAD_ROWS),
                         test::row_name<InsteadRow>);

TEST(Recovery, SaysHowOftenTheProcessEndedBeforeTheStartPageWaits) {
    EXPECT_EQ(restart_loop_message(),
              "3 times within 60 seconds: the start page waits for \"Try again\"");
}

TEST(Recovery, FailuresInALoopLeaveTheStartPageWaiting) {
    Recovery recovery;
    const std::chrono::milliseconds origin{0};
    const Url failed = url("https://app.tandrel.com/tandrel/app");
    EXPECT_EQ(recovery.load_failed(failed, origin), Comeback::start_page);
    EXPECT_EQ(recovery.load_failed(failed, origin + 1s), Comeback::start_page);
    EXPECT_EQ(recovery.load_failed(failed, origin + 2s), Comeback::waiting_start_page);
    // The address is still held for when the user goes on.
    EXPECT_TRUE(recovery.held());
}

}  // namespace
}  // namespace tandrel
