// Tasks for the main thread, from any thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tandrel::shell {

// Runs tasks on the thread that made it, through a message-only window.
// Other threads post through `queue()`, which stays valid after the
// MainThreadTasks has gone; tasks posted or still queued then are dropped.
class MainThreadTasks {
public:
    class Queue {
    public:
        // False when the queue has closed; the task is then dropped.
        bool post(std::function<void()> task);

    private:
        friend class MainThreadTasks;
        std::mutex mutex_;
        std::vector<std::function<void()>> tasks_;
        HWND window_ = nullptr;
        bool closed_ = false;
    };

    MainThreadTasks();
    ~MainThreadTasks();
    MainThreadTasks(const MainThreadTasks&) = delete;
    MainThreadTasks& operator=(const MainThreadTasks&) = delete;

    const std::shared_ptr<Queue>& queue() const noexcept { return queue_; }
    bool post(std::function<void()> task) { return queue_->post(std::move(task)); }
    void run_pending();

private:
    class Window;
    std::shared_ptr<Queue> queue_;
    std::unique_ptr<Window> window_;
};

}  // namespace tandrel::shell
