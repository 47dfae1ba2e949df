#pragma once
// The connection layer under PeerConnection and HostServer, shaped like the phone's network stack:
// a Connection carries whole frames (kind + payload) over TLS, a Listener accepts Connections, and a
// TransportFactory makes both. TLSTransportFactory is the real one (OpenSSL over non-blocking sockets
// on the executor); unit tests put fakes in its place (tests/session/fake_transport.hpp).
//
// Threading: everything runs on the executor the factory was given, and every handler is called there,
// never from inside the call that caused it. Connection::send is the one call allowed from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/bytes.hpp"
#include "protocol/transport_parameters.hpp"
#include "session/network_error.hpp"

namespace kestrune {

struct Endpoint {
    std::string host;  // numeric address; an IPv4 peer on a dual-stack listener reads as plain IPv4
    std::uint16_t port = 0;
    // "192.168.1.20:51234", "[fe80::1]:51234"
    std::string description() const;
    bool operator==(const Endpoint&) const = default;
};

enum class ConnectionState { setup, preparing, ready, waiting, failed, cancelled };

// One receive: a frame, or the end of the stream (isFinal with no content). A frame may hold the
// unlock password, so its bytes are wiped wherever one is dropped: left in a connection's inbox when it
// closes, or on its way to a receiver that went away.
struct ReceivedMessage {
    std::optional<std::uint32_t> kind;  // none when no frame came with it
    Bytes content;
    bool isFinal = false;

    ReceivedMessage() = default;
    ReceivedMessage(std::optional<std::uint32_t> k, Bytes c, bool final = false)
        : kind(k), content(std::move(c)), isFinal(final) {}
    ReceivedMessage(const ReceivedMessage&) = default;
    ReceivedMessage(ReceivedMessage&&) noexcept = default;
    ReceivedMessage& operator=(const ReceivedMessage& other) {
        if (this != &other) {
            wipeBytes(content);
            kind = other.kind;
            content = other.content;
            isFinal = other.isFinal;
        }
        return *this;
    }
    ReceivedMessage& operator=(ReceivedMessage&& other) noexcept {
        if (this != &other) {
            wipeBytes(content);
            kind = other.kind;
            content = std::move(other.content);
            isFinal = other.isFinal;
        }
        return *this;
    }
    ~ReceivedMessage() { wipeBytes(content); }
};

class Connection {
  public:
    using StateHandler = std::function<void(ConnectionState, OptionalNetworkError)>;
    using ReceiveHandler = std::function<void(ReceivedMessage)>;
    using SendCompletion = std::function<void(OptionalNetworkError)>;

    virtual ~Connection() = default;
    virtual void setStateHandler(StateHandler handler) = 0;
    // setup -> preparing -> ready (handshake done) | failed (with an error); cancel -> cancelled.
    virtual void start() = 0;
    // Asks for the next frame; one receive outstanding at a time. Not answered after cancel.
    virtual void receiveMessage(ReceiveHandler handler) = 0;
    // Any thread; never blocks. Frames go out in the order of the calls. The completion runs once on the
    // executor: no error once the frame's last byte was written to the socket, an error when it failed,
    // was refused (payload above the frame limit), or was still queued when the connection ended.
    virtual void send(std::uint32_t kind, Bytes payload, SendCompletion completion) = 0;
    // Ends the connection at once; the cancelled state follows. A second cancel does nothing.
    virtual void cancel() = 0;
    // This computer's end of the connection: the address of the interface that carries it.
    virtual std::optional<Endpoint> localEndpoint() const { return std::nullopt; }
    virtual Endpoint remoteEndpoint() const = 0;
    // Accepted connections: called once, on the executor, when the peer's whole ClientHello has come
    // in. Until then the peer has shown nothing but an open socket. Connections that cannot tell
    // never call it.
    virtual void setHelloHandler(std::function<void()> handler) { (void)handler; }
};

enum class ListenerState { setup, ready, failed, cancelled };

class Listener {
  public:
    using StateHandler = std::function<void(ListenerState, OptionalNetworkError)>;
    using ConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

    virtual ~Listener() = default;
    virtual void setStateHandler(StateHandler handler) = 0;
    // Each accepted connection arrives not yet started; the receiver starts (or cancels) it.
    virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
    // Starts accepting; ready follows once the port is known, failed if accepting breaks for good.
    virtual void start() = 0;
    virtual std::optional<std::uint16_t> port() const = 0;
    virtual void cancel() = 0;
};

class TransportFactory {
  public:
    virtual ~TransportFactory() = default;
    // A listener on port (any free port when none), with the given parameters for every connection it
    // accepts; none when the port cannot be bound.
    virtual std::shared_ptr<Listener> makeListener(const TransportParameters& parameters,
                                                   std::optional<std::uint16_t> port) = 0;
    // A client connection to a numeric address (not started); none when the address does not parse.
    virtual std::shared_ptr<Connection> makeConnection(const TransportParameters& parameters,
                                                       const Endpoint& remote) = 0;
};

}  // namespace kestrune
