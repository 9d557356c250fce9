// Tasks run on the main thread, queued from any thread and woken by one
// message to a message-only window.
#include "shell/win32/main_thread_tasks.h"

#include <utility>

#include "shell/win32/native.h"
#include "shell/win32/web_view.h"

namespace tandrel::shell {
namespace {

constexpr UINT RUN_TASKS = WM_APP + 1;

constexpr wchar_t TASK_WINDOW_CLASS[] = L"TandrelMainThreadTasks";

}  // namespace

// The message-only window whose RUN_TASKS message runs the queued tasks.
class MainThreadTasks::Window final : public BaseWindow<MainThreadTasks::Window> {
public:
    explicit Window(MainThreadTasks& tasks) : tasks_(tasks) {}

    HWND create() {
        auto window =
            create_window(WNDCLASSEXW{}, TASK_WINDOW_CLASS, 0, L"", 0, 0, 0, 0, 0, HWND_MESSAGE);
        if (!window) {
            report_diagnostic("cannot create the web view's task window: " + window.error().text);
            return nullptr;
        }
        return *window;
    }

    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message != RUN_TASKS) return DefWindowProcW(hwnd(), message, wparam, lparam);
        tasks_.run_pending();
        return 0;
    }

private:
    MainThreadTasks& tasks_;
};

MainThreadTasks::MainThreadTasks()
    : queue_(std::make_shared<Queue>()), window_(std::make_unique<Window>(*this)) {
    queue_->window_ = window_->create();
}

MainThreadTasks::~MainThreadTasks() {
    std::vector<std::function<void()>> dropped;
    HWND window = nullptr;
    {
        const std::lock_guard lock(queue_->mutex_);
        queue_->closed_ = true;
        dropped.swap(queue_->tasks_);
        window = std::exchange(queue_->window_, nullptr);
    }
    if (window != nullptr) DestroyWindow(window);
}

bool MainThreadTasks::Queue::post(std::function<void()> task) {
    const std::lock_guard lock(mutex_);
    if (closed_ || window_ == nullptr) return false;
    const bool first = tasks_.empty();
    tasks_.push_back(std::move(task));
    // One message wakes the loop for every task queued until it runs.
    if (first) PostMessageW(window_, RUN_TASKS, 0, 0);
    return true;
}

void MainThreadTasks::run_pending() {
    std::vector<std::function<void()>> ready;
    {
        const std::lock_guard lock(queue_->mutex_);
        ready.swap(queue_->tasks_);
    }
    for (auto& task : ready) {
        try {
            task();
        } catch (...) {
            // Each task answers for itself; the next one still runs.
        }
    }
}

}  // namespace tandrel::shell
