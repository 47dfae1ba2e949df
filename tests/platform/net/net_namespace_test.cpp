// The network source and the hop prober against real kernels' tables and routers: network
// namespaces that this test makes, linked only to each other. Nothing leaves the machine's own
// namespace; the test only configures the others from it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/network_namespace.hpp"

using namespace kestrune::testing;

namespace {

// Runs ip on a namespace; the first failure is kept for the skip or failure message.
class NamespaceSetup {
  public:
    // The command runs in the test's own namespace and names the other one: {"link", "set", "h0",
    // "up"} becomes "ip -n <name> link set h0 up".
    void ip(const NetworkNamespace& ns, std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "-n", ns.name()});
        run(args);
    }
    // Here the program itself runs within the namespace. sysctl needs that, because ip_forward is
    // a separate setting in each network namespace.
    void inside(const NetworkNamespace& ns, const std::vector<std::string>& argv) { run(ns.command(argv)); }
    void forwarding(const NetworkNamespace& ns) { inside(ns, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}); }
    const std::string& error() const { return error_; }

  private:
    // After one failure the later commands are skipped, as they build on the earlier ones. Tests
    // can therefore list their steps unchecked and compare error() with "" once at the end.
    void run(const std::vector<std::string>& argv) {
        if (!error_.empty()) return;
        if (runCommand(argv).status == 0) return;
        for (const auto& a : argv) error_ += a + " ";
        error_ += "failed";
    }
    std::string error_;
};

// The limit is longer than the 30 seconds the tool itself waits for a trace, so the tool can still
// end with its own exit status.
RunResult tool(const NetworkNamespace& ns, const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESTRUNE_NET_SOURCE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(ns.command(argv), {}, std::chrono::seconds(60));
}

TEST(NetNamespace, GatewayAndRouterFromTheLiveProcFiles) {
    NetworkNamespace host;
    KESTRUNE_REQUIRE_NETNS(host);
    NetworkNamespace router;
    KESTRUNE_REQUIRE_NETNS(router);
    NamespaceSetup s;
    // One command makes both ends of the cable and puts r0 straight into the router's namespace.
    // Addresses and links come before the routes, because the kernel refuses a gateway it cannot
    // reach directly.
    s.ip(host, {"link", "add", "h0", "type", "veth", "peer", "name", "r0", "netns", router.name()});
    s.ip(host, {"link", "set", "h0", "up"});
    s.ip(router, {"link", "set", "r0", "up"});
    s.ip(host, {"addr", "add", "192.168.1.20/24", "dev", "h0"});
    // nodad skips duplicate address detection, which would leave the address tentative for a
    // while.
    s.ip(host, {"-6", "addr", "add", "2001:db8::20/64", "dev", "h0", "nodad"});
    // Lower metrics first, each of a kind that must not win.
    s.ip(host, {"route", "add", "unreachable", "default", "metric", "5"});
    s.ip(host, {"route", "add", "default", "dev", "h0", "metric", "20"});
    s.ip(host, {"route", "add", "default", "via", "192.168.1.1", "metric", "100"});
    s.ip(host, {"route", "add", "default", "via", "192.168.1.254", "metric", "600"});
    s.ip(host, {"-6", "route", "add", "unreachable", "default", "metric", "5"});
    // This route has the better metric but a global next hop. The router expected below is the
    // link-local one at metric 1024.
    s.ip(host, {"-6", "route", "add", "default", "via", "2001:db8::1", "dev", "h0", "metric", "10"});
    s.ip(host,
         {"-6", "route", "add", "default", "via", "fe80::90a0:faff:fed7:ad9", "dev", "h0", "metric", "1024"});
    ASSERT_EQ(s.error(), "");

    auto result = tool(host, {"routes", "h0"});
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "gateway 192.168.1.1\nrouter fe80::90a0:faff:fed7:ad9%h0\n");
    // The IPv4 gateway is looked up without an interface, so it stays the same for lo. The IPv6
    // router is looked up per interface, and no default route leaves through lo.
    result = tool(host, {"routes", "lo"});
    EXPECT_EQ(result.output, "gateway 192.168.1.1\nrouter none\n");
    // The router's namespace has no default route at all.
    result = tool(router, {"routes", "r0"});
    EXPECT_EQ(result.output, "gateway none\nrouter none\n");
}

// host 192.168.1.20 | 192.168.1.1 home 100.64.0.2 | 100.64.0.1 carrier 198.51.100.1 | 198.51.100.53 target
TEST(NetNamespace, HopProberFindsTheCarrierGradeHop) {
    NetworkNamespace host, home, carrier, target;
    KESTRUNE_REQUIRE_NETNS(host);
    KESTRUNE_REQUIRE_NETNS(home);
    KESTRUNE_REQUIRE_NETNS(carrier);
    KESTRUNE_REQUIRE_NETNS(target);
    NamespaceSetup s;
    s.ip(host, {"link", "add", "h0", "type", "veth", "peer", "name", "l0", "netns", home.name()});
    s.ip(home, {"link", "add", "w0", "type", "veth", "peer", "name", "c0", "netns", carrier.name()});
    s.ip(carrier, {"link", "add", "u0", "type", "veth", "peer", "name", "t0", "netns", target.name()});
    s.ip(host, {"addr", "add", "192.168.1.20/24", "dev", "h0"});
    s.ip(home, {"addr", "add", "192.168.1.1/24", "dev", "l0"});
    s.ip(home, {"addr", "add", "100.64.0.2/24", "dev", "w0"});
    s.ip(carrier, {"addr", "add", "100.64.0.1/24", "dev", "c0"});
    s.ip(carrier, {"addr", "add", "198.51.100.1/24", "dev", "u0"});
    s.ip(target, {"addr", "add", "198.51.100.53/24", "dev", "t0"});
    s.ip(host, {"link", "set", "h0", "up"});
    s.ip(home, {"link", "set", "l0", "up"});
    s.ip(home, {"link", "set", "w0", "up"});
    s.ip(carrier, {"link", "set", "c0", "up"});
    s.ip(carrier, {"link", "set", "u0", "up"});
    s.ip(target, {"link", "set", "t0", "up"});
    s.ip(host, {"route", "add", "default", "via", "192.168.1.1"});
    s.ip(home, {"route", "add", "default", "via", "100.64.0.1"});
    // Nothing here translates addresses, so probes reach the carrier with source 192.168.1.20. It
    // needs this route to send its own answers, and those of the target, back through home.
    s.ip(carrier, {"route", "add", "192.168.1.0/24", "via", "100.64.0.2"});
    s.ip(target, {"route", "add", "default", "via", "198.51.100.1"});
    // The two middle namespaces have to pass packets on, or no probe would get beyond the first
    // hop.
    s.forwarding(home);
    s.forwarding(carrier);
    ASSERT_EQ(s.error(), "");

    const auto result = tool(host, {"hops", "198.51.100.53"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output,
              "hop 1 192.168.1.1\nhop 2 100.64.0.1\nhop 3 198.51.100.53\ncarrierNAT yes\non main yes\n");

    // Without the carrier's way back its answers never arrive: the probes end at their time limit.
    NamespaceSetup cut;
    cut.ip(carrier, {"route", "del", "192.168.1.0/24"});
    ASSERT_EQ(cut.error(), "");
    // Probes still travel outward, but the answers for hops 2 and 3 both had to return through the
    // carrier. Home is on the host's own link and still answers. Silent hops are a result, not an
    // error, so the status stays 0.
    const auto silent = tool(host, {"hops", "198.51.100.53"});
    ASSERT_EQ(silent.status, 0) << silent.output;
    EXPECT_EQ(silent.output, "hop 1 192.168.1.1\nhop 2 *\nhop 3 *\ncarrierNAT no\non main yes\n");
}

}  // namespace
