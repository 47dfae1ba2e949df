#pragma once
// Where the port mapper's blocking router exchanges run, off the main executor. Jobs receive values
// and post their results back themselves; they never touch the mapper.
#include <functional>

#include "base/serial_queue.hpp"

namespace kestrune {

class BackgroundJobs {
  public:
    virtual ~BackgroundJobs() = default;
    virtual void run(std::function<void()> job) = 0;
};

// One worker that runs the jobs in the order they came: a release always reaches the router before
// a mapping asked for after it.
class SerialBackgroundJobs final : public BackgroundJobs {
  public:
    // Finishes the queued jobs, releases included, before it goes.
    ~SerialBackgroundJobs() override = default;
    void run(std::function<void()> job) override { queue_.async(std::move(job)); }

  private:
    SerialQueue queue_{"port-mapper"};
};

}  // namespace kestrune
