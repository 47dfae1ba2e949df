#pragma once
// The phone's system actions and media keys, as a Linux desktop does them: media keys are the
// desktop's XF86 keys, caps lock is the keyboard's lock state, spaces are the window manager's
// desktops, and what Linux has no counterpart for presses the overview key. Nothing the phone sends
// becomes a program or a path: the only program run is the fixed one the host was configured with.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_controls.hpp"
#include "platform/session_lock.hpp"
#include "protocol/input_events.hpp"

namespace kestrune {

struct SystemControlsOptions {
    // A program that shows the desktop's overview, run for missionControl in place of the overview
    // key; empty: the key.
    std::vector<std::string> overviewCommand;
};

// Starts a program from a fixed argument vector without a shell; true once it runs.
using ProgramLauncher = std::function<bool(const std::vector<std::string>& argv)>;

class SystemControls final {
  public:
    SystemControls(std::shared_ptr<DesktopControls> desktop, std::shared_ptr<SessionLock> session,
                   ProgramLauncher launcher, SystemControlsOptions options = {});

    void pressMediaKey(MediaKey key);
    void setCapsLock(bool on);
    // None when the keyboard state cannot be read.
    std::optional<bool> isCapsLockOn();
    void wakeDisplay();
    // Runs the program when there is one and it starts, else presses the key.
    void openAppOrPressKey(const std::vector<std::string>& argv, DesktopKey fallback);
    // One system action from the phone.
    void perform(const SystemAction& action);

  private:
    std::shared_ptr<DesktopControls> desktop_;
    std::shared_ptr<SessionLock> session_;
    ProgramLauncher launcher_;
    SystemControlsOptions options_;
};

}  // namespace kestrune
