// The process's start from the kernel's record of it, in clock ticks since
// boot (so to 10 ms on most systems), carried over from the boot-time clock
// to the steady one.
#include "shell/process_start.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tandrel::shell {

std::chrono::steady_clock::time_point process_start(
    std::chrono::steady_clock::time_point first_step) {
    using Clock = std::chrono::steady_clock;
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // The command name is in parentheses and may hold anything; the start
    // time is the 20th field after it.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return first_step;
    std::size_t field = 0;
    std::size_t at = name_end + 1;
    while (at < line.size() && field < 20) {
        if (line[at] == ' ') ++field;
        ++at;
    }
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    timespec boot{};
    if (field != 20 || ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
        return first_step;
    }
    const double started =
        std::strtod(line.c_str() + at, nullptr) / static_cast<double>(ticks_per_second);
    const double now_boot = static_cast<double>(boot.tv_sec) + boot.tv_nsec / 1e9;
    const auto since_start = std::chrono::duration<double>(now_boot - started);
    const auto estimate = Clock::now() - std::chrono::duration_cast<Clock::duration>(since_start);
    return estimate < first_step ? estimate : first_step;
}

}  // namespace tandrel::shell
