// How often a web view may be brought back after its engine's process ended:
// a page that kills the engine each time it loads must not spin the machine.
// Pure bookkeeping over times the caller passes in, so that both shells and
// their tests share it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace tandrel {

class RestartBudget {
public:
    // The failure that would be the third within one minute gets no restart,
    // nor does any later one until the earlier ones are a minute old.
    static constexpr std::size_t LIMIT = 3;
    static constexpr std::chrono::milliseconds WINDOW{60'000};

    // Records a failure at `now` (a steady clock's reading) and says whether
    // the web view may be restarted after it. Readings that go backwards
    // count as `now` equal to the latest one seen.
    bool allows_restart(std::chrono::milliseconds now) noexcept;

private:
    // The latest failures, oldest first; `count_` of them are set.
    std::array<std::chrono::milliseconds, LIMIT> failures_{};
    std::size_t count_ = 0;
};

}  // namespace tandrel
