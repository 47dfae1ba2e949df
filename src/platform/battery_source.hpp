#pragma once
// The computer's own battery (not a mouse's or a phone's).
#include <optional>

namespace kestrune {

struct BatteryState {
    double level = 0;  // 0 to 1, as the battery reports it (not clamped)
    bool isCharging = false;
    bool operator==(const BatteryState&) const = default;
};

class BatterySource {
  public:
    virtual ~BatterySource() = default;
    // Nothing when the computer has no internal battery.
    virtual std::optional<BatteryState> battery() = 0;
};

}  // namespace kestrune
