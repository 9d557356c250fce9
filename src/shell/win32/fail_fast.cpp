// The fail-fast end on Windows: the code for a fatal application exit, so
// that the process's status is 0xC0000409 and no clean-up runs.
#include "shell/shell.h"

namespace tandrel::shell {
namespace {

constexpr unsigned FAST_FAIL_FATAL_APP_EXIT = 7;

}  // namespace

// MinGW-w64's GCC has no __fastfail intrinsic: the interrupt it stands for,
// with the code in ecx.
void fail_fast() noexcept {
    asm volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
    __builtin_unreachable();
}

}  // namespace tandrel::shell
