#include "remote/fake_udp_router.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kestrune::testing {

namespace {

// address may be IPv6 with a zone (fe80::1%lan0): a router answers from the address it was asked at.
int boundSocket(const std::string& address, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return -1;
    const int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool bound = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!bound) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

std::string addressText(const sockaddr_storage& source) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (source.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&source)->sin_addr, buffer, sizeof buffer);
    else if (source.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&source)->sin6_addr, buffer,
                    sizeof buffer);
    return buffer;
}

}  // namespace

FakeUdpRouter::FakeUdpRouter(const std::string& address, std::uint16_t port, Handler handler,
                             const std::string& replyFrom)
    : handler_(std::move(handler)) {
    fd_ = boundSocket(address, port);
    if (fd_ < 0) return;
    if (!replyFrom.empty()) {
        replyFd_ = boundSocket(replyFrom, 0);
        if (replyFd_ < 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { loop(); });
}

FakeUdpRouter::~FakeUdpRouter() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    for (int fd : {fd_, replyFd_, stopFd_})
        if (fd >= 0) ::close(fd);
}

bool FakeUdpRouter::joinGroup(const std::string& group, const std::string& interfaceAddress) {
    ip_mreq request{};
    if (::inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr) != 1) return false;
    if (::inet_pton(AF_INET, interfaceAddress.c_str(), &request.imr_interface) != 1) return false;
    return ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

std::vector<UdpDatagram> FakeUdpRouter::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool FakeUdpRouter::waitForDatagrams(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void FakeUdpRouter::loop() {
    std::uint8_t buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        sockaddr_storage source{};
        socklen_t length = sizeof source;
        const auto got =
            ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source), &length);
        if (got < 0) continue;
        UdpDatagram datagram{Bytes(buffer, buffer + got), addressText(source)};
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            index = received_.size();
            received_.push_back(datagram);
        }
        changed_.notify_all();
        const int out = replyFd_ >= 0 ? replyFd_ : fd_;
        for (const auto& answer : handler_(datagram, index))
            ::sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&source), length);
    }
}

}  // namespace kestrune::testing
