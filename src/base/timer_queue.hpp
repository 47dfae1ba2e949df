#pragma once
// Delayed tasks ordered by (deadline, insertion order), shared by every executor.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "base/executor.hpp"

namespace kestrune {

class TimerQueue {
  public:
    TaskHandle add(TimePoint deadline, std::function<void()> fn);
    // The earliest deadline of a task not cancelled, if any.
    std::optional<TimePoint> nextDeadline();
    // Removes and returns the earliest task due at or before now; cancelled ones are skipped.
    std::optional<std::pair<TimePoint, std::function<void()>>> popDue(TimePoint now);
    bool empty();
    // Tasks still to run.
    std::size_t size() const;

  private:
    struct Entry {
        std::shared_ptr<bool> cancelled;
        std::function<void()> fn;
    };
    void dropCancelled();
    std::map<std::pair<TimePoint, std::uint64_t>, Entry> entries_;
    std::uint64_t sequence_ = 0;
};

}  // namespace kestrune
