#include <cstdio>

#include "app/program.h"

namespace tandrel {

void fail(std::string_view message) noexcept {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    shell::fail_fast();
}

}  // namespace tandrel
