#pragma once
// Background jobs that count the ones not finished, so a test tool knows when a command has settled.
#include <atomic>
#include <chrono>
#include <functional>

#include "base/manual_executor.hpp"
#include "remote/background_jobs.hpp"

namespace kestrune::testing {

class CountingJobs final : public BackgroundJobs {
  public:
    void run(std::function<void()> job) override {
        ++pending_;
        inner_.run([this, job = std::move(job)] {
            job();
            --pending_;
        });
    }
    int pending() const { return pending_.load(); }
    // Waits until no job is left and nothing they posted to main is waiting; false when that took
    // more than two minutes.
    bool settle(ManualExecutor& main) {
        do {
            if (!main.runUntil([this] { return pending() == 0; }, std::chrono::minutes(2))) return false;
        } while (main.runUntilIdle() > 0 || pending() > 0);
        return true;
    }

  private:
    std::atomic<int> pending_{0};
    SerialBackgroundJobs inner_;
};

}  // namespace kestrune::testing
