// The port mapper on real network stacks: a home network of the test's own with miniupnpd as the
// router, and a chain through a carrier-grade NAT. The mapper runs in a tool process inside the
// client namespace, so the route tables, interfaces and sockets it sees are that namespace's; no
// namespace is linked to the machine's own, and the tool's network fence allows only the test's
// router addresses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/command_pipe_tool.hpp"
#include "support/network_namespace.hpp"
#include "support/router_namespace.hpp"

namespace kestrune {
namespace {

using kestrune::testing::readFile;
using testing::ChildProcess;
using testing::NetworkNamespace;
using testing::RouterNamespace;

// The mapper tool in a namespace; it quits, releasing its mappings, at the end.
class MapperTool : public testing::CommandPipeTool {
  public:
    MapperTool(const NetworkNamespace& ns, const std::vector<std::string>& allowed)
        : CommandPipeTool(ns, arguments(allowed), "quit") {}

  private:
    static std::vector<std::string> arguments(const std::vector<std::string>& allowed) {
        std::vector<std::string> argv{KESTRUNE_PORT_MAPPER_TOOL, "--probe-target", "198.51.100.53",
                                      // Nothing listens there: the echo is unreachable.
                                      "--echo-url", "https://127.0.0.1:9/ip"};
        for (const auto& a : allowed) argv.insert(argv.end(), {"--allow", a});
        return argv;
    }
};

// miniupnpd's IPv6 pinhole for the client's global address, as nft prints it.
constexpr const char* kPinhole = "0x20010db8000100000000000000000020";

std::vector<std::string> reports(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream lines(output);
    for (std::string l; std::getline(lines, l);)
        if (l.starts_with("report ")) out.push_back(l);
    return out;
}

bool hasMapping(const std::string& ruleset, int port) {
    return ruleset.find("dport " + std::to_string(port) + " ") != std::string::npos &&
           ruleset.find(std::string(RouterNamespace::kClientAddress) + ":" + std::to_string(port)) !=
               std::string::npos;
}

TEST(PortMapperNamespaceTest, MiniupnpdMapsRenewsAndReleases) {
    RouterNamespace home;
    KESTRUNE_REQUIRE_ROUTER_NAMESPACE(home);
    if (!home.startMiniupnpd()) GTEST_SKIP() << home.error();
    MapperTool tool(home.client(), {RouterNamespace::kRouterAddress, "239.255.255.250",
                                    std::string(RouterNamespace::kRouterLinkLocal) + "%lan1"});

    const auto started = tool.run("start 51880");
    ASSERT_NE(started, "") << tool.output() << tool.errors();
    EXPECT_NE(started.find("state=ready ext=203.0.114.2 port=51880 method=NAT-PMP"), std::string::npos)
        << started;
    // miniupnpd answers PCP on its link-local address too and opens a pinhole for the global one.
    EXPECT_NE(started.find("ipv6=open 2001:db8:1::20"), std::string::npos) << started;
    EXPECT_TRUE(hasMapping(home.ruleset(), 51880)) << home.ruleset();
    EXPECT_NE(home.ruleset().find(kPinhole), std::string::npos) << home.ruleset();
    const auto leased = home.leases();
    EXPECT_NE(leased.find("TCP:51880:192.168.1.20:51880:"), std::string::npos) << leased;

    const auto renewed = tool.run("renew");
    EXPECT_NE(renewed.find("state=ready ext=203.0.114.2 port=51880 method=NAT-PMP"), std::string::npos)
        << renewed;
    EXPECT_NE(renewed.find("natpmp-maps=2 natpmp-deletes=0"), std::string::npos) << renewed;
    EXPECT_TRUE(hasMapping(home.ruleset(), 51880)) << home.ruleset();

    const auto stopped = tool.run("stop");
    EXPECT_NE(stopped.find("state=off"), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("ipv6=unavailable"), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("natpmp-deletes=1"), std::string::npos) << stopped;
    EXPECT_FALSE(hasMapping(home.ruleset(), 51880)) << home.ruleset();
    // The IPv6 mapping is released by PCP with the same nonce. This miniupnpd build (nftables) cannot
    // match its own pinhole's description and refuses every PCP deletion of one; the request is
    // still the right one, for the right address and port.
    EXPECT_NE(stopped.find("pcp-deletes=1"), std::string::npos) << stopped;
    EXPECT_NE(home.miniupnpdLog().find("is_fw=1 addr=2001:db8:1::20 iport=51880 proto=6"), std::string::npos)
        << home.miniupnpdLog();
    EXPECT_EQ(home.leases().find("TCP:51880:"), std::string::npos) << home.leases();

    const auto out = tool.output();
    EXPECT_EQ(out.find("breach"), std::string::npos) << out;
    // working; the IPv6 change with the old state, then the state; the renewal changed nothing; stop
    // reports off before unavailable.
    const std::string ready = "ready ext=203.0.114.2 port=51880 method=NAT-PMP local=";
    const std::string off = "off ext= port=0 method= local=";
    EXPECT_EQ(reports(out), (std::vector<std::string>{
                                "report working ext= port=0 method= local= | unavailable ",
                                "report working ext= port=0 method= local= | open 2001:db8:1::20",
                                "report " + ready + " | open 2001:db8:1::20",
                                "report " + off + " | open 2001:db8:1::20",
                                "report " + off + " | unavailable ",
                            }));
    EXPECT_EQ(out.find("unsettled"), std::string::npos) << out;
}

// Runs ip on namespaces; the first failure is kept for the message.
class NamespaceSetup {
  public:
    void ip(const NetworkNamespace& ns, std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "-n", ns.name()});
        run(args);
    }
    void forwarding(const NetworkNamespace& ns) {
        run(ns.command({"sysctl", "-qw", "net.ipv4.ip_forward=1"}));
    }
    const std::string& error() const { return error_; }

  private:
    void run(const std::vector<std::string>& argv) {
        if (!error_.empty() || testing::runCommand(argv).status == 0) return;
        for (const auto& a : argv) error_ += a + " ";
        error_ += "failed";
    }
    std::string error_;
};

// host 192.168.1.20 | 192.168.1.1 home 100.64.0.2 | 100.64.0.1 carrier 198.51.100.1 | 198.51.100.53 target
TEST(PortMapperNamespaceTest, BehindACarrierGradeNatThereIsNoPublicAddress) {
    NetworkNamespace host, homeRouter, carrier, target;
    KESTRUNE_REQUIRE_NETNS(host);
    KESTRUNE_REQUIRE_NETNS(homeRouter);
    KESTRUNE_REQUIRE_NETNS(carrier);
    KESTRUNE_REQUIRE_NETNS(target);
    NamespaceSetup s;
    s.ip(host, {"link", "add", "h0", "type", "veth", "peer", "name", "l0", "netns", homeRouter.name()});
    s.ip(homeRouter, {"link", "add", "w0", "type", "veth", "peer", "name", "c0", "netns", carrier.name()});
    s.ip(carrier, {"link", "add", "u0", "type", "veth", "peer", "name", "t0", "netns", target.name()});
    s.ip(host, {"addr", "add", "192.168.1.20/24", "dev", "h0"});
    s.ip(homeRouter, {"addr", "add", "192.168.1.1/24", "dev", "l0"});
    s.ip(homeRouter, {"addr", "add", "100.64.0.2/24", "dev", "w0"});
    s.ip(carrier, {"addr", "add", "100.64.0.1/24", "dev", "c0"});
    s.ip(carrier, {"addr", "add", "198.51.100.1/24", "dev", "u0"});
    s.ip(target, {"addr", "add", "198.51.100.53/24", "dev", "t0"});
    for (const auto& [ns, dev] :
         std::vector<std::pair<const NetworkNamespace*, const char*>>{{&host, "h0"},
                                                                      {&homeRouter, "l0"},
                                                                      {&homeRouter, "w0"},
                                                                      {&carrier, "c0"},
                                                                      {&carrier, "u0"},
                                                                      {&target, "t0"}})
        s.ip(*ns, {"link", "set", dev, "up"});
    s.ip(host, {"route", "add", "default", "via", "192.168.1.1"});
    s.ip(homeRouter, {"route", "add", "default", "via", "100.64.0.1"});
    s.ip(carrier, {"route", "add", "192.168.1.0/24", "via", "100.64.0.2"});
    s.ip(target, {"route", "add", "default", "via", "198.51.100.1"});
    s.forwarding(homeRouter);
    s.forwarding(carrier);
    ASSERT_EQ(s.error(), "");

    // Nothing on the way speaks NAT-PMP, PCP or UPnP.
    MapperTool tool(host, {"192.168.1.1", "239.255.255.250"});
    const auto started = tool.run("start 51881");
    ASSERT_NE(started, "") << tool.output() << tool.errors();
    EXPECT_NE(started.find("state=noPublicAddress ext= port=0"), std::string::npos) << started;
    EXPECT_NE(started.find("echo=0"), std::string::npos) << started;  // decided before the echo
    EXPECT_NE(started.find("ipv6=unavailable"), std::string::npos) << started;
    const auto stopped = tool.run("stop");
    EXPECT_NE(stopped.find("state=off"), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("natpmp-deletes=0"), std::string::npos) << stopped;  // nothing was mapped
    EXPECT_EQ(tool.output().find("breach"), std::string::npos) << tool.output();
}

}  // namespace
}  // namespace kestrune
