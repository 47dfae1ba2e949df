#pragma once
// Maps a TCP port with a PCP MAP request, over IPv4 (client in IPv4-mapped form) or IPv6. Blocking,
// for a worker thread.
#include <cstdint>
#include <optional>
#include <string>

#include "remote/pcp_message.hpp"
#include "remote/router_protocol_config.hpp"
#include "remote/udp_exchange.hpp"

namespace kestrune {

class PcpClient {
  public:
    PcpClient(UdpExchange& udp, RouterProtocolConfig config = {}) : udp_(udp), config_(std::move(config)) {}

    // server: IPv4 text, or IPv6 text with a zone; client: IPv6 text, IPv4-mapped for an IPv4 client.
    // The socket is bound to the client address: servers refuse a request whose source differs from
    // the client field. Lifetime 0 deletes the mapping.
    std::optional<PcpMapping> pcpMap(const std::string& server, const std::string& client, std::uint16_t port,
                                     std::uint32_t lifetime);

  private:
    UdpExchange& udp_;
    RouterProtocolConfig config_;
};

}  // namespace kestrune
