#pragma once
// Launch at login: the settings' toggle, and the one registration at the first start from an install
// location. The registration's file work runs in the background; its result comes back on the main
// executor as a new revision, after which the toggle reads the real status.
#include <cstdint>
#include <functional>
#include <memory>

#include "app/settings/settings_store.hpp"
#include "app/shell/login_item.hpp"
#include "base/executor.hpp"

namespace kestrune {

class LaunchAtLogin : public std::enable_shared_from_this<LaunchAtLogin> {
  public:
    // Runs a job off the main executor, in the order given.
    using Background = std::function<void(std::function<void()>)>;

    static std::shared_ptr<LaunchAtLogin> create(Executor& main, std::shared_ptr<SettingsStore> settings,
                                                 std::shared_ptr<LoginItemRegistration> item,
                                                 bool isInApplicationsFolder, Background background);

    // The status as last read (false until the first read has come back).
    bool launchAtLogin() const { return enabled_; }
    std::int64_t loginItemRevision() const { return revision_; }
    // Registers or unregisters; a failure is dropped, and the revision goes up either way.
    void setLaunchAtLogin(bool enabled);
    // At the first start from an install location: marks it done (before registering, never
    // retried), then registers unless already registered. A user who turns it off later stays off.
    void setUpLoginItemOnce();

    // Main executor: the revision went up.
    std::function<void()> onRevisionChange;

    LaunchAtLogin(Executor& main, std::shared_ptr<SettingsStore> settings,
                  std::shared_ptr<LoginItemRegistration> item, bool isInApplicationsFolder,
                  Background background);  // use create()

  private:
    // Posts the status back; bumps the revision when a change was asked for. main must outlive the
    // background jobs.
    static void finish(Executor& main, std::weak_ptr<LaunchAtLogin> weak, bool enabled, bool bump);

    Executor& main_;
    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<LoginItemRegistration> item_;
    bool isInApplicationsFolder_;
    Background background_;
    bool enabled_ = false;
    std::int64_t revision_ = 0;
};

}  // namespace kestrune
