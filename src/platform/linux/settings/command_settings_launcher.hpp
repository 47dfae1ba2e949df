#pragma once
// Settings links on a Linux desktop: each link may name a command (a setting; a fixed argument
// vector, never a shell). A link without one is only logged: no desktop has pages for these
// permissions. The command starts detached on the launcher's own queue, so the main executor never
// waits for it.
#include <map>
#include <string>
#include <vector>

#include "base/serial_queue.hpp"
#include "platform/settings_launcher.hpp"

namespace kestrune {

class CommandSettingsLauncher final : public SettingsLauncher {
  public:
    using Commands = std::map<std::string, std::vector<std::string>>;
    explicit CommandSettingsLauncher(Commands commands = {}) : commands_(std::move(commands)) {}
    void openSettingsPage(const std::string& link) override;

  private:
    Commands commands_;
    SerialQueue queue_{"settings-launcher"};
};

}  // namespace kestrune
