#pragma once
// One UDP request and the datagrams that answer it. Blocking: callers run it on a worker, never on the
// main executor. Behind an interface so the router clients can be tested against fakes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/continuous_clock.hpp"

namespace kestrune {

struct UdpRequest {
    Bytes payload;
    std::string host;  // numeric IPv4 or IPv6 text; IPv6 may carry a zone
    std::uint16_t port = 0;
    // Keep only the first datagram from the host itself; otherwise every datagram from anyone.
    bool firstReplyOnly = true;
    Duration timeout{};
    // Times after the first send at which the payload is sent again while no answer has come.
    std::vector<Duration> resendAfter;
    // Numeric address the socket is bound to before sending (empty: the system picks).
    std::string bindAddress;
    // At most this many datagrams are kept when firstReplyOnly is clear.
    std::size_t maxDatagrams = 32;
};

class UdpExchange {
  public:
    virtual ~UdpExchange() = default;
    // The accepted datagrams in arrival order; empty on any failure.
    virtual std::vector<Bytes> sendUDP(const UdpRequest& request) = 0;
};

}  // namespace kestrune
