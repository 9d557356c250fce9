#include "core/hand_over_budget.h"

#include <algorithm>
#include <limits>

namespace tandrel {

bool HandOverBudget::admit(const Initiator& initiator) noexcept {
    const std::chrono::milliseconds now = latest_ ? std::max(initiator.at, *latest_) : initiator.at;
    latest_ = now;
    bool admitted = false;
    if (initiator.gesture) {
        admitted = gesture_ != initiator.gesture;
    } else if (!handed_over_) {
        admitted = true;
    } else {
        // now >= *handed_over_ here, as both are readings seen in order; the
        // difference is taken so that it cannot overflow.
        using Rep = std::chrono::milliseconds::rep;
        const Rep from = handed_over_->count();
        const Rep to = now.count();
        const bool overflows = from < 0 && to > std::numeric_limits<Rep>::max() + from;
        admitted = overflows || to - from >= INTERVAL.count();
    }
    if (admitted) {
        handed_over_ = now;
        if (initiator.gesture) gesture_ = initiator.gesture;
    }
    return admitted;
}

}  // namespace tandrel
