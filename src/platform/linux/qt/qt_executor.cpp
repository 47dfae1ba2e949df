/*
 * Feeds posted tasks, timers and descriptor watches into the Qt event loop through
 * QSocketNotifier. Posting writes to an eventfd whose notifier drains the queue; the earliest
 * deadline is set on the timerfd, whose notifier runs what is due and arms it again. A watch owns
 * a read and a write notifier and shares a cancelled flag with its TaskHandle. Cancelled watches
 * stay in the map until sweepWatches, which runs after each drain, timer pass and watch callback.
 */
#include "platform/linux/qt/qt_executor.hpp"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace kestrune {

QtExecutor::QtExecutor() : owner_(std::this_thread::get_id()) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timerFd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (wakeFd_ < 0 || timerFd_ < 0) throw std::runtime_error("cannot create the executor's descriptors");
    wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    connect(wakeNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        // Reading resets the counter, or the notifier would keep firing. It comes before the drain
        // so that a task posted meanwhile raises the counter again and gets its own wake-up.
        std::uint64_t n = 0;
        [[maybe_unused]] auto r = ::read(wakeFd_, &n, sizeof n);
        drainPosted();
    });
    timerNotifier_ = std::make_unique<QSocketNotifier>(timerFd_, QSocketNotifier::Read);
    connect(timerNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        std::uint64_t n = 0;
        [[maybe_unused]] auto r = ::read(timerFd_, &n, sizeof n);
        runTimers();
    });
}

QtExecutor::~QtExecutor() {
    watches_.clear();
    wakeNotifier_.reset();
    timerNotifier_.reset();
    ::close(wakeFd_);
    ::close(timerFd_);
}

void QtExecutor::post(std::function<void()> fn) {
    // Queued before the write, so the loop it wakes finds the task.
    posted_.push(std::move(fn));
    const std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
}

void QtExecutor::drainPosted() {
    posted_.drain();
    sweepWatches();
}

TaskHandle QtExecutor::after(Duration delay, std::function<void()> fn) {
    // A negative delay counts as zero. The timerfd is set again because this deadline may now be
    // the earliest.
    auto handle = timers_.add(now() + std::max(delay, Duration::zero()), std::move(fn));
    armTimer();
    return handle;
}

void QtExecutor::runTimers() {
    while (auto due = timers_.popDue(now())) due->second();
    sweepWatches();
    armTimer();
}

void QtExecutor::armTimer() {
    // A spec left at zero disarms the timerfd, which suits an empty queue but not a deadline of
    // zero, hence the minimum of 1 ns. A deadline of 2,500,000,000 ns becomes 2 s and 500,000,000
    // ns.
    itimerspec spec{};
    if (auto next = timers_.nextDeadline()) {
        auto ns = next->time_since_epoch().count();
        if (ns <= 0) ns = 1;
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    }
    // Absolute time on the same clock that now() reads; a deadline already passed fires at once.
    ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

TaskHandle QtExecutor::watch(int fd, unsigned events, std::function<void(unsigned)> fn) {
    auto cancelled = std::make_shared<bool>(false);
    auto w = std::make_unique<Watch>();
    w->cancelled = cancelled;
    w->fn = std::make_shared<std::function<void(unsigned)>>(std::move(fn));
    w->read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    w->write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    // The weak pointer lets the function go once the watch is erased, while the lock keeps it
    // alive for a call in progress. The flag is tested at each call, so a cancelled watch stays
    // silent until it is swept.
    auto fire = [fnPtr = std::weak_ptr(w->fn), cancelled](unsigned ev) {
        auto fnLocked = fnPtr.lock();
        if (fnLocked && !*cancelled) (*fnLocked)(ev);
    };
    connect(w->read.get(), &QSocketNotifier::activated, this, [this, fire] {
        fire(kFdReadable);
        sweepWatches();
    });
    connect(w->write.get(), &QSocketNotifier::activated, this, [this, fire] {
        fire(kFdWritable);
        sweepWatches();
    });
    applyEvents(*w, events);
    TaskHandle handle(cancelled);
    watches_.emplace(handle.key(), std::move(w));
    return handle;
}

void QtExecutor::applyEvents(Watch& w, unsigned events) {
    w.read->setEnabled(events & kFdReadable);
    w.write->setEnabled(events & kFdWritable);
}

void QtExecutor::updateWatch(const TaskHandle& handle, unsigned events) {
    auto it = watches_.find(handle.key());
    if (it != watches_.end() && !*it->second->cancelled) applyEvents(*it->second, events);
}

void QtExecutor::sweepWatches() {
    // Cancelled watches are disabled at once and deleted here, outside their own callbacks.
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (*it->second->cancelled) {
            it->second->read->setEnabled(false);
            it->second->write->setEnabled(false);
            // The notifier may be the one whose signal is being handled right now, so its deletion
            // waits for the event loop.
            it->second->read.release()->deleteLater();
            it->second->write.release()->deleteLater();
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kestrune
