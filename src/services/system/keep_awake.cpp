/*
 * Keeps at most one idle inhibitor hold in step with two conditions, mains power and the user's
 * setting: update re-reads the power source, takes a hold when both are true and none is held, and
 * drops it when either is false.
 */
#include "services/system/keep_awake.hpp"

#include "base/logger.hpp"

namespace kestrune {

KeepAwake::KeepAwake(std::shared_ptr<PowerSource> power, std::shared_ptr<IdleInhibitor> inhibitor)
    : power_(std::move(power)), inhibitor_(std::move(inhibitor)) {}

bool KeepAwake::isOnACPower() {
    // Without a power source to ask, the computer counts as plugged in.
    return !power_ || power_->isOnACPower();
}

void KeepAwake::update() {
    isPluggedIn_ = isOnACPower();
    if (isPluggedIn_ && isEnabled_) {
        if (hold_) return;
        hold_ = inhibitor_ ? inhibitor_->inhibitIdle(kWho, kReason) : nullptr;
        if (hold_) {
            reportedFailure_ = false;
            hostLog().info("keeping the computer awake while it is plugged in");
        } else if (!reportedFailure_) {
            // Asked again every ten seconds: say it once.
            reportedFailure_ = true;
            hostLog().error("could not keep the computer awake: the idle inhibitor was refused");
        }
        return;
    }
    if (hold_) {
        hold_.reset();
        hostLog().info("no longer keeping the computer awake");
    }
}

}  // namespace kestrune
