#include "platform/linux/net/udp_hop_prober.hpp"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kestrune {
namespace {

constexpr int kMaxHopsLimit = 30;
constexpr std::uint16_t kFirstPort = 33434;  // traceroute's port range, which hosts leave closed

struct Probe {
    int fd = -1;
    int ttl = 0;
    bool open = false;
    std::optional<std::uint32_t> from;
    bool final = false;  // the answer was not "time exceeded": nothing lies beyond it

    Probe() = default;
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    ~Probe() {
        if (fd >= 0) ::close(fd);
    }
};

void startProbe(Probe& probe, std::uint32_t target) {
    probe.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe.fd < 0) return;
    const int on = 1;
    if (::setsockopt(probe.fd, SOL_IP, IP_RECVERR, &on, sizeof on) != 0) return;
    if (::setsockopt(probe.fd, SOL_IP, IP_TTL, &probe.ttl, sizeof probe.ttl) != 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(kFirstPort + probe.ttl - 1));
    to.sin_addr.s_addr = htonl(target);
    // No route gives an error here, and then no probe at all.
    if (::connect(probe.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return;
    const char payload[] = "kestrune hop probe";
    if (::send(probe.fd, payload, sizeof payload, 0) < 0) return;
    probe.open = true;
}

// Reads the error queue; true once the probe has its answer.
bool readAnswer(Probe& probe) {
    char data[64];
    char control[512];
    sockaddr_in offender{};
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_name = &offender;
    msg.msg_namelen = sizeof offender;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (::recvmsg(probe.fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        // An error queue that is empty yet signalled: a plain socket error (no ICMP source known).
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        return false;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err ee{};
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        if (ee.ee_origin != SO_EE_ORIGIN_ICMP) continue;
        // The offender follows the extended error in the same control message.
        sockaddr_in source{};
        std::memcpy(&source, CMSG_DATA(c) + sizeof ee, sizeof source);
        if (source.sin_family != AF_INET) continue;
        probe.from = ntohl(source.sin_addr.s_addr);
        probe.final = ee.ee_type != 11;  // 11: time exceeded in transit
        return true;
    }
    return false;
}

bool plausibleTarget(std::uint32_t target) {
    const auto first = target >> 24;
    return first != 0 && first < 224;  // not "this network", multicast or reserved
}

}  // namespace

std::vector<Hop> UdpHopProber::traceNow(std::uint32_t target, HopProbeOptions options) {
    const int maxHops = std::clamp(options.maxHops, 0, kMaxHopsLimit);
    if (maxHops == 0 || !plausibleTarget(target)) return {};
    std::vector<Probe> probes(static_cast<std::size_t>(maxHops));
    for (int i = 0; i < maxHops; ++i) {
        probes[i].ttl = i + 1;
        startProbe(probes[i], target);
    }
    const auto deadline = std::chrono::steady_clock::now() + options.perProbeTimeout;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Probe*> waiting;
        for (auto& probe : probes) {
            if (!probe.open) continue;
            fds.push_back({probe.fd, POLLIN, 0});
            waiting.push_back(&probe);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (fds.empty() || left.count() <= 0) break;
        // Waits in slices, so a very long limit cannot overflow poll's argument.
        const auto slice = std::min<std::chrono::milliseconds::rep>(left.count() + 1, 60000);
        const int n = ::poll(fds.data(), fds.size(), static_cast<int>(slice));
        if (n < 0 && errno != EINTR) break;
        for (std::size_t i = 0; n > 0 && i < fds.size(); ++i) {
            if (fds[i].revents & POLLERR) {
                if (readAnswer(*waiting[i])) waiting[i]->open = false;
            } else if (fds[i].revents & POLLIN) {
                // Nothing should answer a closed port with data; drop whatever came.
                char sink[64];
                while (::recv(fds[i].fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
                }
            }
        }
    }
    std::vector<Hop> hops;
    for (const auto& probe : probes) {
        hops.push_back({probe.ttl, probe.from});
        if (probe.from && probe.final) break;
    }
    return hops;
}

void UdpHopProber::trace(std::uint32_t target, HopProbeOptions options,
                         std::function<void(std::vector<Hop>)> onDone) {
    queue_.async([&main = main_, target, options, onDone = std::move(onDone)]() mutable {
        auto hops = traceNow(target, options);
        main.post(
            [onDone = std::move(onDone), hops = std::move(hops)]() mutable { onDone(std::move(hops)); });
    });
}

}  // namespace kestrune
