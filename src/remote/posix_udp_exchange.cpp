#include "remote/posix_udp_exchange.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "remote/pcp_address.hpp"

namespace kestrune {

namespace {

constexpr std::size_t kBufferSize = 2048;

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

AddrInfoPtr resolveNumeric(const std::string& host, std::uint16_t port, int family) {
    if (!isNumericHost(host)) return nullptr;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result) != 0 || !result)
        return nullptr;
    return AddrInfoPtr(result);
}

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// The reply must come from the very address we sent to; ports and zones are not compared.
bool fromTarget(const sockaddr* target, const sockaddr_storage& source) {
    if (source.ss_family != target->sa_family) return false;
    if (target->sa_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(target);
        const auto* b = reinterpret_cast<const sockaddr_in*>(&source);
        return a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (target->sa_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(target);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(&source);
        return std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
    }
    return false;
}

bool sendOnce(int fd, const UdpRequest& request, const addrinfo* target) {
    const auto sent = ::sendto(fd, request.payload.data(), request.payload.size(), MSG_NOSIGNAL,
                               target->ai_addr, target->ai_addrlen);
    return sent == static_cast<ssize_t>(request.payload.size());
}

}  // namespace

std::vector<Bytes> PosixUdpExchange::sendUDP(const UdpRequest& request) {
    std::vector<Bytes> received;
    const auto target = resolveNumeric(request.host, request.port, AF_UNSPEC);
    if (!target) return received;
    Socket socket(::socket(target->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) return received;
    if (!request.bindAddress.empty()) {
        const auto local = resolveNumeric(request.bindAddress, 0, target->ai_family);
        if (!local || ::bind(socket.fd(), local->ai_addr, local->ai_addrlen) != 0) return received;
    }
    const auto start = ContinuousClock::now();
    const auto deadline = start + request.timeout;
    if (!sendOnce(socket.fd(), request, target.get())) return received;

    std::vector<TimePoint> resends;
    for (const auto& after : request.resendAfter)
        if (after < request.timeout) resends.push_back(start + after);
    std::sort(resends.begin(), resends.end());
    std::size_t nextResend = 0;

    std::uint8_t buffer[kBufferSize];
    for (;;) {
        const auto now = ContinuousClock::now();
        if (now >= deadline) break;
        if (nextResend < resends.size() && now >= resends[nextResend]) {
            ++nextResend;
            if (received.empty()) sendOnce(socket.fd(), request, target.get());
            continue;
        }
        auto wakeAt = deadline;
        if (nextResend < resends.size()) wakeAt = std::min(wakeAt, resends[nextResend]);
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
        pollfd pfd{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(waitMs, 1)));
        if (ready <= 0) continue;
        sockaddr_storage source{};
        socklen_t sourceLength = sizeof source;
        const auto length = ::recvfrom(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (length <= 0) continue;
        if (request.firstReplyOnly && !fromTarget(target->ai_addr, source)) continue;
        received.emplace_back(buffer, buffer + length);
        if (request.firstReplyOnly || received.size() >= request.maxDatagrams) break;
    }
    return received;
}

}  // namespace kestrune
