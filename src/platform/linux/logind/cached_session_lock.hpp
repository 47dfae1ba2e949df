#pragma once
// The session lock as the main executor reads it: the reader's answers (D-Bus calls that may wait for
// their time-out) are taken on a worker every interval, and isLocked/isOnConsole answer from the last
// of them at once. A stopped logind or screen saver makes the state old, never the loop slow.
#include <memory>
#include <optional>

#include "base/executor.hpp"
#include "base/refreshed_snapshot.hpp"
#include "platform/session_lock.hpp"

namespace kestrune {

struct SessionLockState {
    std::optional<bool> locked;
    std::optional<bool> onConsole;
    bool operator==(const SessionLockState&) const = default;
};

class CachedSessionLock final : public SessionLock {
  public:
    // From now on the reader is called on the cache's worker only.
    // worker: where the reads run; empty for a thread of the cache's own.
    static std::shared_ptr<CachedSessionLock> create(Executor& main, std::shared_ptr<SessionLock> reader,
                                                     Duration interval = std::chrono::milliseconds(250),
                                                     std::function<void(std::function<void()>)> worker = {});

    // None until the first read has arrived, and while no source can tell.
    std::optional<bool> isLocked() override;
    std::optional<bool> isOnConsole() override;
    // Sends the request from the worker and answers true at once; a request nobody accepted is
    // logged there.
    bool lock() override;

    bool hasState() const { return snapshot_->value().has_value(); }

  private:
    CachedSessionLock(Executor& main, std::shared_ptr<SessionLock> reader)
        : main_(main), reader_(std::move(reader)) {}

    Executor& main_;
    std::shared_ptr<SessionLock> reader_;
    std::shared_ptr<RefreshedSnapshot<SessionLockState>> snapshot_;
};

}  // namespace kestrune
