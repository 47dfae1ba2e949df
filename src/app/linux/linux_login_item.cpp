#include "app/linux/linux_login_item.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/logger.hpp"

namespace kestrune {

LinuxLoginItem::LinuxLoginItem(Executor& main, std::shared_ptr<SettingsStore> settings,
                               const std::string& executable, bool isInApplicationsFolder)
    : launch_(LaunchAtLogin::create(
          main, std::move(settings),
          std::make_shared<LoginItem>(configHome(), std::string(kLogSubsystem), executable),
          isInApplicationsFolder,
          [queue = &queue_](std::function<void()> job) { queue->async(std::move(job)); })) {}

std::string LinuxLoginItem::configHome() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return config;
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home + "/.config";
}

}  // namespace kestrune
