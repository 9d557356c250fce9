// A dedicated thread with a stack size of the caller's choosing.
#include "shell/win32/native.h"

namespace tandrel::shell {
namespace {

struct ThreadJob {
    std::wstring name;
    const std::function<void()>& job;
};

DWORD WINAPI run_job(void* data) noexcept {
    auto& job = *static_cast<ThreadJob*>(data);
    // SetThreadDescription exists from Windows 10 1607 on; looked up so that
    // older systems still run the job.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (auto set = reinterpret_cast<SetDescription>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))) {
            set(GetCurrentThread(), job.name.c_str());
        }
    }
    try {
        job.job();
    } catch (...) {
        // The job reports its own failures; nothing may leave the thread.
    }
    return 0;
}

}  // namespace

Status run_on_new_thread(std::string_view name, std::size_t stack_size,
                         const std::function<void()>& job) {
    ThreadJob thread_job{to_utf16(name), job};
    const Handle thread(CreateThread(nullptr, stack_size, run_job, &thread_job,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) return Error{describe_error(GetLastError())};
    WaitForSingleObject(thread.get(), INFINITE);
    return Done{};
}

}  // namespace tandrel::shell
