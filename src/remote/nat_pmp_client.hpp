#pragma once
// Asks the gateway for its external address and for TCP mappings by NAT-PMP. Blocking calls, for a
// worker thread.
#include <cstdint>
#include <optional>
#include <string>

#include "remote/router_protocol_config.hpp"
#include "remote/udp_exchange.hpp"

namespace kestrune {

struct NatPmpMapping {
    std::uint16_t externalPort = 0;
    std::uint32_t lifetime = 0;  // as granted; the gateway may shorten what was asked for
};

class NatPmpClient {
  public:
    NatPmpClient(UdpExchange& udp, RouterProtocolConfig config = {})
        : udp_(udp), config_(std::move(config)) {}

    // gateway: dotted IPv4 text.
    std::optional<std::string> natPMPExternalAddress(const std::string& gateway);
    // The mapped external port; lifetime 0 deletes the mapping.
    std::optional<std::uint16_t> natPMPMap(const std::string& gateway, std::uint16_t port,
                                           std::uint32_t lifetime);
    // The same with the lifetime the gateway granted.
    std::optional<NatPmpMapping> natPMPMapping(const std::string& gateway, std::uint16_t port,
                                               std::uint32_t lifetime);

  private:
    std::optional<Bytes> exchange(const std::string& gateway, Bytes payload);
    UdpExchange& udp_;
    RouterProtocolConfig config_;
};

}  // namespace kestrune
