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
#include "support/network_namespace.hpp"
#include "support/router_namespace.hpp"

namespace kestrune {
namespace {

using kestrune::testing::readFile;
using testing::ChildProcess;
using testing::NetworkNamespace;
using testing::RouterNamespace;

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& word) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (l.starts_with(word)) out.push_back(l);
    return out;
}

// The tool in a namespace, fed commands through a pipe; its output lines land in a file.
class RemoteAccessTool {
  public:
    RemoteAccessTool(const NetworkNamespace& ns, const std::vector<std::string>& allowed) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read_ = fds[0];
        write_ = fds[1];
        std::vector<std::string> argv{KESTRUNE_REMOTE_ACCESS_TOOL, "--commands-fd", std::to_string(read_),
                                      "--record-folder", recordFolder(), "--probe-target", "198.51.100.53",
                                      // Nothing listens there: the echo is unreachable.
                                      "--echo-url", "https://127.0.0.1:9/ip"};
        for (const auto& a : allowed) argv.insert(argv.end(), {"--allow", a});
        testing::SpawnOptions options;
        options.stdoutPath = dir_.file("out");
        options.stderrPath = dir_.file("err");
        options.keepFds = {read_};
        process_ = ChildProcess(ns.command(argv), options);
    }
    ~RemoteAccessTool() {
        if (write_ >= 0) ::close(write_);  // the tool releases its mappings and ends
        if (read_ >= 0) ::close(read_);
        if (process_.started() && !process_.wait(std::chrono::seconds(30))) process_.stop();
    }

    // Sends a command and returns the line that reports it done (empty after a generous wait).
    std::string run(const std::string& line) {
        const std::string text = line + "\n";
        if (write_ >= 0) (void)!::write(write_, text.data(), text.size());
        const std::string word = "done " + line.substr(0, line.find(' '));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto found = linesStartingWith(output(), word);
            if (static_cast<int>(found.size()) > done_[word]) {
                done_[word] = static_cast<int>(found.size());
                return found.back();
            }
            if (!process_.running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    std::optional<int> waitForExit() { return process_.wait(std::chrono::seconds(60)); }
    void closeCommands() {
        if (write_ >= 0) ::close(write_);
        write_ = -1;
    }
    std::string output() const { return readFile(dir_.file("out")); }
    std::string errors() const { return readFile(dir_.file("err")); }
    std::string recordFolder() const { return dir_.file("cloud-kv"); }
    std::string record() const {
        return readFile(recordFolder() + "/host.6F9619FF-8B86-D011-B42D-00C04FC964FF");
    }
    std::string lastWelcome() const {
        const auto all = linesStartingWith(output(), "welcome ");
        return all.empty() ? "" : all.back();
    }

  private:
    testing::TempDir dir_;
    int read_ = -1;
    int write_ = -1;
    ChildProcess process_;
    std::map<std::string, int> done_;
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
