#pragma once
// UdpExchange over a plain datagram socket: one socket per exchange, one 2048-byte receive buffer.
#include "remote/udp_exchange.hpp"

namespace kestrune {

class PosixUdpExchange final : public UdpExchange {
  public:
    std::vector<Bytes> sendUDP(const UdpRequest& request) override;
};

}  // namespace kestrune
