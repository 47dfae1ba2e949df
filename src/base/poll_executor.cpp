#include "base/poll_executor.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace kestrune {

PollExecutor::PollExecutor() : owner_(std::this_thread::get_id()) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
}

PollExecutor::~PollExecutor() {
    ::close(wakeFd_);
}

void PollExecutor::post(std::function<void()> fn) {
    // The task is queued before the wake-up, so the woken loop finds it.
    posted_.push(std::move(fn));
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

TaskHandle PollExecutor::after(Duration delay, std::function<void()> fn) {
    return timers_.add(now() + std::max(delay, Duration::zero()), std::move(fn));
}

TaskHandle PollExecutor::watch(int fd, unsigned events, std::function<void(unsigned)> fn) {
    return watches_.add(fd, events, std::move(fn));
}

void PollExecutor::updateWatch(const TaskHandle& handle, unsigned events) {
    watches_.update(handle, events);
}

void PollExecutor::runOnce(Duration maxWait) {
    posted_.drain();
    while (auto due = timers_.popDue(now())) {
        due->second();
        posted_.drain();
    }
    Duration wait = maxWait;
    // The sleep ends at the next deadline; one already past gives zero, not a negative wait, which
    // poll would take as forever.
    if (auto next = timers_.nextDeadline()) wait = std::min(wait, std::max(Duration::zero(), *next - now()));
    if (!posted_.empty()) wait = Duration::zero();
    // Round up so a timer due in 0.3 ms does not spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    auto ready = watches_.pollOnce(static_cast<int>(ms), {wakeFd_});
    if (!ready.empty()) {
        // Reading resets the eventfd counter, so several posts cost one wake-up; left unread, it
        // would make each later poll return at once.
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
    }
    posted_.drain();
}

void PollExecutor::run() {
    // Clearing the flag lets run() be used again after a stop.
    stopped_ = false;
    while (!stopped_) runOnce(std::chrono::seconds(1));
}

bool PollExecutor::runUntil(const std::function<bool()>& pred, Duration timeout) {
    const auto deadline = now() + timeout;
    while (!pred()) {
        const auto left = deadline - now();
        if (left <= Duration::zero()) return pred();
        runOnce(std::min<Duration>(left, std::chrono::milliseconds(50)));
    }
    return true;
}

void PollExecutor::stop() {
    // The flag is set before the empty task wakes the loop, so the loop sees it on its next check.
    stopped_ = true;
    post([] {});
}

}  // namespace kestrune
