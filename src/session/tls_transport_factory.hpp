#pragma once
// The real transport: TLS-PSK listeners and client connections on the executor.
#include <string>

#include "base/executor.hpp"
#include "session/transport.hpp"

namespace kestrune {

class TLSTransportFactory final : public TransportFactory {
  public:
    struct Options {
        // Where listeners bind: empty for every interface (dual-stack); tests pass "127.0.0.1".
        std::string listenAddress;
    };
    explicit TLSTransportFactory(Executor& executor) : TLSTransportFactory(executor, Options{}) {}
    TLSTransportFactory(Executor& executor, Options options)
        : executor_(executor), options_(std::move(options)) {}

    std::shared_ptr<Listener> makeListener(const TransportParameters& parameters,
                                           std::optional<std::uint16_t> port) override;
    std::shared_ptr<Connection> makeConnection(const TransportParameters& parameters,
                                               const Endpoint& remote) override;

  private:
    Executor& executor_;
    Options options_;
};

}  // namespace kestrune
