#include "platform/linux/net/linux_net_source.hpp"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace kestrune {
namespace {

// Route tables of a busy router run to a few hundred kilobytes; more than this is not a route table.
constexpr std::size_t kMaxTableBytes = 4 << 20;

std::optional<std::string> readProcFile(const std::string& path) {
    // /proc files report size 0: read to the end, with a cap.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxTableBytes) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool copyAddress(const sockaddr* sa, AddressFamily& family, RawInterface::Bytes& out) {
    if (!sa) return false;
    if (sa->sa_family == AF_INET) {
        family = AddressFamily::ipv4;
        std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        return true;
    }
    if (sa->sa_family == AF_INET6) {
        family = AddressFamily::ipv6;
        std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
        return true;
    }
    return false;
}

}  // namespace

LinuxNetSource::LinuxNetSource(LinuxNetPaths paths)
    : paths_(std::move(paths)), classifier_(paths_.sysClassNet) {}

std::vector<RawInterface> LinuxNetSource::interfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::vector<RawInterface> out;
    std::map<std::string, InterfaceKind> kinds;
    for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name) continue;
        RawInterface raw;
        if (!copyAddress(ifa->ifa_addr, raw.family, raw.address)) continue;
        raw.name = ifa->ifa_name;
        raw.up = (ifa->ifa_flags & IFF_UP) != 0;
        raw.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
        AddressFamily maskFamily{};
        RawInterface::Bytes mask{};
        if (copyAddress(ifa->ifa_netmask, maskFamily, mask) && maskFamily == raw.family) raw.netmask = mask;
        auto kind = kinds.find(raw.name);
        if (kind == kinds.end()) kind = kinds.emplace(raw.name, classifier_.kindOf(raw.name)).first;
        raw.kind = kind->second;
        out.push_back(std::move(raw));
    }
    ::freeifaddrs(list);
    return out;
}

std::optional<std::string> LinuxNetSource::ipv4RouteTable() {
    return readProcFile(paths_.ipv4Routes);
}
std::optional<std::string> LinuxNetSource::ipv6RouteTable() {
    return readProcFile(paths_.ipv6Routes);
}

}  // namespace kestrune
