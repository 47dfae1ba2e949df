#pragma once
// Whether the desktop session is locked, and unlocking it by typing the user's password at the lock
// screen the way a person would: user activity, Shift, the password, Return, then watch the lock go.
// The caller checks who may ask; this only refuses what cannot be typed safely. The password is held
// only by the running sequence, never logged, and wiped once typed. Confined to the main executor.
#include <functional>
#include <memory>
#include <string_view>

#include "base/executor.hpp"
#include "base/secure_string.hpp"
#include "platform/desktop_controls.hpp"
#include "platform/session_lock.hpp"
#include "services/input/input_injector.hpp"

namespace kestrune {

struct UnlockTiming {
    Duration afterActivity = std::chrono::milliseconds(600);
    Duration afterShift = std::chrono::milliseconds(700);
    Duration afterTyping = std::chrono::milliseconds(150);
    Duration checkInterval = std::chrono::milliseconds(250);
    int checks = 12;
    Duration afterCharacter = std::chrono::milliseconds(14);
};

class ScreenLock final : public std::enable_shared_from_this<ScreenLock> {
  public:
    using Completion = std::function<void(bool unlocked)>;

    static std::shared_ptr<ScreenLock> create(Executor& executor, std::shared_ptr<SessionLock> session,
                                              std::shared_ptr<DesktopControls> desktop,
                                              UnlockTiming timing = {});
    ScreenLock(Executor& executor, std::shared_ptr<SessionLock> session,
               std::shared_ptr<DesktopControls> desktop,
               UnlockTiming timing);  // use create()
    ~ScreenLock();
    ScreenLock(const ScreenLock&) = delete;
    ScreenLock& operator=(const ScreenLock&) = delete;

    // False when the state cannot be read.
    bool isLocked();
    // Locked, and the session is the one on the local screen.
    bool isLockedOnConsole();

    // Calls done with true when the screen is known to be unlocked at the end; false when it stayed
    // locked or its state cannot be read. A request while a sequence runs, on a screen not locked on
    // the console, or with a password that is empty or holds control characters, types nothing and
    // answers at once. done is not called if this object goes away first.
    void unlock(SecureString password, std::shared_ptr<InputInjector> injector, Completion done);
    bool isUnlocking() const { return isUnlocking_; }

    // Empty, not UTF-8, or with a control, line or paragraph separator character: typing it would
    // submit part of it.
    static bool isTypablePassword(std::string_view password);

  private:
    struct Run;
    bool isKnownUnlocked();
    void after(Duration delay, std::shared_ptr<Run> run, void (ScreenLock::*step)(std::shared_ptr<Run>));
    void pressShift(std::shared_ptr<Run> run);
    void typePassword(std::shared_ptr<Run> run);
    void pressReturn(std::shared_ptr<Run> run);
    void check(std::shared_ptr<Run> run);
    void finish(std::shared_ptr<Run> run, bool unlocked);

    Executor& executor_;
    std::shared_ptr<SessionLock> session_;
    std::shared_ptr<DesktopControls> desktop_;
    UnlockTiming timing_;
    bool isUnlocking_ = false;
    TaskHandle step_;
};

}  // namespace kestrune
