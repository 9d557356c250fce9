// The start-up timeline: one line on standard error per step the program
// takes from its start to the first frames of its window, with monotonic
// timestamps, to find where the time goes. Only a build with the trace
// option (cmake -DTANDREL_TRACE=ON) writes it; every other build links a
// `trace` that does nothing, and says nothing on standard error.
#pragma once

#include <string_view>

namespace tandrel::shell {

// Writes "tandrel: debug: trace <monotonic s> +<ms since exec> <step>[: <detail>]".
void trace(std::string_view step, std::string_view detail = {}) noexcept;

// The same with a C string from a library, which may be null (no detail).
inline void trace(std::string_view step, const char* detail) noexcept {
    trace(step, detail != nullptr ? std::string_view(detail) : std::string_view());
}

// Whether this build traces: steps that only the trace needs (watching for
// frames) are set up only then.
bool tracing() noexcept;

}  // namespace tandrel::shell
