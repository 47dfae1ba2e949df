#pragma once
// One framed, TLS-protected connection to a phone, as three events (ready, message, closed) and a
// send with an optional completion. The event logic is platform-free: it sees only a Connection.
#include <functional>
#include <memory>
#include <optional>

#include "protocol/wire_message.hpp"
#include "session/network_error.hpp"
#include "session/transport.hpp"

namespace kestrune {

class PeerConnection final : public std::enable_shared_from_this<PeerConnection> {
  public:
    struct Event {
        enum class Type { ready, message, closed };
        Type type;
        WireMessage message{};       // message
        OptionalNetworkError error;  // closed: why, or none for a clean end or a cancel

        static Event ready() { return {Type::ready, {}, std::nullopt}; }
        static Event received(WireMessage m) { return {Type::message, std::move(m), std::nullopt}; }
        static Event closed(OptionalNetworkError e) { return {Type::closed, {}, std::move(e)}; }
    };
    using EventHandler = std::function<void(const Event&)>;
    using Completion = std::function<void(bool)>;

    static std::shared_ptr<PeerConnection> make(std::shared_ptr<Connection> connection);

    // Installs handleState on the connection (holding the peer weakly) and starts it. Executor thread.
    void start();
    // Receiver of events, on the executor thread; the owner may replace it inside any event. A message's
    // payload is wiped once the receiver returns: a receiver that keeps the bytes copies them.
    EventHandler onEvent;

    // Any thread, never blocks. The completion runs once on the executor: true once the frame was written
    // to the socket, false when it failed or the connection ended first. A failed send does not close.
    void send(WireMessage message, Completion completion = {});
    void send(WireKind kind, Bytes payload, Completion completion = {});
    // Ends the connection and reports closed with this error, once.
    void close(OptionalNetworkError error = std::nullopt);
    // Ends the connection as its owner does directly (handshake timeout, session close): closed with no
    // error follows from the cancelled state, unless onEvent was cleared first.
    void cancel() { connection_->cancel(); }

    bool didClose() const { return didClose_; }
    Endpoint remoteEndpoint() const { return connection_->remoteEndpoint(); }
    Connection& connection() { return *connection_; }

    void handleState(ConnectionState state, OptionalNetworkError error);

  private:
    explicit PeerConnection(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
    void receiveNext();
    void handleReceived(ReceivedMessage received);
    void deliver(const Event& event);

    std::shared_ptr<Connection> connection_;
    bool didClose_ = false;
};

}  // namespace kestrune
