#pragma once
// Asynchronous operations run one after another on the main executor: each starts only once every
// operation enqueued before it has reported that it finished. Starts and stops of a capture, and
// later the session's steps, never overlap this way.
#include <functional>
#include <memory>

#include "base/executor.hpp"

namespace kestrune {

class ControlChain {
  public:
    using Completion = std::function<void()>;
    // Calls done when it has finished, from any thread; calls after the first are ignored.
    using Operation = std::function<void(Completion done)>;

    explicit ControlChain(Executor& main);
    // Operations still waiting keep running when the chain's owner goes: they hold what they need.
    ~ControlChain() = default;
    ControlChain(const ControlChain&) = delete;
    ControlChain& operator=(const ControlChain&) = delete;

    // Main thread. Runs op after every operation enqueued before it has finished. keepAlive, when
    // given, is held from now until op has finished and is let go on the main executor, so an owner
    // that enqueues itself is never destroyed on the thread that reports the end.
    void enqueue(Operation op, std::shared_ptr<void> keepAlive = nullptr);
    // Main thread. True when nothing runs and nothing waits.
    bool idle() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kestrune
