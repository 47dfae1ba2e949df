#pragma once
// Opens a page of the desktop's settings for a settings link. A link the desktop has no page for is
// only logged. Never waits on the main executor.
#include <string>

namespace kestrune {

class SettingsLauncher {
  public:
    virtual ~SettingsLauncher() = default;
    virtual void openSettingsPage(const std::string& link) = 0;
};

}  // namespace kestrune
