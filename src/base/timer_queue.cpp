/*
 * Timers are keyed by deadline and then by a running number, so equal deadlines come out in the
 * order they were added. Cancelling only sets a flag shared with the handle; flagged entries are
 * erased when they reach the front.
 */
#include "base/timer_queue.hpp"

namespace kestrune {

TaskHandle TimerQueue::add(TimePoint deadline, std::function<void()> fn) {
    auto cancelled = std::make_shared<bool>(false);
    entries_.emplace(std::make_pair(deadline, sequence_++), Entry{cancelled, std::move(fn)});
    return TaskHandle(cancelled);
}

void TimerQueue::dropCancelled() {
    while (!entries_.empty() && *entries_.begin()->second.cancelled) entries_.erase(entries_.begin());
}

std::optional<TimePoint> TimerQueue::nextDeadline() {
    dropCancelled();
    if (entries_.empty()) return std::nullopt;
    return entries_.begin()->first.first;
}

std::optional<std::pair<TimePoint, std::function<void()>>> TimerQueue::popDue(TimePoint now) {
    dropCancelled();
    // A deadline equal to now counts as due.
    if (entries_.empty() || entries_.begin()->first.first > now) return std::nullopt;
    // The entry leaves the queue before its function is handed back, so the caller can run it and
    // add timers freely.
    auto node = entries_.extract(entries_.begin());
    // A popped task counts as done: cancelling its handle afterwards changes nothing.
    *node.mapped().cancelled = true;
    return std::make_pair(node.key().first, std::move(node.mapped().fn));
}

std::size_t TimerQueue::size() const {
    // Cancelled entries may still sit behind live ones, so they are skipped here.
    std::size_t n = 0;
    for (const auto& [key, entry] : entries_) n += *entry.cancelled ? 0 : 1;
    return n;
}

bool TimerQueue::empty() {
    dropCancelled();
    return entries_.empty();
}

}  // namespace kestrune
