// The interface rules over plain records, whose kind is an input: names never decide anything.
#include "remote/network_info.hpp"

#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "remote/net_fakes.hpp"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

using K = InterfaceKind;
const std::string kMask24 = "255.255.255.0";

std::vector<std::string> names(const std::vector<LocalInterface>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name + " " + e.address);
    return out;
}

TEST(LocalInterfaceFilter, KeepsUsableIPv4InOrder) {
    const std::vector<RawInterface> list{
        rawInterface("lo", K::loopback, "127.0.0.1", "255.0.0.0"),
        rawInterface("eth0", K::ethernet, "192.168.1.20", kMask24),
        rawInterface("eth0", K::ethernet, "2001:db8::20", "ffff:ffff:ffff:ffff::"),
        rawInterface("eth0", K::ethernet, "192.168.7.3", kMask24),  // a second address, a second entry
        rawInterface("eth1", K::ethernet, "169.254.10.3", "255.255.0.0"),
        rawInterface("docker0", K::bridge, "172.17.0.1", "255.255.0.0"),
        rawInterface("eth2", K::ethernet, "10.9.0.1", kMask24, /*up=*/false),
        rawInterface("eth3", K::ethernet, "10.3.0.1"),  // no netmask
        rawInterface("wg0", K::tun, "10.8.0.2", "255.255.255.255"),
        rawInterface("wlan0", K::wifi, "192.168.50.2", kMask24),
    };
    const auto all = LocalInterface::filter(list);
    EXPECT_EQ(names(all), (std::vector<std::string>{"eth0 192.168.1.20", "eth0 192.168.7.3", "wg0 10.8.0.2",
                                                    "wlan0 192.168.50.2"}));
    EXPECT_EQ(all[0], (LocalInterface{"eth0", "192.168.1.20", kMask24, K::ethernet}));
    EXPECT_EQ(all[2].netmask, "255.255.255.255");

    // A loopback flag on an interface of another kind still keeps it out.
    auto flagged = rawInterface("eth9", K::ethernet, "192.168.9.9", kMask24);
    flagged.loopback = true;
    EXPECT_TRUE(LocalInterface::filter({flagged}).empty());
}

TEST(LocalInterfaceFilter, VPNOrCarrierGrade) {
    EXPECT_TRUE(isVPNOrCarrierGrade({"wg0", "10.8.0.2", "", K::tun}));
    EXPECT_TRUE(isVPNOrCarrierGrade({"ppp0", "10.64.0.2", "", K::ppp}));
    EXPECT_TRUE(isVPNOrCarrierGrade({"gre1", "10.0.0.2", "", K::ipTunnel}));
    EXPECT_TRUE(isVPNOrCarrierGrade({"eth0", "100.72.0.9", "", K::ethernet}));
    EXPECT_FALSE(isVPNOrCarrierGrade({"eth0", "192.168.1.20", "", K::ethernet}));
    EXPECT_FALSE(isVPNOrCarrierGrade({"wlan0", "100.128.0.1", "", K::wifi}));
}

TEST(TailscaleAddress, ATunnelWithACarrierGradeAddress) {
    struct Case {
        LocalInterface entry;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"tailscale0", "100.101.5.6", kMask24, K::tun}, "100.101.5.6"},
        {{"tailscale0", "10.8.0.2", kMask24, K::tun}, std::nullopt},
        {{"eth0", "100.101.5.6", kMask24, K::ethernet}, std::nullopt},
        {{"ppp0", "100.101.5.6", kMask24, K::ppp}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetworkInfo::tailscaleAddress({c.entry}), c.expected) << c.entry.name;

    FakeNetSource source;
    source.list = {rawInterface("wg0", K::tun, "10.8.0.2", kMask24),
                   rawInterface("tailscale0", K::tun, "100.101.5.6", "255.255.255.255"),
                   rawInterface("tun1", K::tun, "100.64.9.9", "255.255.255.255")};
    EXPECT_EQ(NetworkInfo::tailscaleAddress(source), "100.101.5.6");
}

TEST(GlobalIPv6, UpGlobalEthernetOrWiFiAtMostThree) {
    const std::vector<RawInterface> list{
        rawInterface("eth0", K::ethernet, "fe80::1"),
        rawInterface("lo", K::loopback, "::1"),
        rawInterface("wg0", K::tun, "2001:db8:ff::1"),
        rawInterface("eth0", K::ethernet, "fd00::5"),
        rawInterface("eth1", K::ethernet, "2001:db8:9::1", "", /*up=*/false),
        rawInterface("eth0", K::ethernet, "2001:db8::1", "ffff:ffff:ffff:ffff::"),
        rawInterface("wlan0", K::wifi, "2001:db8:1::2"),
        rawInterface("eth0", K::ethernet, "2001:db8::3"),
        rawInterface("eth0", K::ethernet, "2001:db8::4"),
        rawInterface("eth0", K::ethernet, "192.168.1.20", kMask24),
    };
    const auto global = NetworkInfo::globalIPv6Addresses(list);
    EXPECT_EQ(names(global),
              (std::vector<std::string>{"eth0 2001:db8::1", "wlan0 2001:db8:1::2", "eth0 2001:db8::3"}));
    for (const auto& e : global) EXPECT_EQ(e.netmask, "");

    // The prefixes take every global Ethernet or Wi-Fi address, also on a down interface, with no limit.
    const auto prefixes = localIPv6Prefixes(list);
    EXPECT_EQ(prefixes.size(), 3u);
    EXPECT_TRUE(prefixes.count(prefix64(*strictIPv6("2001:db8:9::"))));
    EXPECT_FALSE(prefixes.count(prefix64(*strictIPv6("2001:db8:ff::"))));
}

TEST(IsLocalWithSource, ReadsInterfacesOnlyWhenTheRangesDoNotDecide) {
    FakeNetSource source;
    source.list = {rawInterface("eth0", K::ethernet, "2001:db8:1:2::20"),
                   rawInterface("wg0", K::tun, "2001:db8:77::2")};
    EXPECT_TRUE(isLocal("192.168.1.5", source));
    EXPECT_FALSE(isLocal("127.0.0.1", source));
    EXPECT_TRUE(isLocal("fe80::1", source));
    EXPECT_EQ(source.interfaceReads, 0);
    EXPECT_TRUE(isLocal("2001:db8:1:2::99", source));
    EXPECT_FALSE(isLocal("2001:db8:77::9", source));  // a VPN's prefix is not the local network
    EXPECT_EQ(source.interfaceReads, 2);
    source.list.clear();  // unreadable interface list
    EXPECT_FALSE(isLocal("2001:db8:1:2::99", source));
    EXPECT_TRUE(isLocal("fd12::1", source));
}

TEST(LocalAddressFacing, FirstEntryOnTheGatewaysSubnet) {
    const std::vector<LocalInterface> lan{{"eth0", "192.168.1.20", kMask24, K::ethernet}};
    EXPECT_EQ(NetworkInfo::localAddressFacing("192.168.1.1", lan), "192.168.1.20");
    EXPECT_EQ(NetworkInfo::localAddressFacing("192.168.2.1", lan), std::nullopt);
    EXPECT_EQ(NetworkInfo::localAddressFacing("bad", lan), std::nullopt);
    EXPECT_EQ(
        NetworkInfo::localAddressFacing("192.168.1.1", {{"eth0", "10.0.0.5", "255.0.0.0", K::ethernet}}),
        std::nullopt);
    const std::vector<LocalInterface> two{{"eth0", "10.0.0.5", "255.0.0.0", K::ethernet},
                                          {"wlan0", "192.168.1.30", kMask24, K::wifi}};
    EXPECT_EQ(NetworkInfo::localAddressFacing("192.168.1.1", two), "192.168.1.30");

    FakeNetSource source;
    source.list = {rawInterface("eth0", K::ethernet, "192.168.1.20", kMask24)};
    EXPECT_EQ(NetworkInfo::localAddressFacing(source, "192.168.1.1"), "192.168.1.20");
}

TEST(Gateways, FromTheSourcesTables) {
    FakeNetSource source;
    EXPECT_EQ(NetworkInfo::ipv4Gateway(source), std::nullopt);
    EXPECT_EQ(NetworkInfo::ipv6Gateway(source, "eth0"), std::nullopt);
    source.ipv4Table =
        "Iface\tDestination\tGateway\nh0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    source.ipv6Table =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0\n";
    EXPECT_EQ(NetworkInfo::ipv4Gateway(source), "192.168.1.1");
    EXPECT_EQ(NetworkInfo::ipv6Gateway(source, "eth0"), "fe80::1%eth0");
}

TEST(CarrierNAT, AHopAfterTheFirstInTheCarrierGradeRange) {
    const auto cgn = *strictIPv4("100.64.0.1");
    const auto home = *strictIPv4("192.168.1.1");
    const auto pub = *strictIPv4("198.51.100.53");
    struct Case {
        const char* what;
        std::vector<Hop> hops;
        bool expected;
    };
    const Case cases[] = {
        {"second hop", {{1, home}, {2, cgn}, {3, pub}}, true},
        {"third hop after a silent one", {{1, home}, {2, std::nullopt}, {3, cgn}}, true},
        {"only the first hop", {{1, cgn}, {2, pub}}, false},
        {"no carrier-grade hop", {{1, home}, {2, pub}}, false},
        {"no answers", {{1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(NetworkInfo::isBehindCarrierNAT(c.hops), c.expected) << c.what;
}

TEST(CarrierNAT, ProbesTheInjectedTargetAndReportsOnTheExecutor) {
    ManualExecutor executor;
    FakeHopProber prober(executor);
    prober.hops = {{1, *strictIPv4("192.168.1.1")}, {2, *strictIPv4("100.64.0.1")}};
    std::optional<bool> result;
    NetworkInfo::isBehindCarrierNAT(prober, *strictIPv4("127.0.0.9"), [&](bool r) { result = r; });
    EXPECT_FALSE(result);  // never answered synchronously
    executor.runUntilIdle();
    EXPECT_EQ(result, true);
    ASSERT_EQ(prober.targets.size(), 1u);
    EXPECT_EQ(prober.targets[0], *strictIPv4("127.0.0.9"));
    EXPECT_EQ(prober.options[0].maxHops, 3);
    EXPECT_EQ(prober.options[0].perProbeTimeout, std::chrono::seconds(1));
}

TEST(KindOfLocalAddress, TheInterfaceHoldingTheConnectionsLocalEnd) {
    const std::vector<RawInterface> list{rawInterface("eth0", K::ethernet, "192.168.1.20", kMask24),
                                         rawInterface("wg0", K::tun, "10.8.0.2", "255.255.255.255"),
                                         rawInterface("wg0", K::tun, "fd00:8::2")};
    EXPECT_EQ(kindOfLocalAddress(list, *parseHostAddress("192.168.1.20")), K::ethernet);
    EXPECT_EQ(kindOfLocalAddress(list, *parseHostAddress("::ffff:10.8.0.2")), K::tun);
    EXPECT_EQ(kindOfLocalAddress(list, *parseHostAddress("fd00:8::2")), K::tun);
    EXPECT_EQ(kindOfLocalAddress(list, *parseHostAddress("10.8.0.3")), std::nullopt);
}

}  // namespace
