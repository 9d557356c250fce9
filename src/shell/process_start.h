// When the process started, on the steady clock, for the start-up trace;
// each platform's shell folder has its own way of finding out.
#pragma once

#include <chrono>

namespace tandrel::shell {

// The process's start on the steady clock, or `first_step` (the time of the
// trace's first step) where it cannot be told or would come after it.
std::chrono::steady_clock::time_point process_start(
    std::chrono::steady_clock::time_point first_step);

}  // namespace tandrel::shell
