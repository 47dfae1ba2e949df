#pragma once
// Runs a PulseAudio context on our executor: PulseAudio's descriptor, timer and deferred events
// become executor watches, timers and posted tasks, so every PulseAudio callback arrives on the
// executor's thread and nothing needs a lock.
#include <pulse/mainloop-api.h>

#include "base/executor.hpp"

namespace kestrune {

class PulseExecutorMainloop {
  public:
    explicit PulseExecutorMainloop(Executor& executor);
    PulseExecutorMainloop(const PulseExecutorMainloop&) = delete;
    PulseExecutorMainloop& operator=(const PulseExecutorMainloop&) = delete;

    // Lives as long as this object; free every context made on it first.
    pa_mainloop_api* api() { return &api_; }
    Executor& executor() const { return executor_; }

  private:
    Executor& executor_;
    pa_mainloop_api api_{};
};

}  // namespace kestrune
