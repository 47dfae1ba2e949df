#pragma once
// The host's login item on Linux: the XDG autostart entry that starts this program, set up once at
// the first start from an install location. The entry is read and written on a queue of its own.
#include <memory>
#include <string>

#include "app/controller/host_ports.hpp"
#include "app/shell/launch_at_login.hpp"
#include "base/serial_queue.hpp"

namespace kestrune {

class LinuxLoginItem final : public LoginItemSetup {
  public:
    // executable: this program's path as it was at start-up. main must outlive this object.
    LinuxLoginItem(Executor& main, std::shared_ptr<SettingsStore> settings, const std::string& executable,
                   bool isInApplicationsFolder);

    void setUpOnce() override { launch_->setUpLoginItemOnce(); }
    LaunchAtLogin& launchAtLogin() { return *launch_; }

    // XDG_CONFIG_HOME when it is absolute, else ~/.config.
    static std::string configHome();

  private:
    std::shared_ptr<LaunchAtLogin> launch_;
    SerialQueue queue_{"login-item"};  // declared last: finished before the rest goes
};

}  // namespace kestrune
