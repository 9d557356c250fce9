#include "core/restart_budget.h"

#include <algorithm>

namespace tandrel {

bool RestartBudget::allows_restart(std::chrono::milliseconds now) noexcept {
    if (count_ > 0) now = std::max(now, failures_[count_ - 1]);
    // Only the latest LIMIT failures can decide: when LIMIT of them fall in
    // the window, these do.
    if (count_ == LIMIT) {
        std::move(failures_.begin() + 1, failures_.end(), failures_.begin());
        --count_;
    }
    failures_[count_++] = now;
    std::size_t recent = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (now - failures_[i] < WINDOW) ++recent;
    }
    return recent < LIMIT;
}

}  // namespace tandrel
