// How the window comes back: the budget that stops a loop, the address held
// across the start page, and the waiting start page's address.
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
using Clock = RestartBudget::Clock;

Url url(std::string_view text) {
    auto parsed = parse_url(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

// Each row: the moments (seconds from an origin) and whether each is let
// through.
TEST(RestartBudget, LetsThroughFewerThanThreeWithinAMinute) {
    struct Row {
        std::string_view name;
        std::vector<int> seconds;
        std::vector<bool> let_through;
    };
    const Row rows[] = {
        {"one", {0}, {true}},
        {"three at once", {0, 0, 0}, {true, true, false}},
        {"three within the minute", {0, 30, 59}, {true, true, false}},
        {"the first a minute old by the third", {0, 30, 60}, {true, true, true}},
        {"a loop goes on being stopped", {0, 1, 2, 3, 4}, {true, true, false, false, false}},
        {"a quiet minute lets one through again", {0, 1, 2, 62}, {true, true, false, true}},
        {"after that quiet minute, a third within the next again stops",
         {0, 1, 2, 62, 63, 64},
         {true, true, false, true, true, false}},
        {"spread out, never stopped", {0, 40, 80, 120, 160}, {true, true, true, true, true}},
    };
    for (const Row& row : rows) {
        RestartBudget budget;
        const Clock::time_point origin{};
        for (std::size_t i = 0; i < row.seconds.size(); ++i) {
            EXPECT_EQ(budget.spend(origin + std::chrono::seconds(row.seconds[i])),
                      row.let_through[i])
                << row.name << ", at " << row.seconds[i] << " s";
        }
    }
}

TEST(Recovery, WaitingStartPageCarriesTheMarkInPlaceOfAnyFragment) {
    EXPECT_EQ(waiting_start_page(url("tandrel://localhost/")).href(),
              "tandrel://localhost/#waiting");
    EXPECT_EQ(waiting_start_page(url("http://tandrel.localhost/index.html?a#b")).href(),
              "http://tandrel.localhost/index.html?a#waiting");
}

TEST(Recovery, ProcessEndsComeBackThroughTheStartPageUntilTheyLoop) {
    Recovery recovery;
    const Clock::time_point origin{};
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
    const Clock::time_point origin{};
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
    const Clock::time_point origin{};
    recovery.load_failed(url("https://app.tandrel.com/first"), origin);
    recovery.load_failed(url("https://app.tandrel.com/second"), origin + 1s);
    EXPECT_EQ(recovery.hand_over()->href(), "https://app.tandrel.com/second");
}

// The app answered the probe but the address returned to failed again: the
// next hand-over goes to the start address, not round the same failure.
TEST(Recovery, AnAddressThatFailsAgainOnItsReturnIsLetGo) {
    Recovery recovery;
    const Clock::time_point origin{};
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
    const Clock::time_point origin{};
    const Url failed = url("https://app.tandrel.com/tandrel/app");
    EXPECT_EQ(recovery.load_failed(failed, origin), Comeback::start_page);
    EXPECT_EQ(recovery.load_failed(failed, origin + 1s), Comeback::start_page);
    EXPECT_EQ(recovery.load_failed(failed, origin + 2s), Comeback::waiting_start_page);
    // The address is still held for when the user goes on.
    EXPECT_TRUE(recovery.held());
}

}  // namespace
}  // namespace tandrel
