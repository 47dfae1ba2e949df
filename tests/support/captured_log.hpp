/*
 * Takes over the logger's sink for the object's lifetime and stores records under a mutex, so any
 * thread may log; readers get copies. Destruction clears the sink instead of restoring an earlier
 * one, so lifetimes must not overlap.
 */
#pragma once
// Collects log records while it lives, for tests that check log lines.
#include <mutex>
#include <string>
#include <vector>

#include "base/logger.hpp"

namespace kestrune::testing {

class CapturedLog {
  public:
    struct Line {
        std::string category;
        LogLevel level;
        std::string message;
    };

    CapturedLog() {
        setLogSink([this](const LogRecord& r) {
            std::lock_guard lock(mutex_);
            lines_.push_back({std::string(r.category), r.level, std::string(r.message)});
        });
    }
    ~CapturedLog() { setLogSink(nullptr); }
    // The installed sink points at this very object, so a copy would receive nothing and clear the
    // sink when destroyed.
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : lines()) out.push_back(l.message);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace kestrune::testing
