#pragma once
// One wait for an answer from another layer, bounded in time: exactly one of the answer and the
// time-out is taken, so a platform call that never reports back cannot stall the caller, and a
// late answer after the time-out is ignored. Executor thread only; held by shared_ptr in the
// callbacks that answer it.
#include <functional>
#include <memory>

#include "base/executor.hpp"

namespace kestrune {

class DeadlineWait {
  public:
    // onTimeout runs on the executor after timeout unless answer() came first.
    DeadlineWait(Executor& executor, Duration timeout, std::function<void()> onTimeout);
    static std::shared_ptr<DeadlineWait> start(Executor& executor, Duration timeout,
                                               std::function<void()> onTimeout) {
        return std::make_shared<DeadlineWait>(executor, timeout, std::move(onTimeout));
    }

    // True for the first of the answer and the time-out; the time-out is then cancelled.
    bool answer();
    // True once the answer or the time-out has been taken.
    bool settled() const { return *settled_; }

  private:
    std::shared_ptr<bool> settled_;
    TaskHandle timer_;
};

}  // namespace kestrune
