#pragma once
// What the firmware says the computer is.
#include <optional>
#include <string>

namespace kestrune {

class HardwareInfo {
  public:
    virtual ~HardwareInfo() = default;
    // The model identifier ("MacBookAir10,1" on a Mac), trimmed; nothing when unknown or empty.
    virtual std::optional<std::string> modelIdentifier() = 0;
    // The raw bytes of the firmware's product name ("MacBook Air (M2, 2022)"), as stored.
    virtual std::optional<std::string> productNameBytes() = 0;
    // Whether a built-in panel (a laptop's or an all-in-one's screen) is connected.
    virtual bool hasBuiltInDisplay() = 0;
};

}  // namespace kestrune
