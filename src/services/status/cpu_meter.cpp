#include "services/status/cpu_meter.hpp"

#include <algorithm>

namespace kestrune {

double CPUMeter::sample(const std::optional<CpuTicks>& reading) {
    if (!reading) return 0;
    if (!previous_) {
        previous_ = reading;
        return 0;
    }
    // 64-bit counters do not wrap; one that steps back (iowait does) counts as no advance.
    double total = 0;
    double idle = 0;
    for (std::size_t i = 0; i < CpuTicks::count; ++i) {
        const auto now = reading->counters[i];
        const auto before = previous_->counters[i];
        const double delta = now > before ? static_cast<double>(now - before) : 0.0;
        total += delta;
        if (i == CpuTicks::idle || i == CpuTicks::iowait) idle += delta;
    }
    previous_ = reading;
    if (total > 0) return std::min(1.0, (total - idle) / total);
    return 0;
}

}  // namespace kestrune
