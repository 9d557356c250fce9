// What a fuzzer does when an invariant does not hold: it names the check and
// the value it was looking at, then aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tandrel::fuzz {

// Printable text of `bytes`: other bytes as \xHH.
inline void print_escaped(std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            std::fputc(c, stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", byte);
        }
    }
}

[[noreturn]] inline void fail(const char* check, std::string_view subject, const char* file,
                              int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n  for \"", file, line, check);
    print_escaped(subject);
    std::fputs("\"\n", stderr);
    std::abort();
}

}  // namespace tandrel::fuzz

// Checks `condition`; `subject` is the text the check is about.
#define FUZZ_CHECK(condition, subject) \
    ((condition) ? void() : ::tandrel::fuzz::fail(#condition, (subject), __FILE__, __LINE__))
