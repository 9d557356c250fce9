// The trace of a build with the trace option: each step on standard error,
// stamped with the monotonic clock (CLOCK_MONOTONIC on Linux, the clock that
// an outside measurement reads too) and with the time since the process
// started, which the first line also gives as the step "exec".
#include "shell/trace.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#if defined(__linux__)
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#endif

namespace tandrel::shell {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// When the process started, on the monotonic clock: the kernel's start time
// of the process (in clock ticks since boot, so to 10 ms on most systems)
// carried over from the boot-time clock. Where that cannot be read, the
// first step stands in for it.
Clock::time_point process_start(Clock::time_point first_step) {
#if defined(__linux__)
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // The command name is in parentheses and may hold anything; the start
    // time is the 20th field after it.
    const std::size_t name_end = line.rfind(')');
    if (name_end != std::string::npos) {
        std::size_t field = 0;
        std::size_t at = name_end + 1;
        while (at < line.size() && field < 20) {
            if (line[at] == ' ') ++field;
            ++at;
        }
        const long ticks_per_second = sysconf(_SC_CLK_TCK);
        timespec boot{};
        if (field == 20 && ticks_per_second > 0 && clock_gettime(CLOCK_BOOTTIME, &boot) == 0) {
            const double started =
                std::strtod(line.c_str() + at, nullptr) / static_cast<double>(ticks_per_second);
            const double now_boot = static_cast<double>(boot.tv_sec) + boot.tv_nsec / 1e9;
            const auto since_start = std::chrono::duration<double>(now_boot - started);
            const auto estimate =
                Clock::now() - std::chrono::duration_cast<Clock::duration>(since_start);
            return estimate < first_step ? estimate : first_step;
        }
    }
#endif
    return first_step;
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
