#pragma once
// The model from DMI (x86) or the device tree (ARM), built-in panels from the DRM connectors.
#include <string>

#include "platform/hardware_info.hpp"

namespace kestrune {

class SysfsHardwareInfo final : public HardwareInfo {
  public:
    explicit SysfsHardwareInfo(std::string sysRoot = "/sys") : root_(std::move(sysRoot)) {}
    std::optional<std::string> modelIdentifier() override;
    std::optional<std::string> productNameBytes() override;
    bool hasBuiltInDisplay() override;

  private:
    std::string root_;
};

}  // namespace kestrune
