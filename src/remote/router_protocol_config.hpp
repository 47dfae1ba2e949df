#pragma once
// Where and how long the NAT-PMP and PCP clients talk to the router.
#include <chrono>
#include <cstdint>
#include <vector>

#include "base/continuous_clock.hpp"

namespace kestrune {

struct RouterProtocolConfig {
    std::uint16_t port = 5351;
    Duration timeout = std::chrono::milliseconds(1500);
    // Sent again while unanswered, so one lost datagram does not count as a router that refuses.
    std::vector<Duration> resendAfter{std::chrono::milliseconds(250), std::chrono::milliseconds(750)};
};

}  // namespace kestrune
