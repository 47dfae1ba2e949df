#include "session/tcp_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune {
namespace {

int setInt(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

// The error is an argument so that errno is read before close() runs, which may overwrite it.
int closeWith(int fd, int error) {
    ::close(fd);
    return error;
}

}  // namespace

// With SIGPIPE ignored, a write to a closed connection returns EPIPE, which the caller can handle,
// where the default action would end the process. The setting holds for the whole process.
void ignoreBrokenPipeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

int applyTCPOptions(int fd, const TCPOptions& options) {
    const int results[] = {
        setInt(fd, IPPROTO_TCP, TCP_NODELAY, options.noDelay ? 1 : 0),
        setInt(fd, SOL_SOCKET, SO_KEEPALIVE, options.keepAlive ? 1 : 0),
        options.keepAlive
            ? setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(options.keepAliveIdle.count()))
            : 0,
        options.keepAlive
            ? setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(options.keepAliveInterval.count()))
            : 0,
        options.keepAlive ? setInt(fd, IPPROTO_TCP, TCP_KEEPCNT, options.keepAliveCount) : 0,
        setInt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(options.userTimeout.count())),
        options.notSentLowWater > 0 ? setInt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, options.notSentLowWater) : 0,
        options.sendBuffer > 0 ? setInt(fd, SOL_SOCKET, SO_SNDBUF, options.sendBuffer) : 0,
    };
    for (int r : results) {
        if (r) return r;
    }
    return 0;
}

Expected<int, int> openListeningSocket(const std::string& address, std::uint16_t port,
                                       const TransportParameters& parameters) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET6;
    if (address.empty()) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
        six->sin6_family = AF_INET6;
        six->sin6_addr = in6addr_any;
        six->sin6_port = htons(port);
        length = sizeof *six;
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&storage);
        auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
        if (::inet_pton(AF_INET, address.c_str(), &four->sin_addr) == 1) {
            family = four->sin_family = AF_INET;
            four->sin_port = htons(port);
            length = sizeof *four;
        } else if (::inet_pton(AF_INET6, address.c_str(), &six->sin6_addr) == 1) {
            six->sin6_family = AF_INET6;
            six->sin6_port = htons(port);
            length = sizeof *six;
        } else {
            return unexpected(EINVAL);
        }
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && address.empty() && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
        // No IPv6 on this machine: every IPv4 interface instead.
        auto* four = reinterpret_cast<sockaddr_in*>(&storage);
        storage = {};
        four->sin_family = family = AF_INET;
        four->sin_addr.s_addr = htonl(INADDR_ANY);
        four->sin_port = htons(port);
        length = sizeof *four;
        fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) return unexpected(errno);
    // Dual stack: IPv4 phones reach an IPv6 listener as mapped addresses.
    if (family == AF_INET6) setInt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    // Only SO_REUSEADDR: SO_REUSEPORT would let another process share the port and take connections.
    if (parameters.allowLocalEndpointReuse) {
        if (int e = setInt(fd, SOL_SOCKET, SO_REUSEADDR, 1)) return unexpected(closeWith(fd, e));
    }
    // Accepted sockets inherit these.
    if (int e = applyTCPOptions(fd, parameters.tcp)) return unexpected(closeWith(fd, e));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0)
        return unexpected(closeWith(fd, errno));
    if (::listen(fd, SOMAXCONN) != 0) return unexpected(closeWith(fd, errno));
    return fd;
}

Expected<ConnectingSocket, int> openConnectingSocket(const Endpoint& remote, const TCPOptions& options) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* four = reinterpret_cast<sockaddr_in*>(&storage);
    auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, remote.host.c_str(), &four->sin_addr) == 1) {
        four->sin_family = AF_INET;
        four->sin_port = htons(remote.port);
        length = sizeof *four;
    } else if (::inet_pton(AF_INET6, remote.host.c_str(), &six->sin6_addr) == 1) {
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(remote.port);
        length = sizeof *six;
    } else {
        return unexpected(EINVAL);
    }
    int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return unexpected(errno);
    if (int e = applyTCPOptions(fd, options)) return unexpected(closeWith(fd, e));
    // EINPROGRESS is the normal answer of a non-blocking connect and counts as error 0. Other
    // failures, such as ECONNREFUSED, are returned with the open fd, which the caller then owns.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS) {
        return ConnectingSocket{fd, errno};
    }
    return ConnectingSocket{fd, 0};
}

Endpoint endpointOf(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = {};
    Endpoint endpoint;
    if (address.ss_family == AF_INET) {
        const auto* four = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &four->sin_addr, host, sizeof host);
        endpoint.port = ntohs(four->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* six = reinterpret_cast<const sockaddr_in6*>(&address);
        // A mapped address carries the IPv4 address in its last four bytes, 12 to 15.
        if (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
            // An IPv4 phone on the dual-stack listener: show and judge it as the IPv4 address it is.
            ::inet_ntop(AF_INET, &six->sin6_addr.s6_addr[12], host, sizeof host);
        } else {
            ::inet_ntop(AF_INET6, &six->sin6_addr, host, sizeof host);
        }
        endpoint.port = ntohs(six->sin6_port);
    }
    endpoint.host = host;
    return endpoint;
}

std::optional<Endpoint> localEndpoint(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    return endpointOf(address);
}

std::optional<std::uint16_t> localPort(int fd) {
    const auto local = localEndpoint(fd);
    if (!local) return std::nullopt;
    return local->port;
}

}  // namespace kestrune
