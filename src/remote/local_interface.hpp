#pragma once
// The computer's usable IPv4 interface addresses: up, not loopback, not a bridge, not 169.254/16.
// Plain copies; every call to all() reads the system afresh.
#include <string>
#include <vector>

#include "platform/net_source.hpp"

namespace kestrune {

struct LocalInterface {
    std::string name;     // interface name, e.g. eth0, wlan0, wg0
    std::string address;  // numeric text (dotted quad for IPv4)
    std::string netmask;  // numeric text; empty for IPv6 entries
    // Interface names say nothing on Linux (tailscale0, wg0, enp3s0): the shared classifier's kind
    // is what the address list, the invite and the probe judge VPNs by.
    InterfaceKind kind = InterfaceKind::other;
    bool operator==(const LocalInterface&) const = default;

    static std::vector<LocalInterface> all(NetSource& source);
    // The rule of all() over an interface list, in the list's order.
    static std::vector<LocalInterface> filter(const std::vector<RawInterface>& interfaces);
};

// A VPN interface or a carrier-grade (100.64/10) address: shared as a VPN address, left out of invites.
bool isVPNOrCarrierGrade(const LocalInterface& entry);

}  // namespace kestrune
