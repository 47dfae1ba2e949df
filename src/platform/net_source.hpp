#pragma once
// What the operating system says about the computer's network: every interface address with the kind
// of its interface, and the kernel's route tables as text. Every call reads the system afresh.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// What carries an interface's traffic. One classifier decides it for every user (address list,
// invite, local-network test, probe), so a WireGuard peer with a 10.x address is a tunnel everywhere.
enum class InterfaceKind {
    other,  // unknown, or a link that carries no LAN traffic (InfiniBand, CAN)
    loopback,
    ethernet,  // wired, and veth, VLAN, bond: inside a container the LAN interface is a veth
    wifi,
    bridge,  // a software switch (docker0, virbr0)
    tun,     // tun/tap and WireGuard devices: VPN clients
    ppp,
    ipTunnel,  // ipip, sit, gre
};

inline bool isEthernetOrWiFi(InterfaceKind kind) {
    return kind == InterfaceKind::ethernet || kind == InterfaceKind::wifi;
}
// Interfaces whose addresses belong to a VPN rather than the local network.
inline bool isVPN(InterfaceKind kind) {
    return kind == InterfaceKind::tun || kind == InterfaceKind::ppp || kind == InterfaceKind::ipTunnel;
}

enum class AddressFamily { ipv4, ipv6 };

// One address of one interface, as the interface list gives it.
struct RawInterface {
    using Bytes = std::array<std::uint8_t, 16>;
    std::string name;
    InterfaceKind kind = InterfaceKind::other;
    bool up = false;
    bool loopback = false;
    AddressFamily family = AddressFamily::ipv4;
    Bytes address{};  // network byte order; IPv4 fills the first 4 bytes
    std::optional<Bytes> netmask;
    bool operator==(const RawInterface&) const = default;
};

class NetSource {
  public:
    virtual ~NetSource() = default;
    // Every IPv4 and IPv6 address of every interface, in the system's order; empty when unreadable.
    virtual std::vector<RawInterface> interfaces() = 0;
    virtual InterfaceKind kindOf(const std::string& interfaceName) = 0;
    // The kernel's route tables in the /proc/net/route and /proc/net/ipv6_route formats.
    virtual std::optional<std::string> ipv4RouteTable() = 0;
    virtual std::optional<std::string> ipv6RouteTable() = 0;
};

}  // namespace kestrune
