#pragma once
// The local-network test on plain non-blocking sockets watched by the main executor. The listener
// takes every IPv4 address on a port the kernel picks; an arrival is accepted and closed at once,
// nothing is read. Linux has no local-network permission, so a connection never reports a denial: one
// that fails is left to the caller's time limit.
#include "base/executor.hpp"
#include "platform/tcp_self_connector.hpp"

namespace kestrune {

class SocketSelfConnector final : public TcpSelfConnector {
  public:
    // main must outlive every listener and connection made here.
    explicit SocketSelfConnector(Executor& main) : main_(main) {}
    std::unique_ptr<ProbeListener> makeListener() override;
    std::unique_ptr<ProbeConnection> makeConnection(const std::string& host, std::uint16_t port) override;

  private:
    Executor& main_;
};

}  // namespace kestrune
