#pragma once
// Tasks posted from any thread, run in order on the executor's own thread.
#include <deque>
#include <functional>
#include <mutex>

namespace kestrune {

class TaskQueue {
  public:
    void push(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(fn));
    }
    bool empty() {
        std::lock_guard lock(mutex_);
        return tasks_.empty();
    }
    // Runs tasks until none is left, including those the tasks post. Returns how many ran.
    std::size_t drain() {
        std::size_t count = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return count;
                fn = std::move(tasks_.front());
                tasks_.pop_front();
            }
            fn();
            ++count;
        }
    }

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace kestrune
