#pragma once
// What the computer's network looks like to the rest of the host: the Tailscale address, global IPv6
// addresses, the default routers, the carrier-grade NAT test and the address that faces the gateway.
// No state is kept: each call reads the source afresh. Every outside address (the probe target) is
// the caller's; nothing here points outside by itself.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hop_prober.hpp"
#include "platform/net_source.hpp"
#include "remote/ip_address.hpp"
#include "remote/local_interface.hpp"

namespace kestrune {

struct NetworkInfo {
    // Lenient: empty pieces and pieces that are not numbers are skipped, so 1.2.3.4.example.com gives
    // 1.2.3.4. Only for the host's own interface text; outside text goes through strictIPv4.
    static std::optional<std::uint32_t> parseIPv4(std::string_view text);

    // The first tun-kind entry with a carrier-grade address: how a Tailscale client shows itself.
    static std::optional<std::string> tailscaleAddress(const std::vector<LocalInterface>& all);
    static std::optional<std::string> tailscaleAddress(NetSource& source);

    // Up, non-loopback global addresses on Ethernet or Wi-Fi, at most three, with empty netmasks.
    static std::vector<LocalInterface> globalIPv6Addresses(const std::vector<RawInterface>& interfaces);
    static std::vector<LocalInterface> globalIPv6Addresses(NetSource& source);

    static std::optional<std::string> ipv4Gateway(NetSource& source);
    // The link-local default router on that interface, with its zone (fe80::1%eth0).
    static std::optional<std::string> ipv6Gateway(NetSource& source, const std::string& interfaceName);

    // Behind carrier-grade NAT when a hop after the first (the home router) is in 100.64/10.
    static bool isBehindCarrierNAT(const std::vector<Hop>& hops);
    // Probes toward target, a public resolver's address that the caller's settings hold, and reports
    // on the main executor.
    static void isBehindCarrierNAT(HopProber& prober, std::uint32_t target, std::function<void(bool)> onDone);

    // The first entry on the gateway's subnet.
    static std::optional<std::string> localAddressFacing(std::string_view gateway,
                                                         const std::vector<LocalInterface>& all);
    static std::optional<std::string> localAddressFacing(NetSource& source, std::string_view gateway);
};

// The /64 prefixes of every global address on Ethernet or Wi-Fi, up or not.
std::set<IPv6Prefix> localIPv6Prefixes(const std::vector<RawInterface>& interfaces);
// isLocal for a peer's host text with this computer's prefixes; reads the interfaces only when the
// address's ranges do not decide.
bool isLocal(std::string_view host, NetSource& source);

// The kind of the interface that holds a local address (IPv4 as IPv4-mapped bytes): what carries a
// connection whose local end is that address. None when no interface holds it.
std::optional<InterfaceKind> kindOfLocalAddress(const std::vector<RawInterface>& interfaces,
                                                const IPv6Bytes& localAddress);

}  // namespace kestrune
