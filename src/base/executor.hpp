#pragma once
// The one main executor: everything that owns state runs on it. The core sees only this interface;
// the program drives it with Qt's event loop, tests with ManualExecutor.
#include <functional>
#include <memory>

#include "base/continuous_clock.hpp"

namespace kestrune {

// A delayed task or a descriptor watch. Cancelling stops it for good; dropping the handle does not.
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() {
        if (cancelled_) *cancelled_ = true;
    }
    // True while the task may still run (or the watch is still active).
    bool pending() const { return cancelled_ && !*cancelled_; }
    // Identifies the task or watch, for executors that look it up again.
    const void* key() const { return cancelled_.get(); }

  private:
    std::shared_ptr<bool> cancelled_;
};

enum FdEvent : unsigned { kFdReadable = 1, kFdWritable = 2 };

class Executor {
  public:
    virtual ~Executor() = default;
    // Runs fn on the executor's thread, in order. Safe from any thread.
    virtual void post(std::function<void()> fn) = 0;
    // Runs fn once after delay on the continuous clock, unless cancelled first. Executor thread only.
    virtual TaskHandle after(Duration delay, std::function<void()> fn) = 0;
    // Calls fn(events) whenever fd is ready for any of events (kFdReadable | kFdWritable).
    // The watch lasts until its handle is cancelled. Executor thread only.
    virtual TaskHandle watch(int fd, unsigned events, std::function<void(unsigned)> fn) = 0;
    // Changes which events an existing watch waits for.
    virtual void updateWatch(const TaskHandle& handle, unsigned events) = 0;
    virtual TimePoint now() const = 0;
    virtual WallClock::time_point wallNow() const = 0;
    // True on the executor's own thread.
    virtual bool isCurrent() const = 0;
};

}  // namespace kestrune
