// The restart budget of a web view whose engine process ends: sequences of
// failure times and whether each one may restart the web view.
#include "core/restart_budget.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tandrel {
namespace {

using std::chrono::milliseconds;

TEST(RestartBudget, TheThirdFailureWithinAMinuteStopsRestarts) {
    struct Row {
        std::string_view name;
        std::vector<long long> failures_ms;
        std::vector<bool> restarts;
    };
    const Row rows[] = {
        {"one failure", {0}, {true}},
        {"two in a second", {0, 1'000}, {true, true}},
        {"three in a row", {0, 10, 20}, {true, true, false}},
        {"three at the same moment", {5, 5, 5}, {true, true, false}},
        {"the third just inside the minute", {0, 30'000, 59'999}, {true, true, false}},
        {"the third a minute after the first", {0, 30'000, 60'000}, {true, true, true}},
        {"spread out: never three in a minute",
         {0, 40'000, 80'000, 120'000, 160'000},
         {true, true, true, true, true}},
        {"failures keep coming: none with two others in the minute before restarts",
         {0, 10, 20, 30'000, 59'000, 118'999},
         {true, true, false, false, false, true}},
        {"a quiet minute after a loop restores the budget",
         {0, 10, 20, 80'021, 80'022},
         {true, true, false, true, true}},
        {"a quiet minute, then a loop again",
         {0, 10, 20, 200'000, 200'001, 200'002},
         {true, true, false, true, true, false}},
        {"a clock reading that goes backwards counts as the latest",
         {50'000, 49'000, 1'000},
         {true, true, false}},
        {"a reading that goes backwards stays as recent as the latest for a minute",
         {0, 70'000, 10'000, 75'000},
         {true, true, true, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RestartBudget budget;
        std::vector<bool> restarts;
        for (const long long at : row.failures_ms) {
            restarts.push_back(budget.allows_restart(milliseconds(at)));
        }
        EXPECT_EQ(restarts, row.restarts);
    }
}

}  // namespace
}  // namespace tandrel
