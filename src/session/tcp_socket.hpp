#pragma once
// Plain socket plumbing for the TLS transport: TCP options, listening and connecting sockets, all
// non-blocking and close-on-exec.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "protocol/transport_parameters.hpp"
#include "session/transport.hpp"

namespace kestrune {

// OpenSSL writes to sockets with write(2), so a peer that has gone makes the kernel raise SIGPIPE.
// The first TLS context made in the process calls this; a program may also call it early in main.
void ignoreBrokenPipeSignal();

// Sets no-delay, keepalive (idle, interval, count), the user timeout and the not-sent low-water mark.
// Returns the errno of the first option that failed, 0 when all were set.
int applyTCPOptions(int fd, const TCPOptions& options);

// Binds and listens. An empty address means every interface, dual-stack where IPv6 exists
// (IPv4 0.0.0.0 otherwise). Port 0 picks a free port. Fails with the errno of bind or listen.
Expected<int, int> openListeningSocket(const std::string& address, std::uint16_t port,
                                       const TransportParameters& parameters);

// Starts a non-blocking connect to a numeric address; the socket becomes writable when it has finished.
// A connect that failed at once (ECONNREFUSED on loopback) still returns the socket, with the error.
// Fails with EINVAL for an address that does not parse, else with the errno of socket().
struct ConnectingSocket {
    int fd = -1;
    int error = 0;
};
Expected<ConnectingSocket, int> openConnectingSocket(const Endpoint& remote, const TCPOptions& options);

// Numeric host and port of a socket address.
Endpoint endpointOf(const sockaddr_storage& address);
// The socket's own end; none when the socket has none.
std::optional<Endpoint> localEndpoint(int fd);
std::optional<std::uint16_t> localPort(int fd);

}  // namespace kestrune
