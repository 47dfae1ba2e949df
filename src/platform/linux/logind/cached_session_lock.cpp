#include "platform/linux/logind/cached_session_lock.hpp"

#include "base/logger.hpp"

namespace kestrune {

std::shared_ptr<CachedSessionLock> CachedSessionLock::create(
    Executor& main, std::shared_ptr<SessionLock> reader, Duration interval,
    std::function<void(std::function<void()>)> worker) {
    std::shared_ptr<CachedSessionLock> lock(new CachedSessionLock(main, reader));
    lock->snapshot_ = RefreshedSnapshot<SessionLockState>::start(
        main, {"session-lock",
               interval,
               [reader] {
                   return SessionLockState{reader->isLocked(), reader->isOnConsole()};
               },
               {},
               std::move(worker)});
    std::weak_ptr<CachedSessionLock> weak = lock;
    lock->snapshot_->onChange = [weak] {
        if (auto self = weak.lock(); self && self->onChange) self->onChange();
    };
    return lock;
}

std::optional<bool> CachedSessionLock::isLocked() {
    const auto& state = snapshot_->value();
    return state ? state->locked : std::nullopt;
}

std::optional<bool> CachedSessionLock::isOnConsole() {
    const auto& state = snapshot_->value();
    return state ? state->onConsole : std::nullopt;
}

bool CachedSessionLock::lock() {
    std::weak_ptr<RefreshedSnapshot<SessionLockState>> weak = snapshot_;
    snapshot_->runOnWorker([reader = reader_, weak, &main = main_] {
        const bool accepted = reader->lock();
        main.post([weak, accepted] {
            if (!accepted) hostLog().error("the screen could not be locked");
            if (auto snapshot = weak.lock()) snapshot->refresh();
        });
    });
    return true;
}

}  // namespace kestrune
