// The whole host program with a real router: the host runs in the client namespace of a home network
// of the test's own, with miniupnpd as the router, and the test phone turns remote access on and off
// over its session from the same namespace. The host reaches the private X server through its socket
// file; no namespace is linked to the machine's own, and the echo and probe target lead nowhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/child_process.hpp"
#include "support/router_namespace.hpp"
#include "support/wait_until.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;
using nlohmann::json;

const std::string kSecret = "5a1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char* kHostID = "00000000-0000-4000-8000-000000000000";

json on(bool value) {
    return {{"setRemoteAccess", {{"_0", value}}}};
}

class RemoteAccessEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_ROUTER_NAMESPACE(home);
        if (!home.startMiniupnpd()) GTEST_SKIP() << home.error();
        KESTRUNE_REQUIRE_DISPLAY(xvfb);
        { std::ofstream(dir.file("secret")) << kSecret << "\n"; }
        ASSERT_EQ(::chmod(dir.file("secret").c_str(), 0600), 0);
        SpawnOptions options = xvfb.spawnOptions();
        options.env["XDG_DATA_HOME"] = dir.file("nothing");
        options.stdoutPath = dir.file("out");
        options.stderrPath = dir.file("err");
        // Every address of the namespace: the phone's loopback and LAN paths both reach it.
        host =
            ChildProcess(home.client().command({KESTRUNE_CONTROLLERHOST, "--secret-file", dir.file("secret"),
                                                "--listen", "::", "--remote-access", "--echo-url",
                                                // Nothing listens there: the echo is unreachable.
                                                "https://127.0.0.1:9/ip", "--probe-target", "198.51.100.53",
                                                "--record-folder", dir.file("records")}),
                         options);
        port = announcedListeningPort(host, dir.file("out"), 60s);
        ASSERT_NE(port, 0) << readFile(dir.file("err"));
    }

    // A phone session from the client namespace to the host at address; fails the test when the
    // phone reports an error.
    json phone(const std::string& address, const json& steps) {
        const auto result =
            runCommand(home.client().command({KESTRUNE_TESTPHONE, "session", "--host", address, "--port",
                                              std::to_string(port), "--key-file", dir.file("secret"),
                                              "--wait", "60", "--send", steps.dump()}),
                       {}, 90s);
        EXPECT_EQ(result.status, 0) << result.output;
        auto report = json::parse(result.output, nullptr, false);
        EXPECT_TRUE(report.is_object() && report["errors"].empty())
            << result.output << "\nhost: " << readFile(dir.file("err"))
            << "\nrouter: " << home.miniupnpdLog();
        return report;
    }

    json lanOnly() const { return json::array({address(RouterNamespace::kClientAddress, "lan")}); }
    json address(const std::string& at, const std::string& kind) const {
        return {{"host", at}, {"port", port}, {"kind", kind}};
    }
    json remoteAccess(bool isOn, const std::string& status) const {
        return {{"isOn", isOn},
                {"status", status},
                {"port", port},
                {"localAddress", RouterNamespace::kClientAddress},
                {"hasTailscale", false}};
    }
    bool leased() const {
        return home.leases().find("TCP:" + std::to_string(port) + ":") != std::string::npos;
    }
    std::string record() const { return readFile(dir.file("records") + "/host." + kHostID); }

    // Turns remote access on from the LAN and checks the welcomes up to the mapped address and the
    // router's mapping.
    void turnOn() {
        // The mapped address, and the global IPv6 address the router opened a pinhole for.
        const json reachable = json::array({address(RouterNamespace::kClientAddress, "lan"),
                                            address(RouterNamespace::kExternalAddress, "internet"),
                                            address(RouterNamespace::kClientIPv6, "internet")});
        const json report = phone(RouterNamespace::kClientAddress,
                                  {on(true), {{"await", {{"welcome", {{"addresses", reachable}}}}}}});
        ASSERT_TRUE(report.contains("welcomes") && !report["welcomes"].empty()) << report.dump();
        const json& welcomes = report["welcomes"];
        // Until the router answers, the phone is told the mapping is being worked on; the open IPv6
        // address may make it ready before the mapped one comes.
        EXPECT_EQ(welcomes.front()["remoteAccess"], remoteAccess(true, "working")) << welcomes.dump();
        EXPECT_EQ(welcomes.front()["addresses"], lanOnly()) << welcomes.dump();
        for (const auto& w : welcomes) {
            const auto status = w["remoteAccess"]["status"];
            EXPECT_TRUE(status == "working" || status == "ready") << w.dump();
        }
        EXPECT_EQ(welcomes.back()["remoteAccess"], remoteAccess(true, "ready"));
        EXPECT_TRUE(home.forwardsPort(port)) << home.ruleset();
        EXPECT_TRUE(home.opensIPv6Port(port)) << home.ruleset();
        EXPECT_TRUE(leased()) << home.leases();
        EXPECT_TRUE(waitUntil(
            [&] { return record().find(RouterNamespace::kExternalAddress) != std::string::npos; }, 30s))
            << record();
    }

    bool released() const { return !home.forwardsPort(port) && !home.opensIPv6Port(port) && !leased(); }

    RouterNamespace home;
    XvfbDisplay xvfb{XvfbOptions{800, 600, false, {}}};
    TempDir dir;
    ChildProcess host;
    int port = 0;
};

TEST_F(RemoteAccessEndToEnd, ThePhoneOnTheLanTurnsItOnAndOffAndTheRouterFollows) {
    // Over loopback the phone is not on the local network: the request is dropped. The status answer
    // comes after it was handled, and no welcome came between.
    const json refused =
        phone("127.0.0.1",
              {on(true), {{"requestStatus", json::object()}}, {{"await", {{"status", json::object()}}}}});
    EXPECT_EQ(refused["welcome"]["remoteAccess"], remoteAccess(false, "off"));
    EXPECT_EQ(refused["welcome"]["addresses"], lanOnly());
    EXPECT_EQ(refused["welcomes"], json::array());
    EXPECT_FALSE(home.forwardsPort(port)) << home.ruleset();

    turnOn();
    if (HasFatalFailure()) return;

    const json report =
        phone(RouterNamespace::kClientAddress,
              {on(false), {{"await", {{"welcome", {{"remoteAccess", {{"status", "off"}}}}}}}}});
    // A phone that connects later is told the state as it is.
    EXPECT_EQ(report["welcome"]["remoteAccess"], remoteAccess(true, "ready"));
    ASSERT_FALSE(report["welcomes"].empty()) << report.dump();
    EXPECT_EQ(report["welcomes"].back()["remoteAccess"], remoteAccess(false, "off"));
    EXPECT_EQ(report["welcomes"].back()["addresses"], lanOnly());
    EXPECT_TRUE(waitUntil([&] { return released(); }, 60s)) << home.ruleset() << home.leases();
    EXPECT_TRUE(
        waitUntil([&] { return record().find(RouterNamespace::kExternalAddress) == std::string::npos; }, 30s))
        << record();
}

TEST_F(RemoteAccessEndToEnd, StoppingTheHostWhileOnReleasesTheMapping) {
    turnOn();
    if (HasFatalFailure()) return;
    // SIGTERM: the host lets go and asks the router to drop the mapping before it exits.
    EXPECT_EQ(host.stop(60s), 0) << readFile(dir.file("err"));
    EXPECT_TRUE(waitUntil([&] { return released(); }, 30s)) << home.ruleset() << home.leases();
}

}  // namespace
}  // namespace kestrune
