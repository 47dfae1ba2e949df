#pragma once
// Runs the Avahi client on our executor: Avahi's descriptor watches and timeouts become executor
// watches and timers, so every Avahi callback arrives on the executor's thread.
#include <avahi-common/watch.h>

#include "base/executor.hpp"

namespace kestrune {

class AvahiExecutorPoll {
  public:
    explicit AvahiExecutorPoll(Executor& executor);
    AvahiExecutorPoll(const AvahiExecutorPoll&) = delete;
    AvahiExecutorPoll& operator=(const AvahiExecutorPoll&) = delete;

    const AvahiPoll* api() const { return &api_; }
    Executor& executor() const { return executor_; }

  private:
    Executor& executor_;
    AvahiPoll api_;
};

}  // namespace kestrune
