/*
 * Answers the mains and battery questions from two fields and records each query, so a test can
 * change the power situation between polls.
 */
#pragma once
// Mains power and the battery as the test sets them.
#include <optional>

#include "fakes/call_log.hpp"
#include "platform/battery_source.hpp"
#include "platform/power_source.hpp"

namespace kestrune::testing {

// Implements both interfaces so that a single object can stand for the machine's whole power
// supply.
class FakePowerSource final : public PowerSource, public BatterySource, public RecordsCalls {
  public:
    FakePowerSource() : RecordsCalls("power") {}

    bool onAC = true;
    // Unset by default, so `battery` returns nullopt until a test supplies a state.
    std::optional<BatteryState> batteryState;

    bool isOnACPower() override {
        record("isOnACPower");
        return onAC;
    }
    std::optional<BatteryState> battery() override {
        record("battery");
        return batteryState;
    }
};

}  // namespace kestrune::testing
