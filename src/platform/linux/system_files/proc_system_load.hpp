#pragma once
// CPU counters from the first line of /proc/stat, memory from /proc/meminfo.
#include <string>

#include "platform/system_load.hpp"

namespace kestrune {

class ProcSystemLoad final : public SystemLoad {
  public:
    explicit ProcSystemLoad(std::string procRoot = "/proc") : root_(std::move(procRoot)) {}
    std::optional<CpuTicks> cpuTicks() override;
    std::optional<MemoryInfo> memory() override;

  private:
    std::string root_;
};

}  // namespace kestrune
