#pragma once
// A Listener on a non-blocking listening socket; each accepted socket becomes a server-side
// TLSConnection sharing this listener's TLS context (one context per listener, never shared).
#include <memory>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "session/tls_context.hpp"
#include "session/transport.hpp"

namespace kestrune {

class TLSListener final : public Listener, public std::enable_shared_from_this<TLSListener> {
  public:
    // Binds now; none (with errno in *error when given) when the port cannot be bound or TLS cannot be set
    // up.
    static std::shared_ptr<TLSListener> make(Executor& executor, const TransportParameters& parameters,
                                             const std::string& address, std::uint16_t port,
                                             int* error = nullptr);
    ~TLSListener() override;

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewConnectionHandler(ConnectionHandler handler) override {
        connectionHandler_ = std::move(handler);
    }
    void start() override;
    std::optional<std::uint16_t> port() const override { return port_; }
    void cancel() override;

  private:
    TLSListener(Executor& executor, std::shared_ptr<TLSContext> context, TCPOptions tcp, int fd);
    void acceptAll();
    void notify(ListenerState state, OptionalNetworkError error);
    void closeSocket();

    Executor& executor_;
    std::shared_ptr<TLSContext> context_;
    TCPOptions tcp_;
    int fd_ = -1;
    std::optional<std::uint16_t> port_;
    TaskHandle watch_;
    TaskHandle resume_;
    bool started_ = false;
    bool cancelled_ = false;
    StateHandler stateHandler_;
    ConnectionHandler connectionHandler_;
};

}  // namespace kestrune
