// The remote-access driver end to end on real network stacks: a home network of the test's own with
// miniupnpd as the router. The driver, the real port mapper and the program's Linux pieces run in a
// tool process inside the client namespace, so the route tables, interfaces and sockets they see are
// that namespace's; no namespace is linked to the machine's own, and the tool's network fence allows
// only the test's router addresses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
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
using testing::linesStartingWith;
using testing::NetworkNamespace;
using testing::RouterNamespace;

// The driver's tool in a namespace, with the host record in a folder of its own; closing its
// commands releases its mappings and ends it.
class RemoteAccessTool {
  public:
    RemoteAccessTool(const NetworkNamespace& ns, const std::vector<std::string>& allowed)
        : tool_(ns, arguments(recordFolder(), allowed)) {}

    std::string run(const std::string& line) { return tool_.run(line); }
    std::optional<int> waitForExit() { return tool_.waitForExit(std::chrono::seconds(60)); }
    void closeCommands() { tool_.closeCommands(); }
    std::string output() const { return tool_.output(); }
    std::string errors() const { return tool_.errors(); }
    std::string recordFolder() const { return records_.file("cloud-kv"); }
    std::string record() const {
        return readFile(recordFolder() + "/host.6F9619FF-8B86-D011-B42D-00C04FC964FF");
    }
    std::string lastWelcome() const {
        const auto all = linesStartingWith(output(), "welcome ");
        return all.empty() ? "" : all.back();
    }

  private:
    static std::vector<std::string> arguments(const std::string& records,
                                              const std::vector<std::string>& allowed) {
        std::vector<std::string> argv{KESTRUNE_REMOTE_ACCESS_TOOL, "--record-folder", records,
                                      "--probe-target", "198.51.100.53",
                                      // Nothing listens there: the echo is unreachable.
                                      "--echo-url", "https://127.0.0.1:9/ip"};
        for (const auto& a : allowed) argv.insert(argv.end(), {"--allow", a});
        return argv;
    }

    testing::TempDir records_;  // before the tool, which is given its folder
    testing::CommandPipeTool tool_;
};

TEST(RemoteAccessNamespaceTest, TurningRemoteAccessOnSharesTheInternetAddressAndOffReleasesIt) {
    RouterNamespace home;
    KESTRUNE_REQUIRE_ROUTER_NAMESPACE(home);
    if (!home.startMiniupnpd()) GTEST_SKIP() << home.error();
    RemoteAccessTool tool(home.client(), {RouterNamespace::kRouterAddress, "239.255.255.250",
                                          std::string(RouterNamespace::kRouterLinkLocal) + "%lan1"});
    const std::string lan = "192.168.1.20/51890/lan";

    const auto listening = tool.run("port 51890");
    ASSERT_NE(listening, "") << tool.output() << tool.errors();
    EXPECT_NE(listening.find("state=off"), std::string::npos) << listening;
    EXPECT_NE(listening.find("shared=" + lan), std::string::npos) << listening;
    EXPECT_EQ(tool.lastWelcome(), "welcome on=0 status=off port=51890 local=192.168.1.20 addresses=" + lan);
    EXPECT_FALSE(home.forwardsPort(51890)) << home.ruleset();

    const auto on = tool.run("allow on");
    ASSERT_NE(on, "") << tool.output() << tool.errors();
    EXPECT_NE(on.find("state=ready ext=203.0.114.2 port=51890 method=NAT-PMP"), std::string::npos) << on;
    // The mapped address, and the global IPv6 address miniupnpd opened a pinhole for.
    const std::string reachable = lan + ",203.0.114.2/51890/internet,2001:db8:1::20/51890/internet";
    EXPECT_EQ(tool.lastWelcome(),
              "welcome on=1 status=ready port=51890 local=192.168.1.20 addresses=" + reachable)
        << tool.output();
    EXPECT_NE(on.find("shared=" + reachable), std::string::npos) << on;
    EXPECT_TRUE(home.forwardsPort(51890)) << home.ruleset();
    EXPECT_NE(home.leases().find("TCP:51890:192.168.1.20:51890:"), std::string::npos) << home.leases();
    const auto record = tool.record();
    EXPECT_NE(record.find("{\"host\":\"203.0.114.2\",\"port\":51890,\"kind\":\"internet\"}"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("\"name\":\"Namespace host\""), std::string::npos) << record;

    const auto off = tool.run("allow off");
    ASSERT_NE(off, "") << tool.output() << tool.errors();
    EXPECT_NE(off.find("state=off"), std::string::npos) << off;
    EXPECT_EQ(tool.lastWelcome(), "welcome on=0 status=off port=51890 local=192.168.1.20 addresses=" + lan)
        << tool.output();
    EXPECT_NE(off.find("shared=" + lan), std::string::npos) << off;
    EXPECT_FALSE(home.forwardsPort(51890)) << home.ruleset();
    EXPECT_EQ(home.leases().find("TCP:51890:"), std::string::npos) << home.leases();
    EXPECT_EQ(tool.record().find("203.0.114.2"), std::string::npos) << tool.record();

    tool.closeCommands();
    EXPECT_EQ(tool.waitForExit(), std::optional(0));
    const auto out = tool.output();
    EXPECT_EQ(out.find("breach"), std::string::npos) << out;
    EXPECT_EQ(out.find("unsettled"), std::string::npos) << out;
}

}  // namespace
}  // namespace kestrune
