#pragma once
// The lock state of the user's desktop session. Reads are synchronous and bounded by short
// time-outs; none means no source could tell.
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
};

}  // namespace kestrune
