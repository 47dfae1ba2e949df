/*
 * Accepts TCP connections on the executor and hands each one, wrapped in a server-side
 * TLSConnection, to the connection handler. make() builds the TLS context and the listening
 * socket, start() watches that socket, and each wake-up runs acceptAll(). State changes go through
 * notify(), which posts them, so a state handler doesn't run inside start() or cancel(). Tasks
 * left with the executor hold weak pointers, so they don't keep the listener alive.
 */
#include "session/tls_listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/after_if_alive.hpp"
#include "session/tcp_socket.hpp"
#include "session/tls_connection.hpp"

namespace kestrune {
namespace {

// Out of descriptors or memory: the socket stays readable, so accepting at once again would spin.
constexpr int kAcceptBatch = 16;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// On Linux, accept also reports network errors already pending on the new connection. These
// concern one peer, not the listening socket, so the loop moves on; each still uses up one of the
// 16 turns.
bool isTransient(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

}  // namespace

TLSListener::TLSListener(Executor& executor, std::shared_ptr<TLSContext> context, TCPOptions tcp, int fd)
    : executor_(executor), context_(std::move(context)), tcp_(tcp), fd_(fd), port_(localPort(fd)) {}

std::shared_ptr<TLSListener> TLSListener::make(Executor& executor, const TransportParameters& parameters,
                                               const std::string& address, std::uint16_t port, int* error) {
    auto context = TLSContext::make(parameters.tls, TLSRole::server);
    if (!context) {
        // TLSContext::make gives no errno, so every failure there is reported as EINVAL, before a
        // port is bound.
        if (error) *error = EINVAL;
        return nullptr;
    }
    auto fd = openListeningSocket(address, port, parameters);
    if (!fd) {
        if (error) *error = fd.error();
        return nullptr;
    }
    return std::shared_ptr<TLSListener>(new TLSListener(executor, std::move(context), parameters.tcp, *fd));
}

TLSListener::~TLSListener() {
    closeSocket();
}

void TLSListener::start() {
    if (started_ || cancelled_) return;
    started_ = true;
    std::weak_ptr<TLSListener> weak = weak_from_this();
    watch_ = executor_.watch(fd_, kFdReadable, [weak](unsigned) {
        if (auto self = weak.lock()) self->acceptAll();
    });
    notify(ListenerState::ready, std::nullopt);
}

void TLSListener::acceptAll() {
    // A bounded batch per wake-up: under a connect flood the backlog never runs dry, and the accepted
    // connections (and everything else on the executor) must get their turn too.
    for (int accepted = 0; accepted < kAcceptBatch && !cancelled_; ++accepted) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd =
            ::accept4(fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            if (isTransient(error)) continue;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // Stops watching for 100 ms while descriptors or memory are short; the watch
                // itself stays registered, so the timer only has to turn its events back on.
                executor_.updateWatch(watch_, 0);
                resume_ = afterIfAlive(executor_, kAcceptPause, weak_from_this(), [](TLSListener& self) {
                    if (!self.cancelled_) self.executor_.updateWatch(self.watch_, kFdReadable);
                });
                return;
            }
            watch_.cancel();
            notify(ListenerState::failed, NetworkError::posix(error));
            return;
        }
        // Inherited from the listening socket already; set again so nothing depends on inheritance.
        applyTCPOptions(fd, tcp_);
        auto connection = TLSConnection::make(executor_, fd, context_, endpointOf(address));
        // TLSConnection::make has already closed fd when it fails, so closing it here could hit a
        // reused descriptor.
        if (!connection) continue;
        if (!connectionHandler_) {
            connection->cancel();
            continue;
        }
        auto keep = shared_from_this();  // the handler may drop the listener
        // A copy, so a handler that replaces itself doesn't destroy the function being run.
        auto handler = connectionHandler_;
        handler(std::move(connection));
    }
}

void TLSListener::cancel() {
    if (cancelled_) return;
    // Set before the post below, so that a ready or failed still queued is dropped in notify().
    cancelled_ = true;
    closeSocket();
    notify(ListenerState::cancelled, std::nullopt);
}

void TLSListener::closeSocket() {
    // The watch ends before the descriptor is closed, since the kernel may give the same number to
    // a new socket. Setting fd_ to -1 lets the destructor run this again after cancel().
    watch_.cancel();
    resume_.cancel();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TLSListener::notify(ListenerState state, OptionalNetworkError error) {
    executor_.post([weak = weak_from_this(), state, error = std::move(error)] {
        auto self = weak.lock();
        if (!self || !self->stateHandler_) return;
        if (self->cancelled_ && state != ListenerState::cancelled) return;
        auto handler = self->stateHandler_;
        handler(state, error);
    });
}

}  // namespace kestrune
