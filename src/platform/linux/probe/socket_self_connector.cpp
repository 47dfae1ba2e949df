#include "platform/linux/probe/socket_self_connector.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune {

namespace {

// Events are delivered only while the object lives and has not been cancelled.
using AliveToken = std::shared_ptr<bool>;

class SocketListener final : public ProbeListener {
  public:
    SocketListener(Executor& main, int fd) : main_(main), fd_(fd) {}
    ~SocketListener() override { close(); }

    void start() override {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = 0;
        const bool ok =
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 && ::listen(fd_, 8) == 0;
        if (ok) {
            sockaddr_in bound{};
            socklen_t length = sizeof bound;
            if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
                port_ = ntohs(bound.sin_port);
            watch_ = main_.watch(fd_, kFdReadable, [this](unsigned) { acceptAll(); });
        }
        deliver(ok ? State::ready : State::failed);
    }
    std::optional<std::uint16_t> port() const override { return port_; }
    void cancel() override {
        *alive_ = false;
        close();
    }

  private:
    void acceptAll() {
        for (;;) {
            const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (peer < 0) return;  // EAGAIN, or a peer that gave up already
            ::close(peer);
            if (onNewConnection) onNewConnection();
            if (!*alive_) return;
        }
    }
    void deliver(State s) {
        main_.post([alive = alive_, fn = onStateChange, s] {
            if (*alive && fn) fn(s);
        });
    }
    void close() {
        watch_.cancel();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    Executor& main_;
    int fd_;
    std::optional<std::uint16_t> port_;
    TaskHandle watch_;
    AliveToken alive_ = std::make_shared<bool>(true);
};

class SocketConnection final : public ProbeConnection {
  public:
    SocketConnection(Executor& main, sockaddr_in target) : main_(main), target_(target) {}
    ~SocketConnection() override { close(); }

    void start() override {
        deliver(State::preparing);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            deliver(State::failed);
            return;
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) == 0) {
            deliver(State::ready);
            return;
        }
        if (errno != EINPROGRESS) {
            deliver(State::failed);
            return;
        }
        watch_ = main_.watch(fd_, kFdWritable, [this](unsigned) { connected(); });
    }
    bool localNetworkDenied() const override { return false; }
    void cancel() override {
        *alive_ = false;
        close();
    }

  private:
    void connected() {
        watch_.cancel();
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        deliver(error == 0 ? State::ready : State::failed);
    }
    void deliver(State s) {
        main_.post([alive = alive_, fn = onStateChange, s] {
            if (*alive && fn) fn(s);
        });
    }
    void close() {
        watch_.cancel();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    Executor& main_;
    sockaddr_in target_;
    int fd_ = -1;
    TaskHandle watch_;
    AliveToken alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<ProbeListener> SocketSelfConnector::makeListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::make_unique<SocketListener>(main_, fd);
}

std::unique_ptr<ProbeConnection> SocketSelfConnector::makeConnection(const std::string& host,
                                                                     std::uint16_t port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &target.sin_addr) != 1) return nullptr;
    return std::make_unique<SocketConnection>(main_, target);
}

}  // namespace kestrune
