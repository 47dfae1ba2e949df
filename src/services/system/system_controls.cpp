#include "services/system/system_controls.hpp"

#include "base/logger.hpp"

namespace kestrune {

SystemControls::SystemControls(std::shared_ptr<DesktopControls> desktop, std::shared_ptr<SessionLock> session,
                               ProgramLauncher launcher, SystemControlsOptions options)
    : desktop_(std::move(desktop)),
      session_(std::move(session)),
      launcher_(std::move(launcher)),
      options_(std::move(options)) {}

void SystemControls::pressMediaKey(MediaKey key) {
    if (desktop_) desktop_->tapKey(key);
}

void SystemControls::setCapsLock(bool on) {
    if (desktop_) desktop_->setCapsLock(on);
}

std::optional<bool> SystemControls::isCapsLockOn() {
    // No value means unknown, not off; the caps lock toggle in perform depends on the difference.
    return desktop_ ? desktop_->isCapsLockOn() : std::nullopt;
}

void SystemControls::wakeDisplay() {
    if (desktop_) desktop_->wakeDisplay();
}

void SystemControls::openAppOrPressKey(const std::vector<std::string>& argv, DesktopKey fallback) {
    // Tested from left to right: calling an empty launcher_ would throw std::bad_function_call.
    if (!argv.empty() && launcher_ && launcher_(argv)) return;
    if (desktop_) desktop_->tapKey(fallback);
}

void SystemControls::perform(const SystemAction& action) {
    using Kind = SystemAction::Kind;
    switch (action.kind) {
        case Kind::media:
            if (action.key) pressMediaKey(*action.key);
            return;
        case Kind::missionControl:
            openAppOrPressKey(options_.overviewCommand, DesktopKey::overview);
            return;
        // No desktop has one app's windows or a search field of its own key: the overview has both.
        case Kind::appExpose:
        case Kind::spotlight:
            if (desktop_) desktop_->tapKey(DesktopKey::overview);
            return;
        // Without a window manager's desktops there is nothing to switch; the Mac's control-arrow
        // would move the cursor in the focused app instead.
        case Kind::previousSpace:
        case Kind::nextSpace:
            // 1 asks for the next desktop and -1 for the previous one. A null desktop_ passes
            // silently; only a false answer is logged.
            if (desktop_ && !desktop_->switchDesktop(action.kind == Kind::nextSpace ? 1 : -1))
                hostLog().info("no desktops to switch");
            return;
        case Kind::showDesktop:
            if (desktop_ && !desktop_->toggleShowingDesktop())
                hostLog().info("the window manager cannot show the desktop");
            return;
        case Kind::lockScreen:
            // A null session_ counts as a failure and is logged, so a screen left unlocked does
            // not go unnoticed.
            if (!session_ || !session_->lock()) hostLog().error("the screen could not be locked");
            return;
        case Kind::toggleCapsLock:
            // Reads the state and sets its opposite. When it cannot be read nothing is set, as
            // there is no known state to reverse.
            if (const auto on = isCapsLockOn()) setCapsLock(!*on);
            return;
        case Kind::wakeDisplay:
            wakeDisplay();
            return;
    }
}

}  // namespace kestrune
