#pragma once
// The kernel's CPU time counters and memory figures.
#include <array>
#include <cstdint>
#include <optional>

namespace kestrune {

// Time every CPU together spent in each state since boot, in clock ticks.
struct CpuTicks {
    enum Counter { user, nice, system, idle, iowait, irq, softirq, steal, count };
    std::array<std::uint64_t, count> counters{};
};

struct MemoryInfo {
    std::uint64_t totalKiB = 0;
    std::uint64_t availableKiB = 0;
};

class SystemLoad {
  public:
    virtual ~SystemLoad() = default;
    virtual std::optional<CpuTicks> cpuTicks() = 0;
    virtual std::optional<MemoryInfo> memory() = 0;
};

}  // namespace kestrune
