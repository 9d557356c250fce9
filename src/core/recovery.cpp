#include "core/recovery.h"

#include <utility>

namespace tandrel {

bool RestartBudget::spend(Clock::time_point now) noexcept {
    times_[next_] = now;
    next_ = (next_ + 1) % LIMIT;
    if (count_ < LIMIT) ++count_;
    if (count_ < LIMIT) return true;
    // Full: the oldest of the latest LIMIT sits at next_. Fewer than LIMIT
    // fall within the period when it is older than that.
    return now - times_[next_] >= PERIOD;
}

Url waiting_start_page(const Url& start_page) {
    std::string address = start_page.serialize(ExcludeFragment::yes);
    address += '#';
    address += WAITING_FRAGMENT;
    auto waiting = parse_url(address);
    return waiting ? std::move(*waiting) : start_page;
}

Comeback Recovery::process_ended(Clock::time_point now) noexcept {
    return process_ends_.spend(now) ? Comeback::start_page : Comeback::waiting_start_page;
}

Comeback Recovery::load_failed(const Url& address, Clock::time_point now) {
    std::string failed = address.href();
    if (returned_to_ && *returned_to_ == failed) {
        held_.reset();
    } else {
        held_ = address;
    }
    returned_to_.reset();
    return failures_.spend(now) ? Comeback::start_page : Comeback::waiting_start_page;
}

std::optional<Url> Recovery::hand_over() {
    if (!held_) return std::nullopt;
    std::optional<Url> address = std::move(held_);
    held_.reset();
    returned_to_ = address->href();
    return address;
}

void Recovery::committed() noexcept { returned_to_.reset(); }

}  // namespace tandrel
