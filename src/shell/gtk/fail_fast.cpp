// The fail-fast end on Linux: abort(), so SIGABRT and a core dump where the
// system keeps them, and no clean-up.
#include <cstdlib>

#include "shell/shell.h"

namespace tandrel::shell {

void fail_fast() noexcept { std::abort(); }

}  // namespace tandrel::shell
