#pragma once
// Background jobs that count the ones not finished, so a test tool knows when a command has settled.
#include <atomic>
#include <functional>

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

  private:
    std::atomic<int> pending_{0};
    SerialBackgroundJobs inner_;
};

}  // namespace kestrune::testing
