#include "base/control_chain.hpp"

#include <atomic>
#include <deque>
#include <utility>

namespace kestrune {

struct ControlChain::State : std::enable_shared_from_this<State> {
    explicit State(Executor& executor) : main(executor) {}

    void runNext() {
        if (waiting.empty()) {
            running = false;
            return;
        }
        auto [op, keepAlive] = std::move(waiting.front());
        waiting.pop_front();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        op([state = shared_from_this(), keepAlive = std::move(keepAlive), finished] {
            if (finished->exchange(true)) return;  // an operation finishes once
            state->main.post([state, keepAlive] { state->runNext(); });
        });
    }

    Executor& main;
    std::deque<std::pair<Operation, std::shared_ptr<void>>> waiting;
    bool running = false;  // an operation is running or the next one is posted
};

ControlChain::ControlChain(Executor& main) : state_(std::make_shared<State>(main)) {}

void ControlChain::enqueue(Operation op, std::shared_ptr<void> keepAlive) {
    state_->waiting.emplace_back(std::move(op), std::move(keepAlive));
    if (state_->running) return;
    state_->running = true;
    state_->main.post([state = state_] { state->runNext(); });
}

bool ControlChain::idle() const {
    return !state_->running && state_->waiting.empty();
}

}  // namespace kestrune
