// The trace's first step stands in for the process's start on Windows: the
// system's record of it is on another clock than the steady one.
#include "shell/process_start.h"

namespace tandrel::shell {

std::chrono::steady_clock::time_point process_start(
    std::chrono::steady_clock::time_point first_step) {
    return first_step;
}

}  // namespace tandrel::shell
