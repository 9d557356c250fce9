// The trace of a build without the trace option: nothing.
#include "shell/trace.h"

namespace tandrel::shell {

void trace(std::string_view, std::string_view) noexcept {}

bool tracing() noexcept { return false; }

}  // namespace tandrel::shell
