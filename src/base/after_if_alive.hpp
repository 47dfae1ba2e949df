#pragma once
// A delayed task that holds its owner weakly: fn(owner) runs after delay on the executor only if the
// owner still exists then, so a pending timer never keeps a stopped service alive.
#include <memory>
#include <utility>

#include "base/executor.hpp"

namespace kestrune {

// Executor thread only. The owner is held strongly only while fn runs.
template <class T, class Fn>
TaskHandle afterIfAlive(Executor& executor, Duration delay, std::weak_ptr<T> owner, Fn fn) {
    return executor.after(delay, [owner = std::move(owner), fn = std::move(fn)]() mutable {
        if (auto self = owner.lock()) fn(*self);
    });
}

}  // namespace kestrune
