// A new user's first run of the host program, as scripts/run.sh starts it where no tray can show the
// code: the program opens its 30-minute pairing window and prints the code with its invite on its
// standard output, the test phone pairs with that code and the decision typed on the terminal, then
// streams with the secret it received; after a restart the host still has that identity and secret.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "app/host/host_home.hpp"
#include "support/child_process.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;
using nlohmann::json;

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class HostPairingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_DISPLAY(xvfb);
        ASSERT_EQ(::mkfifo(home.file("answers").c_str(), 0600), 0);
        // Held open for writing, so the host sees no end of its input until the test is done.
        answers = ::open(home.file("answers").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(answers, 0);
    }
    void TearDown() override {
        if (answers >= 0) ::close(answers);
    }

    ChildProcess launch(const std::string& run) {
        SpawnOptions o = home.spawnOptions(xvfb.spawnOptions());
        o.stdinPath = home.file("answers");
        o.stdoutPath = home.file(run + ".out");
        o.stderrPath = home.file(run + ".err");
        return ChildProcess({KESTRUNE_HOST, "--loopback-only"}, o);
    }
    std::string output(const std::string& run) { return readFile(home.file(run + ".out")); }

    // The last printed code and the pairing port of the last invite that names one.
    struct Printed {
        std::string code, timeLeft;
        int port = 0;
    };
    std::optional<Printed> printedInvite(const std::string& run) {
        const std::string text = output(run);
        static const std::regex codeLine(
            R"(Pairing code: (\d{3}) (\d{3}) \(open for (\d+:\d\d)\)\nInvite: \S*&p=(\d+)\S*\n)");
        std::optional<Printed> last;
        for (std::sregex_iterator it(text.begin(), text.end(), codeLine), end; it != end; ++it)
            last = Printed{(*it)[1].str() + (*it)[2].str(), (*it)[3].str(), std::stoi((*it)[4].str())};
        return last;
    }

    void writePrivate(const std::string& name, const std::string& text) {
        { std::ofstream(home.file(name)) << text << "\n"; }
        ASSERT_EQ(::chmod(home.file(name).c_str(), 0600), 0);
    }

    // The session listener: the loopback port that is not the pairing listener's.
    std::optional<int> sessionPort(pid_t host, int pairingPort) {
        std::optional<int> found;
        waitUntil(
            [&] {
                for (int port : loopbackListeningPorts(host))
                    if (port != pairingPort) found = port;
                return found.has_value();
            },
            30s);
        return found;
    }

    json session(int port, const std::string& keyFile) {
        const auto result = runCommand({KESTRUNE_TESTPHONE, "session", "--host", "127.0.0.1", "--port",
                                        std::to_string(port), "--key-file", keyFile},
                                       {}, 60s);
        EXPECT_EQ(result.status, 0) << result.output;
        return json::parse(result.output, nullptr, false);
    }

    XvfbDisplay xvfb{XvfbOptions{1280, 720, true, {}}};
    HostHome home;
    int answers = -1;
};

TEST_F(HostPairingTest, ANewUserPairsWithThePrintedCodeStreamsAndKeepsTheSecretAcrossARestart) {
    auto host = launch("first");
    std::optional<Printed> printed;
    ASSERT_TRUE(waitUntil([&] { return (printed = printedInvite("first")).has_value(); }, 60s))
        << output("first") << readFile(home.file("first.err"));
    // The first start's window: 30 minutes, less the few seconds the listener took.
    EXPECT_TRUE(std::regex_match(printed->timeLeft, std::regex("30:00|29:[0-5]\\d"))) << printed->timeLeft;
    // The code is for the terminal, never for the log.
    EXPECT_EQ(readFile(home.file("first.err")).find(printed->code), std::string::npos);

    writePrivate("code", printed->code);
    SpawnOptions phoneOptions;
    phoneOptions.stdoutPath = home.file("phone.out");
    phoneOptions.stderrPath = home.file("phone.err");
    ChildProcess phone(
        {KESTRUNE_TESTPHONE, "pair", "--host", "127.0.0.1", "--port", std::to_string(printed->port),
         "--code-file", home.file("code"), "--secret-out", home.file("secret"), "--name", "Ada's phone"},
        phoneOptions);
    // The decision is asked on the terminal, with the check code the phone shows too.
    // The match points into the text it was found in: the check code is copied out before it goes.
    std::string hostCheck;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string text = output("first");
            static const std::regex question(
                "Allow \u201cAda's phone\u201d to use this Mac\\?\nCode: (\\d{3}) (\\d{3})\n");
            std::smatch asked;
            if (!std::regex_search(text, asked, question)) return false;
            hostCheck = asked[1].str() + asked[2].str();
            return true;
        },
        60s))
        << output("first");
    ASSERT_EQ(::write(answers, "yes\n", 4), 4);
    ASSERT_EQ(phone.wait(60s), 0) << readFile(home.file("phone.err"));
    EXPECT_NE(readFile(home.file("phone.out")).find("check " + hostCheck), std::string::npos)
        << readFile(home.file("phone.out"));
    ASSERT_TRUE(
        waitUntil([&] { return output("first").find("Pairing is closed.\n") != std::string::npos; }, 30s))
        << output("first");

    // It streams with the secret it received: every frame it got decodes.
    const auto port = sessionPort(host.pid(), printed->port);
    ASSERT_TRUE(port) << readFile(home.file("first.err"));
    const auto streamed =
        runCommand({KESTRUNE_TESTPHONE, "stream", "--host", "127.0.0.1", "--port", std::to_string(*port),
                    "--key-file", home.file("secret"), "--seconds", "3"},
                   {}, 90s);
    ASSERT_EQ(streamed.status, 0) << streamed.output;
    const json stream = json::parse(streamed.output, nullptr, false);
    ASSERT_FALSE(stream.is_discarded()) << streamed.output;
    EXPECT_GT(stream["decoded"].get<int>(), 0) << streamed.output;
    EXPECT_EQ(stream["decodeErrors"], 0);
    const json before = session(*port, home.file("secret"));
    ASSERT_FALSE(before.is_discarded());

    ::kill(host.pid(), SIGTERM);
    ASSERT_EQ(host.wait(30s), 0) << readFile(home.file("first.err"));

    // Restarted: paired now, so no window opens, and the same secret reaches the same host.
    auto again = launch("second");
    const auto secondPort = loopbackListeningPort(again.pid(), 60s);
    ASSERT_TRUE(secondPort) << readFile(home.file("second.err"));
    const json after = session(*secondPort, home.file("secret"));
    ASSERT_FALSE(after.is_discarded());
    EXPECT_EQ(after["welcome"]["hostID"], before["welcome"]["hostID"]);
    EXPECT_EQ(output("second").find("Pairing code:"), std::string::npos) << output("second");
    ::kill(again.pid(), SIGTERM);
    EXPECT_EQ(again.wait(30s), 0);
}

}  // namespace
}  // namespace kestrune
