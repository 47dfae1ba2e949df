#pragma once
// Keeps the computer from suspending for idleness while it runs on mains power and the user asked
// for it, so the phone can still reach it. The host controller sets isEnabled and calls update at
// start-up, on every change of the setting and every ten seconds. Confined to the main executor.
#include <memory>

#include "platform/idle_inhibitor.hpp"
#include "platform/power_source.hpp"

namespace kestrune {

class KeepAwake final {
  public:
    static constexpr const char* kWho = "Kestrune";
    static constexpr const char* kReason =
        "Kestrune Host keeps this Mac reachable from your iPhone while it's plugged in.";

    KeepAwake(std::shared_ptr<PowerSource> power, std::shared_ptr<IdleInhibitor> inhibitor);

    // Re-tests the power source and takes or releases the inhibitor; a refused one is asked for again
    // on the next call.
    void update();
    bool isOnACPower();

    bool isPluggedIn() const { return isPluggedIn_; }
    bool isHolding() const { return hold_ != nullptr; }
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled) { isEnabled_ = enabled; }

  private:
    std::shared_ptr<PowerSource> power_;
    std::shared_ptr<IdleInhibitor> inhibitor_;
    std::unique_ptr<InhibitorHold> hold_;  // destroyed last-but-one: a held inhibitor goes with us
    bool isPluggedIn_ = true;
    bool isEnabled_ = false;
    bool reportedFailure_ = false;
};

}  // namespace kestrune
