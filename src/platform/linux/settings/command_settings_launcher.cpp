#include "platform/linux/settings/command_settings_launcher.hpp"

#include <cstdlib>

#include "base/logger.hpp"
#include "platform/linux/xdg/app_launcher.hpp"

namespace kestrune {

void CommandSettingsLauncher::openSettingsPage(const std::string& link) {
    const auto it = commands_.find(link);
    if (it == commands_.end() || it->second.empty()) {
        hostLog().notice("This desktop has no settings page for " + link);
        return;
    }
    const char* path = std::getenv("PATH");
    queue_.async([argv = it->second, link, searchPath = std::string(path ? path : "/usr/bin:/bin")] {
        xdg::LaunchRequest request;
        request.argv = argv;
        request.searchPath = searchPath;
        if (!xdg::launchDetached(request)) hostLog().error("Could not open the settings page for " + link);
    });
}

}  // namespace kestrune
