// The address list, the remote-access summary and the away-from-home rule as tables over the
// interfaces, the listener's port, the mapper's state, the IPv6 result and the setting.
#include "app/remote_access/shared_addresses.hpp"

#include "app/remote_access/host_address_printer.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kestrune {
namespace {

using Kind = HostAddress::Kind;
using State = PortMappingState;
using V6 = IPv6Reachability;
using Status = RemoteAccessInfo::Status;

constexpr std::uint16_t kPort = 51870;

// Takes the kind before the address, while the struct is filled as name, address, netmask, kind.
// The netmask is the same for all entries, so no expectation here turns on it.
LocalInterface entry(std::string name, InterfaceKind kind, std::string address) {
    return {std::move(name), std::move(address), "255.255.255.0", kind};
}

const std::vector<LocalInterface> kHome = {entry("wg0", InterfaceKind::tun, "10.8.0.2"),
                                           entry("eth0", InterfaceKind::ethernet, "192.168.1.20"),
                                           entry("wlan0", InterfaceKind::wifi, "192.168.1.30")};

TEST(SharedAddressesTest, EachInterfaceIsVPNByItsKindOrACarrierGradeAddress) {
    struct Case {
        LocalInterface entry;
        Kind kind;
    };
    const Case cases[] = {
        {entry("wg0", InterfaceKind::tun, "100.100.1.2"), Kind::vpn},
        {entry("tailscale0", InterfaceKind::tun, "100.101.2.3"), Kind::vpn},
        {entry("wg0", InterfaceKind::tun, "10.8.0.2"), Kind::vpn},
        {entry("ppp0", InterfaceKind::ppp, "10.64.3.2"), Kind::vpn},
        {entry("gre1", InterfaceKind::ipTunnel, "172.16.9.1"), Kind::vpn},
        {entry("eth0", InterfaceKind::ethernet, "192.168.1.20"), Kind::lan},
        {entry("eth0", InterfaceKind::ethernet, "100.72.0.9"), Kind::vpn},
        {entry("wlan0", InterfaceKind::wifi, "100.127.255.254"), Kind::vpn},
        {entry("wlan0", InterfaceKind::wifi, "100.128.0.1"), Kind::lan},
        // Names say nothing: only the classifier's kind counts.
        {entry("utun4", InterfaceKind::ethernet, "192.168.5.5"), Kind::lan},
        {entry("ppp9", InterfaceKind::wifi, "10.1.1.1"), Kind::lan},
    };
    for (const auto& c : cases) {
        // The fields not set here keep their defaults, which add no internet address; the
        // comparison with a list of one entry relies on that.
        RemoteAccessInputs in;
        in.serverPort = kPort;
        in.interfaces = {c.entry};
        EXPECT_EQ(sharedAddresses(in), (std::vector<HostAddress>{{c.entry.address, kPort, c.kind}}))
            << c.entry.name << " " << c.entry.address;
    }
}

// The list is built in a fixed order: interfaces, then the mapped or forwarded address, then IPv6.
// A mapping brings its own outside port, such as 40001, while an IPv6 address is paired with the
// listener's port because no translation is involved. Without a listener port the list is empty,
// even with a mapping ready and IPv6 open.
TEST(SharedAddressesTest, ListOverPortMappingIPv6AndSetting) {
    struct Case {
        const char* name;
        bool allowed;
        std::uint16_t port;
        State state;
        V6 ipv6;
        std::vector<HostAddress> expected;
    };
    const HostAddress wg{"10.8.0.2", kPort, Kind::vpn}, eth{"192.168.1.20", kPort, Kind::lan},
        wlan{"192.168.1.30", kPort, Kind::lan};
    const Case cases[] = {
        {"no port yet", true, 0, State::ready("203.0.113.7", kPort, "NAT-PMP"), V6::open("2001:db8::20"), {}},
        {"off", false, kPort, State::off(), V6::unavailable(), {wg, eth, wlan}},
        {"mapped while on",
         true,
         kPort,
         State::ready("203.0.113.7", 40001, "PCP"),
         V6::unavailable(),
         {wg, eth, wlan, {"203.0.113.7", 40001, Kind::internet}}},
        // The setting does not hide a mapping the mapper still reports; it hides the IPv6 address.
        {"off with IPv6 open",
         false,
         kPort,
         State::ready("203.0.113.7", kPort, "NAT-PMP"),
         V6::open("2001:db8::20"),
         {wg, eth, wlan, {"203.0.113.7", kPort, Kind::internet}}},
        {"manual forward",
         true,
         kPort,
         State::needsManualForward("203.0.113.5", 50000, "192.168.1.20"),
         V6::unavailable(),
         {wg, eth, wlan, {"203.0.113.5", 50000, Kind::internet}}},
        {"IPv6 open",
         true,
         kPort,
         State::routerRefused(),
         V6::open("2001:db8::20"),
         {wg, eth, wlan, {"2001:db8::20", kPort, Kind::internet}}},
        {"IPv6 unconfirmed after the mapping",
         true,
         kPort,
         State::ready("203.0.113.7", kPort, "UPnP"),
         V6::unconfirmed("2001:db8::21"),
         {wg, eth, wlan, {"203.0.113.7", kPort, Kind::internet}, {"2001:db8::21", kPort, Kind::internet}}},
        {"the router's private address is not shared",
         true,
         kPort,
         State::noPublicAddress("100.64.3.3"),
         V6::unavailable(),
         {wg, eth, wlan}},
        {"working", true, kPort, State::working(), V6::unavailable(), {wg, eth, wlan}},
    };
    for (const auto& c : cases) {
        // Filled by position: setting, listener port, interfaces, mapper state, IPv6 result,
        // Tailscale address. A field inserted in the middle of the struct would shift the values
        // in this test and the two others that fill it this way.
        const RemoteAccessInputs in{c.allowed, c.port, kHome, c.state, c.ipv6, std::nullopt};
        EXPECT_EQ(sharedAddresses(in), c.expected) << c.name;
    }
}

// The rules apply in order: the setting being off decides first, then an open IPv6 address gives
// ready whatever the mapper says, and only then does the mapper's state choose the status. An
// unconfirmed IPv6 address decides nothing: with a working mapper the status stays working.
TEST(SharedAddressesTest, StatusRows) {
    struct Case {
        const char* name;
        bool allowed;
        V6 ipv6;
        State state;
        Status status;
        std::uint16_t port = kPort;
        std::optional<std::string> localAddress = "192.168.1.20";
    };
    const Case cases[] = {
        {"off whatever else", false, V6::open("2001:db8::20"), State::ready("203.0.113.7", kPort, "PCP"),
         Status::off},
        {"IPv6 open wins", true, V6::open("2001:db8::20"), State::noRouter(), Status::ready},
        {"mapped", true, V6::unconfirmed("2001:db8::20"), State::ready("203.0.113.7", kPort, "NAT-PMP"),
         Status::ready},
        {"shared address", true, V6::unavailable(), State::noPublicAddress(""), Status::notPossible},
        {"manual forward", true, V6::unavailable(),
         State::needsManualForward("203.0.113.5", 50000, "192.168.1.99"), Status::needsRouterSetting, 50000,
         "192.168.1.99"},
        {"not started yet", true, V6::unavailable(), State::off(), Status::working},
        {"working", true, V6::unconfirmed("2001:db8::20"), State::working(), Status::working},
        {"router refused", true, V6::unavailable(), State::routerRefused(), Status::needsRouterSetting},
        {"no router", true, V6::unavailable(), State::noRouter(), Status::noRouter},
        // The forward's own port and address belong to its row only.
        {"manual forward with IPv6 open", true, V6::open("2001:db8::20"),
         State::needsManualForward("203.0.113.5", 50000, "192.168.1.99"), Status::ready},
    };
    for (const auto& c : cases) {
        // The listener's port is the same for all rows, so a row's port column is what the summary
        // should report, not an input.
        const RemoteAccessInputs in{c.allowed, kPort, kHome, c.state, c.ipv6, std::nullopt};
        const auto info = remoteAccessInfo(in);
        EXPECT_EQ(info.status, c.status) << c.name;
        EXPECT_EQ(info.isOn, c.allowed) << c.name;
        EXPECT_EQ(info.port, std::optional(c.port)) << c.name;
        EXPECT_EQ(info.localAddress, c.localAddress) << c.name;
        // The home list contains a tunnel, yet this stays false because no Tailscale address is
        // passed in.
        EXPECT_FALSE(info.hasTailscale) << c.name;
    }
}

TEST(SharedAddressesTest, SummaryWithoutALocalNetworkOrAPortAndWithTailscale) {
    RemoteAccessInputs in;
    // Neither entry is LAN: the first is a tunnel, and the second is Ethernet with a carrier-grade
    // address, which makes it VPN. That leaves the summary no local address to give.
    in.interfaces = {entry("tailscale0", InterfaceKind::tun, "100.101.2.3"),
                     entry("eth0", InterfaceKind::ethernet, "100.72.0.9")};
    // Set separately from the interface list, since the summary takes the Tailscale flag from this
    // field.
    in.tailscaleAddress = "100.101.2.3";
    const auto info = remoteAccessInfo(in);
    EXPECT_EQ(info.localAddress, std::nullopt);
    EXPECT_EQ(info.port, std::optional<std::uint16_t>(0));  // present even before the listener is ready
    EXPECT_TRUE(info.hasTailscale);
    // The setting was never assigned, so this also pins its default to off.
    EXPECT_EQ(info.status, Status::off);
}

// A Tailscale address is enough whatever the setting. Otherwise the setting must be on and either
// the mapping ready or IPv6 open. This is stricter than the shared list: an unconfirmed IPv6
// address or a manual forward is offered to the phone but does not count here.
TEST(SharedAddressesTest, ReachableAwayFromHome) {
    struct Case {
        const char* name;
        bool allowed;
        State state;
        V6 ipv6;
        // Rows that give {} here have no Tailscale address, so their result depends on the
        // setting, the mapper and IPv6 alone.
        std::optional<std::string> tailscale;
        bool reachable;
    };
    const Case cases[] = {
        {"Tailscale with remote access off", false, State::off(), V6::unavailable(), "100.101.2.3", true},
        {"mapped", true, State::ready("203.0.113.7", kPort, "NAT-PMP"), V6::unavailable(), {}, true},
        {"IPv6 open", true, State::routerRefused(), V6::open("2001:db8::20"), {}, true},
        {"IPv6 unconfirmed is shared but does not count",
         true,
         State::working(),
         V6::unconfirmed("2001:db8::20"),
         {},
         false},
        {"a manual forward is not known to work",
         true,
         State::needsManualForward("203.0.113.5", 50000, "192.168.1.20"),
         V6::unavailable(),
         {},
         false},
        {"mapped but not allowed",
         false,
         State::ready("203.0.113.7", kPort, "NAT-PMP"),
         V6::open("2001:db8::20"),
         {},
         false},
    };
    for (const auto& c : cases) {
        const RemoteAccessInputs in{c.allowed, kPort, kHome, c.state, c.ipv6, c.tailscale};
        EXPECT_EQ(isReachableAwayFromHome(in), c.reachable) << c.name;
    }
}

}  // namespace
}  // namespace kestrune
