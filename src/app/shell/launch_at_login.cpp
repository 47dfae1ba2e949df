/*
 * Keeps a cached login status on the main executor while the blocking registration calls run
 * through background_. Each job captures the item, a weak reference and the main executor, then
 * hands its result to finish(), which posts it back. Only the posted task changes enabled_ and
 * revision_, so neither needs a lock.
 */
#include "app/shell/launch_at_login.hpp"

#include "app/settings/host_settings.hpp"

namespace kestrune {

// The object must be owned by a shared_ptr, because weak_from_this() in the jobs yields an empty
// reference otherwise and their results would be lost.
std::shared_ptr<LaunchAtLogin> LaunchAtLogin::create(Executor& main, std::shared_ptr<SettingsStore> settings,
                                                     std::shared_ptr<LoginItemRegistration> item,
                                                     bool isInApplicationsFolder, Background background) {
    return std::make_shared<LaunchAtLogin>(main, std::move(settings), std::move(item), isInApplicationsFolder,
                                           std::move(background));
}

LaunchAtLogin::LaunchAtLogin(Executor& main, std::shared_ptr<SettingsStore> settings,
                             std::shared_ptr<LoginItemRegistration> item, bool isInApplicationsFolder,
                             Background background)
    : main_(main),
      settings_(std::move(settings)),
      item_(std::move(item)),
      isInApplicationsFolder_(isInApplicationsFolder),
      background_(std::move(background)) {}

// Called in the background, so it never holds the object there: the last owner lets go on main.
void LaunchAtLogin::finish(Executor& main, std::weak_ptr<LaunchAtLogin> weak, bool enabled, bool bump) {
    // The weak reference is locked only inside the posted task; if the object is gone by then, the
    // result is dropped.
    main.post([weak = std::move(weak), enabled, bump] {
        auto self = weak.lock();
        if (!self) return;
        self->enabled_ = enabled;
        if (!bump) return;
        ++self->revision_;
        // The handler is copied before the call, so it may replace onRevisionChange while it runs.
        if (auto handler = self->onRevisionChange) handler();
    });
}

void LaunchAtLogin::setLaunchAtLogin(bool enabled) {
    background_([main = &main_, weak = weak_from_this(), item = item_, enabled] {
        (void)(enabled ? item->enable() : item->disable());
        // The status is read again instead of assuming the request worked, so a failed enable
        // reports false.
        finish(*main, weak, item->isEnabled(), true);
    });
}

void LaunchAtLogin::setUpLoginItemOnce() {
    // Away from an install location the flag stays unset, so a later start from one can still
    // register.
    const bool setUp =
        isInApplicationsFolder_ && !readBool(*settings_, settings_key::didSetUpLoginItem, false);
    if (setUp) settings_->setValue(settings_key::didSetUpLoginItem, true);
    // The status is read either way, so the toggle starts from the real one.
    background_([main = &main_, weak = weak_from_this(), item = item_, setUp] {
        const bool enabled = item->isEnabled();
        if (setUp && !enabled) {
            (void)item->enable();
            finish(*main, weak, item->isEnabled(), true);
            return;
        }
        finish(*main, weak, enabled, false);
    });
}

}  // namespace kestrune
