#pragma once
// Mains power as the kernel's power-supply class reports it. Supplies that power a device rather
// than the computer (a mouse's battery) do not count. No battery of the computer's own: a desktop,
// plugged in, whatever its Mains or USB supplies read.
#include <string>

#include "platform/battery_source.hpp"
#include "platform/power_source.hpp"

namespace kestrune {

class SysfsPowerSource final : public PowerSource, public BatterySource {
  public:
    explicit SysfsPowerSource(std::string root = "/sys/class/power_supply") : root_(std::move(root)) {}
    bool isOnACPower() override;
    // The first system battery by name; full on mains power counts as charging.
    std::optional<BatteryState> battery() override;

  private:
    std::string root_;
};

}  // namespace kestrune
