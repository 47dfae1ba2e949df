#include "base/manual_executor.hpp"

namespace kestrune {

ManualExecutor::ManualExecutor()
    // A fixed start far from zero, so that "time minus delay" never goes below the epoch.
    : now_(TimePoint(std::chrono::hours(1000))),
      wall_(WallClock::time_point(std::chrono::seconds(1'800'000'000))),
      owner_(std::this_thread::get_id()) {}

void ManualExecutor::post(std::function<void()> fn) {
    posted_.push(std::move(fn));
}

TaskHandle ManualExecutor::after(Duration delay, std::function<void()> fn) {
    return timers_.add(now_ + std::max(delay, Duration::zero()), std::move(fn));
}

TaskHandle ManualExecutor::watch(int fd, unsigned events, std::function<void(unsigned)> fn) {
    return watches_.add(fd, events, std::move(fn));
}

void ManualExecutor::updateWatch(const TaskHandle& handle, unsigned events) {
    watches_.update(handle, events);
}

bool ManualExecutor::isCurrent() const {
    return std::this_thread::get_id() == owner_;
}

std::size_t ManualExecutor::runUntilIdle() {
    return posted_.drain();
}

void ManualExecutor::advance(Duration d) {
    // The end is fixed first, so timers added by callbacks still run if they fall inside it. With
    // a timer at 3 s that re-arms itself for 3 s, advancing 10 s runs it at 3, 6 and 9, then
    // leaves the clock at 10.
    const TimePoint end = now_ + d;
    runUntilIdle();
    while (auto due = timers_.popDue(end)) {
        moveTo(due->first);
        due->second();
        runUntilIdle();
    }
    moveTo(end);
    runUntilIdle();
}

void ManualExecutor::moveTo(TimePoint t) {
    // Time never runs backwards, even if a callback itself advanced past the outer end.
    if (t <= now_) return;
    wall_ += std::chrono::duration_cast<WallClock::duration>(t - now_);
    now_ = t;
}

void ManualExecutor::pollOnce(int timeoutMs) {
    runUntilIdle();
    watches_.pollOnce(timeoutMs);
    runUntilIdle();
}

bool ManualExecutor::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds realTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeout;
    runUntilIdle();
    // The virtual clock stands still here, so timers do not fire while waiting.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollOnce(10);
    }
    return true;
}

std::size_t ManualExecutor::pendingTimers() const {
    return timers_.size();
}

}  // namespace kestrune
