#include "base/deadline_wait.hpp"

namespace kestrune {

DeadlineWait::DeadlineWait(Executor& executor, Duration timeout, std::function<void()> onTimeout)
    : settled_(std::make_shared<bool>(false)) {
    timer_ = executor.after(timeout, [settled = settled_, onTimeout = std::move(onTimeout)] {
        if (*settled) return;
        *settled = true;
        onTimeout();
    });
}

bool DeadlineWait::answer() {
    if (*settled_) return false;
    *settled_ = true;
    timer_.cancel();
    return true;
}

}  // namespace kestrune
