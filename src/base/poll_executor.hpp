#pragma once
// A real executor without a GUI: poll(2) on the calling thread. Tools and integration tests use it;
// the program itself runs on Qt's loop.
#include <atomic>
#include <thread>

#include "base/executor.hpp"
#include "base/fd_watch_set.hpp"
#include "base/task_queue.hpp"
#include "base/timer_queue.hpp"

namespace kestrune {

class PollExecutor final : public Executor {
  public:
    PollExecutor();
    ~PollExecutor() override;
    PollExecutor(const PollExecutor&) = delete;
    PollExecutor& operator=(const PollExecutor&) = delete;

    void post(std::function<void()> fn) override;
    TaskHandle after(Duration delay, std::function<void()> fn) override;
    TaskHandle watch(int fd, unsigned events, std::function<void(unsigned)> fn) override;
    void updateWatch(const TaskHandle& handle, unsigned events) override;
    TimePoint now() const override { return ContinuousClock::now(); }
    WallClock::time_point wallNow() const override { return WallClock::now(); }
    bool isCurrent() const override { return std::this_thread::get_id() == owner_; }

    // Runs until stop() is called (from any thread, or from a task).
    void run();
    // Runs until pred() holds or timeout passes; returns pred().
    bool runUntil(const std::function<bool()>& pred, Duration timeout);
    void stop();

  private:
    void runOnce(Duration maxWait);
    int wakeFd_ = -1;
    TaskQueue posted_;
    TimerQueue timers_;
    FdWatchSet watches_;
    std::atomic<bool> stopped_{false};
    std::thread::id owner_;
};

}  // namespace kestrune
