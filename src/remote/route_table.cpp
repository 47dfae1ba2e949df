#include "remote/route_table.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace kestrune {
namespace {

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const auto start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <class F>
void forEachLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        f(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

template <class T>
std::optional<T> number(std::string_view text, int base) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// The kernel prints the address as the 32-bit word it holds in memory, so the bytes of that word in
// this machine's order are the address's bytes in network order.
std::optional<std::uint32_t> kernelIPv4(std::string_view hex) {
    if (hex.size() != 8) return std::nullopt;
    const auto word = number<std::uint32_t>(hex, 16);
    if (!word) return std::nullopt;
    return ntohl(*word);
}

std::optional<IPv6Bytes> kernelIPv6(std::string_view hex) {
    if (hex.size() != 32) return std::nullopt;
    IPv6Bytes out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto byte = number<unsigned>(hex.substr(2 * i, 2), 16);
        if (!byte) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(*byte);
    }
    return out;
}

}  // namespace

std::vector<IPv4Route> parseIPv4Routes(std::string_view table) {
    std::vector<IPv4Route> out;
    forEachLine(table, [&](std::string_view line) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
        const auto f = fields(line);
        if (f.size() < 8) return;
        const auto destination = kernelIPv4(f[1]);
        const auto gateway = kernelIPv4(f[2]);
        const auto flags = number<unsigned>(f[3], 16);
        const auto metric = number<std::uint32_t>(f[6], 10);
        const auto mask = kernelIPv4(f[7]);
        if (!destination || !gateway || !flags || !metric || !mask) return;
        out.push_back({std::string(f[0]), *destination, *gateway, *mask, *flags, *metric});
    });
    return out;
}

std::vector<IPv6Route> parseIPv6Routes(std::string_view table) {
    std::vector<IPv6Route> out;
    forEachLine(table, [&](std::string_view line) {
        // dest plen src splen nexthop metric refcnt use flags device
        const auto f = fields(line);
        if (f.size() != 10) return;
        const auto destination = kernelIPv6(f[0]);
        const auto length = f[1].size() == 2 ? number<unsigned>(f[1], 16) : std::nullopt;
        const auto nextHop = kernelIPv6(f[4]);
        const auto metric = f[5].size() == 8 ? number<std::uint32_t>(f[5], 16) : std::nullopt;
        const auto flags = f[8].size() == 8 ? number<unsigned>(f[8], 16) : std::nullopt;
        if (!destination || !length || !nextHop || !metric || !flags) return;
        out.push_back({std::string(f[9]), *destination, *length, *nextHop, *metric, *flags});
    });
    return out;
}

std::optional<IPv4Route> defaultIPv4Route(const std::vector<IPv4Route>& routes) {
    std::optional<IPv4Route> best;
    for (const auto& route : routes) {
        if (route.destination != 0 || route.mask != 0 || route.gateway == 0) continue;
        if ((route.flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
        if (route.flags & kRouteReject) continue;
        if (!best || route.metric < best->metric) best = route;
    }
    return best;
}

std::optional<std::string> defaultIPv6Router(const std::vector<IPv6Route>& routes,
                                             const std::string& interfaceName) {
    const IPv6Route* best = nullptr;
    for (const auto& route : routes) {
        if (route.prefixLength != 0 || route.destination != IPv6Bytes{}) continue;
        if (route.interfaceName != interfaceName || !isLinkLocalIPv6(route.nextHop)) continue;
        if ((route.flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
        if (route.flags & kRouteReject) continue;
        if (!best || route.metric < best->metric) best = &route;
    }
    if (!best) return std::nullopt;
    return withZone(formatIPv6(best->nextHop), interfaceName);
}

}  // namespace kestrune
