// The one place that reports a fatal failure, on Windows: the message on the
// standard error stream, then the fail-fast end with the code for a fatal
// application exit, so that the process's status is 0xC0000409 and no
// clean-up runs.
#include <cstdio>

#include "app/program.h"

namespace tandrel {
namespace {

constexpr unsigned FAST_FAIL_FATAL_APP_EXIT = 7;

// MinGW-w64's GCC has no __fastfail intrinsic: the interrupt it stands for,
// with the code in ecx.
[[noreturn]] void fast_fail(unsigned code) noexcept {
    asm volatile("int $0x29" : : "c"(code) : "memory");
    __builtin_unreachable();
}

}  // namespace

void fail(std::string_view message) noexcept {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    fast_fail(FAST_FAIL_FATAL_APP_EXIT);
}

}  // namespace tandrel
