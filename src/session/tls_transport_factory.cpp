/*
 * Builds TLS listeners and client connections on one shared executor, returning null when the TLS
 * context or the socket cannot be made.
 */
#include "session/tls_transport_factory.hpp"

#include "session/tcp_socket.hpp"
#include "session/tls_connection.hpp"
#include "session/tls_listener.hpp"

namespace kestrune {

std::shared_ptr<Listener> TLSTransportFactory::makeListener(const TransportParameters& parameters,
                                                            std::optional<std::uint16_t> port) {
    // Port 0 lets the kernel pick a free port, which the listener then reports through port().
    return TLSListener::make(executor_, parameters, options_.listenAddress, port.value_or(0));
}

std::shared_ptr<Connection> TLSTransportFactory::makeConnection(const TransportParameters& parameters,
                                                                const Endpoint& remote) {
    auto context = TLSContext::make(parameters.tls, TLSRole::client);
    if (!context) return nullptr;
    auto socket = openConnectingSocket(remote, parameters.tcp);
    if (!socket) return nullptr;
    // A connect error found while opening the socket travels into the connection instead of
    // becoming a null result here.
    return TLSConnection::make(executor_, socket->fd, std::move(context), remote, socket->error);
}

}  // namespace kestrune
