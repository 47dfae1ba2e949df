// Default routes from kernel route tables. The IPv4 fixtures are as an x86 (little-endian) kernel
// prints them: 010200C0 is 192.0.2.1.
#include "remote/route_table.hpp"

#include <gtest/gtest.h>

using namespace kestrune;

namespace {

constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::optional<std::string> gatewayOf(const std::string& table) {
    const auto route = defaultIPv4Route(parseIPv4Routes(table));
    if (!route) return std::nullopt;
    return formatIPv4(route->gateway) + " " + route->interfaceName;
}

TEST(IPv4RouteTable, MeasuredLine) {
    EXPECT_EQ(
        gatewayOf(std::string(kHeader) + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                         "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"),
        "192.0.2.1 eth0");
}

TEST(IPv4RouteTable, LowestMetricAmongUsableDefaults) {
    const std::string table = std::string(kHeader) +
                              // unreachable default metric 5: a reject route, no device
                              "*\t00000000\t00000000\t0201\t0\t0\t5\t00000000\t0\t0\t0\n"
                              // default dev wg0 metric 10: no gateway flag
                              "wg0\t00000000\t00000000\t0001\t0\t0\t10\t00000000\t0\t0\t0\n"
                              // 10.0.0.0/8 via 192.168.1.1: not a default
                              "wlan0\t0000000A\t0101A8C0\t0003\t0\t0\t1\t000000FF\t0\t0\t0\n"
                              "wlan0\t00000000\tFE01A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                              "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                              "eth1\t00000000\t020200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    EXPECT_EQ(gatewayOf(table), "192.0.2.1 eth0");
}

TEST(IPv4RouteTable, NothingUsable) {
    EXPECT_EQ(gatewayOf(""), std::nullopt);
    EXPECT_EQ(gatewayOf(kHeader), std::nullopt);
    EXPECT_EQ(gatewayOf(std::string(kHeader) + "*\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n" +
                        "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"),
              std::nullopt);
    // A down route, and lines that are not of the table's form.
    EXPECT_EQ(
        gatewayOf(std::string(kHeader) + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n" +
                  "eth0\t00000000\t0102C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n" +
                  "eth0\t00000000\t010200C0\t0003\t0\t0\tx\t00000000\t0\t0\t0\n" + "garbage\n"),
        std::nullopt);
}

// /proc/net/ipv6_route: dest plen src splen nexthop metric refcnt use flags device.
std::string v6line(const char* dest, const char* len, const char* nextHop, const char* metric,
                   const char* flags, const char* device) {
    return std::string(dest) + " " + len + " 00000000000000000000000000000000 00 " + nextHop + " " + metric +
           " 00000001 00000000 " + flags + " " + device + "\n";
}
constexpr const char* kAny = "00000000000000000000000000000000";

TEST(IPv6RouteTable, LinkLocalDefaultRouterGetsItsZone) {
    // Measured in a test namespace, and the kernel's own reject route on lo.
    const std::string table =
        v6line(kAny, "00", "fe8000000000000090a0fafffed70ad9", "00000400", "00000003", "      h0") +
        v6line(kAny, "00", kAny, "ffffffff", "00200200", "      lo");
    const auto routes = parseIPv6Routes(table);
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(defaultIPv6Router(routes, "h0"), "fe80::90a0:faff:fed7:ad9%h0");
    EXPECT_EQ(defaultIPv6Router(routes, "h1"), std::nullopt);
    EXPECT_EQ(defaultIPv6Router(routes, "lo"), std::nullopt);
}

TEST(IPv6RouteTable, ChoosesAmongDefaults) {
    const std::string table =
        // through a global router: ignored, although its metric is lowest (the build machines have one)
        v6line(kAny, "00", "20010db8000000000000000000000001", "00000001", "00000003", "eth0") +
        // a prefix through a router: not a default
        v6line("20010db8000000000000000000000000", "20", "fe800000000000000000000000000005", "00000001",
               "00000003", "eth0") +
        // a reject route
        v6line(kAny, "00", "fe800000000000000000000000000009", "00000001", "00000203", "eth0") +
        v6line(kAny, "00", "fe800000000000000000000000000001", "00000400", "00040003", "eth0") +
        v6line(kAny, "00", "fe800000000000000000000000000002", "00000064", "00040003", "eth0") +
        v6line(kAny, "00", "fe800000000000000000000000000003", "00000064", "00040003", "eth0") +
        "garbage line\n";
    EXPECT_EQ(defaultIPv6Router(parseIPv6Routes(table), "eth0"), "fe80::2%eth0");
    EXPECT_EQ(defaultIPv6Router(parseIPv6Routes(""), "eth0"), std::nullopt);
}

}  // namespace
