#pragma once
// The first routers on the way to an address, found by probes whose time to live runs out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/continuous_clock.hpp"

namespace kestrune {

struct Hop {
    int ttl = 0;
    std::optional<std::uint32_t> address;  // host byte order; none when nothing answered in time
    bool operator==(const Hop&) const = default;
};

struct HopProbeOptions {
    int maxHops = 3;
    Duration perProbeTimeout = std::chrono::seconds(1);
};

class HopProber {
  public:
    virtual ~HopProber() = default;
    // Probes toward target (IPv4, host byte order) with TTL 1 to maxHops, never on the main executor.
    // onDone gets one entry per TTL, up to the hop that reached the target, on the main executor.
    virtual void trace(std::uint32_t target, HopProbeOptions options,
                       std::function<void(std::vector<Hop>)> onDone) = 0;
};

}  // namespace kestrune
