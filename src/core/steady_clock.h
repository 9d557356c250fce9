// The one clock reading the core's budgets take (recovery.h,
// hand_over_budget.h): a steady clock, which never goes back with the
// wall clock, in milliseconds from an origin of its own.
#pragma once

#include <chrono>

namespace tandrel {

inline std::chrono::milliseconds steady_now() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace tandrel
