// A phone says hello to a host with the real desktop services, over TLS on loopback, and checks what
// it is answered: the test phone reads the wire with its own JSON code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/child_process.hpp"
#include "support/pulse_server.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;
using nlohmann::json;

const std::string kSecret = "5a1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

class SessionEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_DISPLAY(xvfb);
        KESTRUNE_REQUIRE_PULSE(pulse);
        { std::ofstream(dir.file("secret")) << kSecret << "\n"; }
        ASSERT_EQ(::chmod(dir.file("secret").c_str(), 0600), 0);
        SpawnOptions options = xvfb.spawnOptions();
        for (const auto& [k, v] : pulse.spawnOptions().env)
            if (k == "PULSE_SERVER") options.env[k] = v;
        options.env["XDG_DATA_HOME"] = dir.file("nothing");
        options.env["XDG_DATA_DIRS"] = KESTRUNE_APP_FIXTURES;
        options.stdoutPath = dir.file("out");
        options.stderrPath = dir.file("err");
        host = ChildProcess({KESTRUNE_SESSIONHOST, "--secret-file", dir.file("secret")}, options);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (port == 0 && std::chrono::steady_clock::now() < deadline && host.running()) {
            std::ifstream in(dir.file("out"));
            std::string word;
            if (!(in >> word >> port) || word != "listening") port = 0;
            if (port == 0) std::this_thread::sleep_for(20ms);
        }
        ASSERT_NE(port, 0) << "the host did not listen";
    }

    json phone(std::vector<std::string> extra) {
        std::vector<std::string> argv{KESTRUNE_TESTPHONE, "session",         "--host",
                                      "127.0.0.1",        "--port",          std::to_string(port),
                                      "--key-file",       dir.file("secret")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        SpawnOptions o;
        o.stderrPath = "/dev/stderr";
        const auto result = runCommand(argv, o, 60s);
        EXPECT_EQ(result.status, 0) << result.output;
        return json::parse(result.output, nullptr, false);
    }

    XvfbDisplay xvfb{XvfbOptions{1280, 800, true, {}}};
    PulseServer pulse;
    TempDir dir;
    ChildProcess host;
    int port = 0;
};

TEST_F(SessionEndToEnd, HelloIsAnsweredInOrderAndAppsAndIconsFollow) {
    json report = phone({"--apps", "--icons", "12", "--name", "Ada's phone"});
    ASSERT_FALSE(report.is_discarded());
    auto order = report["order"].get<std::vector<std::string>>();
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.front(), "welcome");
    EXPECT_EQ(order[1], "keyboardLayout");
    EXPECT_EQ(order.back(), "hostState");
    // Nothing is in front on a fresh display: no activeApp between them.
    EXPECT_EQ(order.size(), 3u);

    EXPECT_EQ(report["welcome"]["name"], "Session test host");
    EXPECT_EQ(report["welcome"]["protocolVersion"], 2);
    EXPECT_FALSE(report["keyboardLayout"]["name"].get<std::string>().empty());
    EXPECT_EQ(report["keyboardLayout"]["keys"], 48);
    EXPECT_EQ(report["hostState"]["isLocked"], false);
    EXPECT_GE(report["hostState"]["volume"].get<double>(), 0.0);
    EXPECT_LE(report["hostState"]["volume"].get<double>(), 1.0);

    auto apps = report["apps"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(apps.begin(), apps.end(), "org.example.Alpha"), apps.end());
    bool alphaIcon = false;
    for (const auto& icon : report["icons"]) {
        EXPECT_TRUE(icon["png"].get<bool>()) << icon.dump();
        alphaIcon |= icon["bundleID"] == "org.example.Alpha";
    }
    EXPECT_TRUE(alphaIcon) << report["icons"].dump();
    EXPECT_TRUE(report["errors"].empty());
}

TEST_F(SessionEndToEnd, AQuickActionGetsTheWelcomeOnly) {
    json report = phone({"--quick", "--wait", "3"});
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["order"], json::array({"welcome"}));
}

}  // namespace
}  // namespace kestrune
