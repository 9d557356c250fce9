// A dedicated thread with a stack size of the caller's choosing, which
// std::thread cannot give.
#include <pthread.h>

#include <cstring>
#include <string>

#include "shell/gtk/native.h"

namespace tandrel::shell {
namespace {

struct ThreadJob {
    std::string name;
    const std::function<void()>& job;
};

void* run_job(void* data) noexcept {
    auto& job = *static_cast<ThreadJob*>(data);
    // Linux keeps at most 15 bytes of a thread's name.
    const std::string name = job.name.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    try {
        job.job();
    } catch (...) {
        // The job reports its own failures; nothing may leave the thread.
    }
    return nullptr;
}

}  // namespace

Status run_on_new_thread(std::string_view name, std::size_t stack_size,
                         const std::function<void()>& job) {
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) {
        return Error{std::strerror(error)};
    }
    ThreadJob thread_job{std::string(name), job};
    pthread_t thread;
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    if (error == 0) error = pthread_create(&thread, &attributes, run_job, &thread_job);
    pthread_attr_destroy(&attributes);
    if (error != 0) return Error{std::strerror(error)};
    pthread_join(thread, nullptr);
    return Done{};
}

}  // namespace tandrel::shell
