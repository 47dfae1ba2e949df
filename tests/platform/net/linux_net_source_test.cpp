// The Linux network source: the interface classifier over fixture sysfs trees shaped as the kernel
// lays them out, the tables at injected paths, and the hop prober against loopback.
#include "platform/linux/net/sysfs_interface_classifier.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/manual_executor.hpp"
#include "platform/linux/net/linux_net_source.hpp"
#include "platform/linux/net/udp_hop_prober.hpp"
#include "support/child_process.hpp"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// One fixture interface: what to create in its directory and the kind expected for it. A null
// devtype leaves the DEVTYPE line out of uevent. The type is text rather than a number so that a
// malformed one, such as "one", can be written too.
struct Entry {
    const char* name;
    const char* type;
    std::vector<const char*> dirs;   // device, bridge, brif/<port>, wireless, phy80211
    std::vector<const char*> files;  // tun_flags
    const char* devtype;
    InterfaceKind expected;
};

// The rows overlap on purpose, so that no single file settles the kind. Type 1 alone covers
// Ethernet, Wi-Fi, bridges and tap0. br0 and docker0 both have a port, but eth0 has a device
// directory in this tree and veth9 has none.
TEST(SysfsInterfaceClassifier, FixtureTree) {
    TempDir root;
    const Entry entries[] = {
        {"eth0", "1", {"device"}, {}, nullptr, InterfaceKind::ethernet},
        {"veth9", "1", {}, {}, nullptr, InterfaceKind::ethernet},  // the LAN inside a container
        {"eth0.10", "1", {}, {}, "vlan", InterfaceKind::ethernet},
        {"wlan0", "1", {"wireless", "phy80211"}, {}, "wlan", InterfaceKind::wifi},
        {"wlp2s0", "1", {}, {}, "wlan", InterfaceKind::wifi},
        {"br0", "1", {"bridge", "brif/eth0"}, {}, "bridge", InterfaceKind::ethernet},  // over hardware
        {"virbr0", "1", {"bridge"}, {}, "bridge", InterfaceKind::bridge},
        {"docker0", "1", {"bridge", "brif/veth9"}, {}, nullptr, InterfaceKind::bridge},
        {"tun0", "65534", {}, {"tun_flags"}, nullptr, InterfaceKind::tun},
        {"tap0", "1", {}, {"tun_flags"}, nullptr, InterfaceKind::tun},  // looks like Ethernet
        {"wg0", "65534", {}, {}, "wireguard", InterfaceKind::tun},
        {"tailscale0", "65534", {}, {"tun_flags"}, nullptr, InterfaceKind::tun},
        {"ppp0", "512", {}, {}, nullptr, InterfaceKind::ppp},
        {"ipip0", "768", {}, {}, nullptr, InterfaceKind::ipTunnel},
        {"sit0", "776", {}, {}, nullptr, InterfaceKind::ipTunnel},
        {"gre0", "778", {}, {}, nullptr, InterfaceKind::ipTunnel},
        {"lo", "772", {}, {}, nullptr, InterfaceKind::loopback},
        {"ib0", "32", {}, {}, nullptr, InterfaceKind::other},
        {"odd", "one", {}, {}, nullptr, InterfaceKind::other},
    };
    for (const auto& e : entries) {
        const auto dir = std::filesystem::path(root.path()) / e.name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "type") << e.type << "\n";
        // This stream stays open for the optional DEVTYPE line and closes when the iteration ends,
        // so each uevent is complete before the classifier reads it.
        std::ofstream uevent(dir / "uevent");
        uevent << "INTERFACE=" << e.name << "\nIFINDEX=7\n";
        if (e.devtype) uevent << "DEVTYPE=" << e.devtype << "\n";
        // Parent directories are made as well: "brif/eth0" gives the bridge its brif directory and
        // the port inside it.
        for (const auto* d : e.dirs) std::filesystem::create_directories(dir / d);
        for (const auto* f : e.files) std::ofstream(dir / f) << "0x1002\n";
    }
    std::filesystem::create_directories(std::filesystem::path(root.path()) / "notype");
    const SysfsInterfaceClassifier classifier(root.path());
    for (const auto& e : entries) EXPECT_EQ(classifier.kindOf(e.name), e.expected) << e.name;
    EXPECT_EQ(classifier.kindOf("notype"), InterfaceKind::other);
    EXPECT_EQ(classifier.kindOf("missing"), InterfaceKind::other);
    // The path leads back to a real fixture: for a root of /tmp/x the name is "../x/eth0", which
    // would come out as ethernet if it were simply joined to the root. A name that is a path must
    // give other.
    EXPECT_EQ(classifier.kindOf("../" + std::filesystem::path(root.path()).filename().string() + "/eth0"),
              InterfaceKind::other);
    // Joined to the root, ".." and the empty name would lead to directories that exist but are no
    // interface.
    EXPECT_EQ(classifier.kindOf(".."), InterfaceKind::other);
    EXPECT_EQ(classifier.kindOf(""), InterfaceKind::other);
}

// With no root given, the classifier reads the running system's own tree.
TEST(SysfsInterfaceClassifier, ThisMachinesLoopback) {
    EXPECT_EQ(SysfsInterfaceClassifier().kindOf("lo"), InterfaceKind::loopback);
}

TEST(LinuxNetSource, ReadsTheInterfaceListAndInjectedTables) {
    TempDir dir;
    std::ofstream(dir.file("route")) << "Iface\tDestination\tGateway\n";
    // Nothing is written, but opening the stream creates the file. An empty table must read as "",
    // while the absent files below must read as nullopt.
    std::ofstream(dir.file("ipv6_route")) << "";
    LinuxNetSource source({"/sys/class/net", dir.file("route"), dir.file("ipv6_route")});
    EXPECT_EQ(source.ipv4RouteTable(), "Iface\tDestination\tGateway\n");
    EXPECT_EQ(source.ipv6RouteTable(), "");
    LinuxNetSource missing({"/sys/class/net", dir.file("none"), dir.file("none")});
    EXPECT_EQ(missing.ipv4RouteTable(), std::nullopt);
    EXPECT_EQ(missing.ipv6RouteTable(), std::nullopt);

    // Loopback exists everywhere; reading the list sends nothing.
    bool sawLoopback = false;
    for (const auto& raw : source.interfaces()) {
        // lo may also be listed with an IPv6 address, whose bytes would not match the checks
        // below.
        if (raw.name != "lo" || raw.family != AddressFamily::ipv4) continue;
        sawLoopback = true;
        EXPECT_TRUE(raw.loopback);
        EXPECT_TRUE(raw.up);
        EXPECT_EQ(raw.kind, InterfaceKind::loopback);
        EXPECT_EQ(raw.address[0], 127);
        ASSERT_TRUE(raw.netmask);
        EXPECT_EQ((*raw.netmask)[0], 255);
    }
    // Without this check a list that lacks lo would pass, because the loop would have checked
    // nothing.
    EXPECT_TRUE(sawLoopback);
}

}  // namespace

namespace {

// Loopback answers the first probe itself with port unreachable: the trace ends there.
TEST(UdpHopProber, LoopbackAnswersTheFirstProbeAndTheResultComesBackOnTheExecutor) {
    ManualExecutor executor;
    UdpHopProber prober(executor);
    std::optional<std::vector<Hop>> hops;
    bool onExecutor = false;
    prober.trace(0x7F000001, HopProbeOptions{3, std::chrono::seconds(10)}, [&](std::vector<Hop> h) {
        // Recorded inside the callback, the one place where it tells where the result was
        // delivered.
        onExecutor = executor.isCurrent();
        hops = std::move(h);
    });
    // The test thread drives the executor here, so the callback runs within this call and its
    // captured locals need no lock.
    ASSERT_TRUE(executor.runUntil([&] { return hops.has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(onExecutor);
    EXPECT_EQ(*hops, (std::vector<Hop>{{1, 0x7F000001}}));
}

TEST(UdpHopProber, NoProbesTowardAddressesThatAreNoHost) {
    for (const std::uint32_t target : {0x00000000u, 0x00FF0001u, 0xE0000001u, 0xFFFFFFFFu})
        EXPECT_TRUE(UdpHopProber::traceNow(target, {}).empty()) << target;
    // A limit of zero hops gives an empty result even for a target that would answer.
    EXPECT_TRUE(UdpHopProber::traceNow(0x7F000001, HopProbeOptions{0, std::chrono::seconds(1)}).empty());
}

}  // namespace
