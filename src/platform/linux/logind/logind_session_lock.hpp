#pragma once
// The session's lock state from logind (the session's LockedHint, which lockers and desktops set,
// and its Active flag for the console) and the screen saver services' GetActive: locked when either
// says so, unlocked when those that answer all say not.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/logind/bus_connection.hpp"
#include "platform/session_lock.hpp"

namespace kestrune {

struct LogindOptions {
    std::optional<std::string> systemBus;   // none: the system bus
    std::optional<std::string> sessionBus;  // none: the user's session bus
    // The logind session; none: XDG_SESSION_ID, else the caller's own ("auto").
    std::optional<std::string> sessionId;
    std::chrono::milliseconds callTimeout{500};
};

class LogindSessionLock final : public SessionLock {
  public:
    explicit LogindSessionLock(LogindOptions options = {});

    std::optional<bool> isLocked() override;
    std::optional<bool> isOnConsole() override;
    bool lock() override;

  private:
    std::optional<std::string> sessionPath();
    std::optional<bool> sessionProperty(const char* name);

    LogindOptions options_;
    BusConnection system_;
    BusConnection session_;
    std::optional<std::string> sessionPath_;
};

}  // namespace kestrune
