// How the window comes back: the address held across the start page, the
// waiting start page's address, and the budgets that stop a loop (whose own
// table is restart_budget_test.cpp).
#include "core/recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
