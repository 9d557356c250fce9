// The trace of a build with the trace option: each step on standard error,
// stamped with the monotonic clock (CLOCK_MONOTONIC on Linux, the clock that
// an outside measurement reads too) and with the time since the process
// started (process_start.h), which the first line also gives as the step
// "exec".
#include "shell/trace.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "shell/process_start.h"

namespace tandrel::shell {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

bool tracing() noexcept { return true; }

void trace(std::string_view step, std::string_view detail) noexcept {
    static std::mutex lock;
    static std::optional<Clock::time_point> start;
    const Clock::time_point now = Clock::now();
    const std::scoped_lock held(lock);
    try {
        if (!start) {
            start = process_start(now);
            std::fprintf(stderr, "tandrel: debug: trace %.6f +%.1f ms exec\n", seconds(*start),
                         0.0);
        }
        const double since = std::chrono::duration<double, std::milli>(now - *start).count();
        std::fprintf(stderr, "tandrel: debug: trace %.6f +%.1f ms %.*s%s%.*s\n", seconds(now),
                     since, static_cast<int>(step.size()), step.data(), detail.empty() ? "" : ": ",
                     static_cast<int>(detail.size()), detail.data());
        std::fflush(stderr);
    } catch (...) {
        // A step that cannot be read is left out.
    }
}

}  // namespace tandrel::shell
