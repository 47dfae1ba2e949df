#pragma once
// Default routes out of the kernel's route tables (/proc/net/route, /proc/net/ipv6_route). Reading the
// kernel's numbers gives bytes, never router text that would need checking.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/ip_address.hpp"

namespace kestrune {

struct IPv4Route {
    std::string interfaceName;
    std::uint32_t destination = 0;
    std::uint32_t gateway = 0;
    std::uint32_t mask = 0;
    unsigned flags = 0;
    std::uint32_t metric = 0;
    bool operator==(const IPv4Route&) const = default;
};

struct IPv6Route {
    std::string interfaceName;
    IPv6Bytes destination{};
    unsigned prefixLength = 0;
    IPv6Bytes nextHop{};
    std::uint32_t metric = 0;
    unsigned flags = 0;
    bool operator==(const IPv6Route&) const = default;
};

// Route flags as the kernel writes them.
inline constexpr unsigned kRouteUp = 0x0001;
inline constexpr unsigned kRouteGateway = 0x0002;
inline constexpr unsigned kRouteReject = 0x0200;

// Lines that do not have the table's form are skipped.
std::vector<IPv4Route> parseIPv4Routes(std::string_view table);
std::vector<IPv6Route> parseIPv6Routes(std::string_view table);

// The usable default route through a router with the lowest metric (the first of equals): reject
// routes and routes without a gateway do not count.
std::optional<IPv4Route> defaultIPv4Route(const std::vector<IPv4Route>& routes);
// The same for IPv6 on one interface, through a link-local router only; its text carries the zone.
std::optional<std::string> defaultIPv6Router(const std::vector<IPv6Route>& routes,
                                             const std::string& interfaceName);

}  // namespace kestrune
