// The dedicated thread the application context is created on: its stack
// size and name are the ones asked for, and the caller waits for it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/shell.h"

namespace tandrel {
namespace {

constexpr std::size_t EIGHT_MIB = 8 * 1024 * 1024;

struct Seen {
    bool ran = false;
    std::size_t stack_size = 0;
    std::string name;
    bool other_thread = false;
};

Seen run_and_look(std::string_view name, std::size_t stack_size, shell::Status& status) {
    Seen seen;
    const pthread_t caller = pthread_self();
    status = shell::run_on_new_thread(name, stack_size, [&] {
        seen.ran = true;
        seen.other_thread = pthread_equal(pthread_self(), caller) == 0;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &seen.stack_size);
            pthread_attr_destroy(&attributes);
        }
        char buffer[16] = {};
        if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) == 0) seen.name = buffer;
    });
    return seen;
}

// Sizes on both sides of the system's usual default (8 MiB, the main
// thread's limit), so that a size that is not applied shows.
TEST(ContextThread, HasTheStackAndNameAskedFor) {
    for (const std::size_t size : {EIGHT_MIB / 2, EIGHT_MIB, EIGHT_MIB * 3 / 2}) {
        shell::Status status = shell::Done{};
        const Seen seen = run_and_look("create-context", size, status);
        ASSERT_TRUE(status.has_value()) << status.error().text;
        EXPECT_TRUE(seen.ran) << "the call returned before the job had run";
        EXPECT_TRUE(seen.other_thread);
        EXPECT_GE(seen.stack_size, size);
        EXPECT_LT(seen.stack_size, size + 1024 * 1024) << "asked for " << size;
        EXPECT_EQ(seen.name, "create-context");
    }
}

TEST(ContextThread, KeepsTheFirstFifteenBytesOfALongName) {
    shell::Status status = shell::Done{};
    const Seen seen = run_and_look("creates-the-application-context", EIGHT_MIB, status);
    ASSERT_TRUE(status.has_value()) << status.error().text;
    EXPECT_EQ(seen.name, "creates-the-app");
}

TEST(ContextThread, ReportsAThreadThatCannotStart) {
    shell::Status status = shell::Done{};
    // No system gives a thread a stack of nearly the whole address space.
    const Seen seen = run_and_look("create-context", SIZE_MAX / 2, status);
    ASSERT_FALSE(status.has_value());
    EXPECT_FALSE(status.error().text.empty());
    EXPECT_FALSE(seen.ran);
}

}  // namespace
}  // namespace tandrel
