// The hand-over budget: sequences of requests (when, and the gesture if any)
// and which of them are handed over.
#include "core/hand_over_budget.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace tandrel {
namespace {

using std::chrono::milliseconds;

// Replays short request sequences against a budget and compares the whole list of answers. The
// rows pin down two rules that share state: a gesture gets one hand-over however long it lasts,
// and a request without a gesture needs 2000 ms since the last hand-over of either kind. Time is
// passed in with each request, so no test sleeps or reads a real clock.
constexpr long long MIN = std::numeric_limits<long long>::min();
constexpr long long MAX = std::numeric_limits<long long>::max();
constexpr std::nullopt_t TIMER = std::nullopt;  // no gesture

// The time is a clock reading, not a delay since the previous request, and may be negative or run
// backwards.
struct Request {
    long long at_ms;
    // Optional because zero is a valid gesture and cannot stand for "none".
    std::optional<std::uint64_t> gesture;
};

TEST(HandOverBudget, OnePerGestureAndOneEveryTwoSecondsWithout) {
    // The two lists run in parallel, with one answer per request.
    struct Row {
        std::string_view name;
        std::vector<Request> requests;
        std::vector<bool> handed_over;
    };
    // The rows at the clock's limits catch plain arithmetic: MAX minus MIN does not fit in a long
    // long, nor does MAX - 1 plus 2000. In the backwards row, 5'000 counts as 10'000, so 11'999 is
    // still 1 ms early and 12'000 passes.
    const Row rows[] = {
        {"a burst within one gesture",
         {{0, 7}, {1, 7}, {2, 7}, {800, 7}},
         {true, false, false, false}},
        {"gestures one after another", {{0, 1}, {1, 2}, {2, 3}}, {true, true, true}},
        {"a gesture long after its first hand-over stays spent",
         {{0, 4}, {60'000, 4}},
         {true, false}},
        {"each gesture's burst gives one",
         {{0, 1}, {1, 1}, {300, 2}, {301, 2}},
         {true, false, true, false}},
        {"gesture zero is a gesture like any other", {{0, 0}, {1, 0}, {2, 1}}, {true, false, true}},
        {"a timer every 500 ms for 5 s",
         {{0, TIMER},
          {500, TIMER},
          {1'000, TIMER},
          {1'500, TIMER},
          {2'000, TIMER},
          {2'500, TIMER},
          {3'000, TIMER},
          {3'500, TIMER},
          {4'000, TIMER},
          {4'500, TIMER},
          {5'000, TIMER}},
         {true, false, false, false, true, false, false, false, true, false, false}},
        {"without a gesture, just inside and just past two seconds",
         {{0, TIMER}, {1'999, TIMER}, {2'000, TIMER}, {3'999, TIMER}, {4'001, TIMER}},
         {true, false, true, false, true}},
        {"a refused request does not restart the two seconds",
         {{0, TIMER}, {1'500, TIMER}, {2'000, TIMER}},
         {true, false, true}},
        {"a gesture's hand-over holds off the timer too",
         {{0, 1}, {1, TIMER}, {1'999, TIMER}, {2'000, TIMER}},
         {true, false, false, true}},
        {"the timer's hand-over does not spend a gesture",
         {{0, TIMER}, {1, 5}, {2, TIMER}},
         {true, true, false}},
        {"the same moment twice without a gesture", {{10, TIMER}, {10, TIMER}}, {true, false}},
        {"a reading that goes backwards counts as the latest",
         {{10'000, TIMER}, {5'000, TIMER}, {11'999, TIMER}, {12'000, TIMER}},
         {true, false, false, true}},
        {"a clock that jumps back to zero waits from the latest reading",
         {{50'000, TIMER}, {0, TIMER}, {1'000, TIMER}, {52'000, TIMER}},
         {true, false, false, true}},
        {"negative readings",
         {{-5'000, TIMER}, {-3'001, TIMER}, {-3'000, TIMER}},
         {true, false, true}},
        {"the whole range of the clock without overflow",
         {{MIN, TIMER}, {MAX, TIMER}, {MAX, TIMER}},
         {true, true, false}},
        {"the end of the clock's range",
         {{MAX - 1, TIMER}, {MAX, TIMER}, {MAX, 3}},
         {true, false, true}},
        {"the start of the clock's range",
         {{MIN, TIMER}, {MIN + 1'999, TIMER}, {MIN + 2'000, TIMER}},
         {true, false, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new budget for each row, since spent gestures and the latest reading would otherwise
        // carry over into the next one.
        HandOverBudget budget;
        std::vector<bool> handed_over;
        for (const Request& request : row.requests) {
            // Refused requests are submitted as well, in the listed order, because each answer
            // depends on the calls before it.
            handed_over.push_back(
                budget.admit(Initiator{milliseconds(request.at_ms), request.gesture}));
        }
        EXPECT_EQ(handed_over, row.handed_over);
    }
}

}  // namespace
}  // namespace tandrel
