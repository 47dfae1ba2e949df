#pragma once
// The test executor: a virtual clock that moves only when the test says so. A 1800 s window or the
// 3660th tick runs in microseconds. Descriptor watches are polled only by pollOnce().
#include <thread>

#include "base/executor.hpp"
#include "base/fd_watch_set.hpp"
#include "base/task_queue.hpp"
#include "base/timer_queue.hpp"

namespace kestrune {

class ManualExecutor final : public Executor {
  public:
    ManualExecutor();

    void post(std::function<void()> fn) override;
    TaskHandle after(Duration delay, std::function<void()> fn) override;
    TaskHandle watch(int fd, unsigned events, std::function<void(unsigned)> fn) override;
    void updateWatch(const TaskHandle& handle, unsigned events) override;
    TimePoint now() const override { return now_; }
    WallClock::time_point wallNow() const override { return wall_; }
    bool isCurrent() const override;

    // Runs posted tasks until none is left (tasks they post run too). Returns how many ran.
    std::size_t runUntilIdle();
    // Moves the clock forward by d, running every timer that falls due on the way, in order, with the
    // clock set to its deadline, and the posted tasks after each.
    void advance(Duration d);
    // Moves only the wall clock (a user changing the date).
    void jumpWall(WallClock::duration d) { wall_ += d; }
    // Polls the watched descriptors once (waits up to timeoutMs), then runs posted tasks.
    void pollOnce(int timeoutMs = 0);
    // Polls and runs until pred() holds or realTimeout passes on the real clock. Returns pred().
    bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds realTimeout);
    std::size_t pendingTimers() const;

  private:
    void moveTo(TimePoint t);
    TaskQueue posted_;
    TimerQueue timers_;
    FdWatchSet watches_;
    TimePoint now_;
    WallClock::time_point wall_;
    std::thread::id owner_;
};

}  // namespace kestrune
