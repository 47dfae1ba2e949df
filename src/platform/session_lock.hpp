#pragma once
// The lock state of the user's desktop session; none means no source could tell. The readers that
// ask the desktop (LogindSessionLock) wait for their short time-outs, so the main executor reads
// through a cache of them (CachedSessionLock), which answers at once and says onChange.
#include <functional>
#include <optional>

namespace kestrune {

class SessionLock {
  public:
    virtual ~SessionLock() = default;
    virtual std::optional<bool> isLocked() = 0;
    // Whether the session is the one on the local screen and keyboard (not a remote or background one).
    virtual std::optional<bool> isOnConsole() = 0;
    // Asks the session's locker to lock the screen; false when nobody accepted.
    virtual bool lock() = 0;

    // Called on the main executor after the lock or console state changed, by sources that notice.
    std::function<void()> onChange;
};

}  // namespace kestrune
