#include "remote/network_info.hpp"

#include <charconv>

#include "remote/route_table.hpp"

namespace kestrune {

std::optional<std::uint32_t> NetworkInfo::parseIPv4(std::string_view text) {
    std::vector<std::uint32_t> numbers;
    while (true) {
        const auto dot = text.find('.');
        const auto piece = text.substr(0, dot);
        std::uint32_t value = 0;
        const auto* end = piece.data() + piece.size();
        if (!piece.empty()) {
            const auto [ptr, ec] = std::from_chars(piece.data(), end, value, 10);
            if (ec == std::errc() && ptr == end) numbers.push_back(value);
        }
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (numbers.size() != 4) return std::nullopt;
    for (const auto n : numbers)
        if (n > 255) return std::nullopt;
    return (numbers[0] << 24) | (numbers[1] << 16) | (numbers[2] << 8) | numbers[3];
}

std::optional<std::string> NetworkInfo::tailscaleAddress(const std::vector<LocalInterface>& all) {
    for (const auto& entry : all) {
        if (entry.kind != InterfaceKind::tun) continue;
        const auto address = parseIPv4(entry.address);
        if (address && isCarrierGradeIPv4(*address)) return entry.address;
    }
    return std::nullopt;
}

std::optional<std::string> NetworkInfo::tailscaleAddress(NetSource& source) {
    return tailscaleAddress(LocalInterface::all(source));
}

std::vector<LocalInterface> NetworkInfo::globalIPv6Addresses(const std::vector<RawInterface>& interfaces) {
    std::vector<LocalInterface> out;
    for (const auto& raw : interfaces) {
        if (out.size() == 3) break;
        if (!raw.up || raw.loopback || raw.family != AddressFamily::ipv6) continue;
        if (!isEthernetOrWiFi(raw.kind) || !isGlobalIPv6(raw.address)) continue;
        out.push_back({raw.name, formatIPv6(raw.address), "", raw.kind});
    }
    return out;
}

std::vector<LocalInterface> NetworkInfo::globalIPv6Addresses(NetSource& source) {
    return globalIPv6Addresses(source.interfaces());
}

std::optional<std::string> NetworkInfo::ipv4Gateway(NetSource& source) {
    const auto table = source.ipv4RouteTable();
    if (!table) return std::nullopt;
    const auto route = defaultIPv4Route(parseIPv4Routes(*table));
    if (!route) return std::nullopt;
    return formatIPv4(route->gateway);
}

std::optional<std::string> NetworkInfo::ipv6Gateway(NetSource& source, const std::string& interfaceName) {
    const auto table = source.ipv6RouteTable();
    if (!table) return std::nullopt;
    return defaultIPv6Router(parseIPv6Routes(*table), interfaceName);
}

bool NetworkInfo::isBehindCarrierNAT(const std::vector<Hop>& hops) {
    // The first hop is the home router, whose own address says nothing about the provider.
    for (const auto& hop : hops)
        if (hop.ttl >= 2 && hop.address && isCarrierGradeIPv4(*hop.address)) return true;
    return false;
}

void NetworkInfo::isBehindCarrierNAT(HopProber& prober, std::uint32_t target,
                                     std::function<void(bool)> onDone) {
    prober.trace(target, HopProbeOptions{},
                 [onDone = std::move(onDone)](std::vector<Hop> hops) { onDone(isBehindCarrierNAT(hops)); });
}

std::optional<std::string> NetworkInfo::localAddressFacing(std::string_view gateway,
                                                           const std::vector<LocalInterface>& all) {
    const auto target = parseIPv4(gateway);
    if (!target) return std::nullopt;
    for (const auto& entry : all) {
        const auto address = parseIPv4(entry.address);
        const auto mask = parseIPv4(entry.netmask);
        if (address && mask && (*address & *mask) == (*target & *mask)) return entry.address;
    }
    return std::nullopt;
}

std::optional<std::string> NetworkInfo::localAddressFacing(NetSource& source, std::string_view gateway) {
    return localAddressFacing(gateway, LocalInterface::all(source));
}

std::set<IPv6Prefix> localIPv6Prefixes(const std::vector<RawInterface>& interfaces) {
    std::set<IPv6Prefix> out;
    for (const auto& raw : interfaces)
        if (raw.family == AddressFamily::ipv6 && isEthernetOrWiFi(raw.kind) && isGlobalIPv6(raw.address))
            out.insert(prefix64(raw.address));
    return out;
}

bool isLocal(std::string_view host, NetSource& source) {
    const auto address = parseHostAddress(host);
    if (!address) return false;
    if (isLocal(*address, {})) return true;
    if (mappedIPv4(*address)) return false;
    return isLocal(*address, localIPv6Prefixes(source.interfaces()));
}

std::optional<InterfaceKind> kindOfLocalAddress(const std::vector<RawInterface>& interfaces,
                                                const IPv6Bytes& localAddress) {
    const auto v4 = mappedIPv4(localAddress);
    for (const auto& raw : interfaces) {
        if (v4) {
            if (raw.family == AddressFamily::ipv4 && ipv4FromBytes(raw.address.data()) == *v4)
                return raw.kind;
        } else if (raw.family == AddressFamily::ipv6 && raw.address == localAddress) {
            return raw.kind;
        }
    }
    return std::nullopt;
}

}  // namespace kestrune
