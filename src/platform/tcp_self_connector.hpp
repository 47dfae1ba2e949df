#pragma once
// A TCP listener on every address and any port, and a TCP connection to one of the computer's own
// addresses: the two halves of the local-network test. Every event comes on the main executor, never
// from inside the call that caused it, and none comes after cancel().
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

class ProbeListener {
  public:
    enum class State { setup, ready, failed, cancelled };
    virtual ~ProbeListener() = default;

    // A peer connected; its connection is closed already.
    std::function<void()> onNewConnection;
    std::function<void(State)> onStateChange;

    virtual void start() = 0;
    // The port once ready; none before, or when it cannot be read.
    virtual std::optional<std::uint16_t> port() const = 0;
    virtual void cancel() = 0;
};

class ProbeConnection {
  public:
    // waiting: the connection cannot go ahead for now (the path is unsatisfied).
    enum class State { setup, preparing, waiting, ready, failed, cancelled };
    virtual ~ProbeConnection() = default;

    std::function<void(State)> onStateChange;

    virtual void start() = 0;
    // Whether the connection's path is held back because local-network access is denied. Linux has no
    // such permission, so its connections never say so.
    virtual bool localNetworkDenied() const = 0;
    virtual void cancel() = 0;
};

class TcpSelfConnector {
  public:
    virtual ~TcpSelfConnector() = default;
    // None when no listener can be made at all.
    virtual std::unique_ptr<ProbeListener> makeListener() = 0;
    // host: a numeric address.
    virtual std::unique_ptr<ProbeConnection> makeConnection(const std::string& host, std::uint16_t port) = 0;
};

}  // namespace kestrune
