#pragma once
// CPU busy fraction between two readings of the kernel's counters. Confined to the main executor.
#include <optional>

#include "platform/system_load.hpp"

namespace kestrune {

class CPUMeter final {
  public:
    // 0 to 1: busy share of the time since the previous successful reading; 0 for the first reading
    // and for a failed one (which keeps the previous reading).
    double sample(const std::optional<CpuTicks>& reading);

  private:
    std::optional<CpuTicks> previous_;
};

}  // namespace kestrune
