#pragma once
// Background jobs that wait until the test runs them, one at a time on the test's thread: a refresh
// can be held in flight while the test stops or restarts the mapper.
#include <deque>
#include <functional>

#include "remote/background_jobs.hpp"

namespace kestrune::testing {

class HeldJobs final : public BackgroundJobs {
  public:
    void run(std::function<void()> job) override { held_.push_back(std::move(job)); }
    std::size_t held() const { return held_.size(); }
    // Runs the oldest held job; false when none is held.
    bool runNext() {
        if (held_.empty()) return false;
        auto job = std::move(held_.front());
        held_.pop_front();
        job();
        return true;
    }

  private:
    std::deque<std::function<void()>> held_;
};

}  // namespace kestrune::testing
