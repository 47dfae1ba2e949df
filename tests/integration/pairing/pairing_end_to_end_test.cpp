// A phone pairs with a host by code over TLS on loopback, checks the reveal against the commitment,
// shows the same check code as the host, is allowed through the host's terminal question, opens the
// grant and then connects to the session listener with the secret it received. Wrong codes, a bare
// connect, an HTTP request and forget-all are tried against the same host.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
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
const std::string kHostID = "00000000-0000-4000-8000-000000000000";

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Connects to 127.0.0.1:port; -1 when refused.
int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class PairingEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_DISPLAY(xvfb);
        KESTRUNE_REQUIRE_PULSE(pulse);
        writePrivate("secret", kSecret);
        writePrivate("code", "042917");
        writePrivate("wrong", "000000");
        ASSERT_EQ(::mkfifo(dir.file("answers").c_str(), 0600), 0);
        // Held open for writing, so the host's reads see no end of input until the test says so.
        answers = ::open(dir.file("answers").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(answers, 0);
        SpawnOptions options = xvfb.spawnOptions();
        for (const auto& [k, v] : pulse.spawnOptions().env)
            if (k == "PULSE_SERVER") options.env[k] = v;
        options.env["XDG_DATA_HOME"] = dir.file("nothing");
        options.stdinPath = dir.file("answers");
        options.stdoutPath = dir.file("out");
        options.stderrPath = dir.file("err");
        host = ChildProcess({KESTRUNE_CONTROLLERHOST, "--secret-file", dir.file("secret"),
                             "--pairing-code-file", dir.file("code")},
                            options);
        ASSERT_TRUE(waitFor([&] { return sessionPort() && pairingPort(); }, 30s))
            << "the host did not listen:\n"
            << hostOutput();
    }
    void TearDown() override {
        if (answers >= 0) ::close(answers);
    }

    void writePrivate(const std::string& name, const std::string& text) {
        { std::ofstream(dir.file(name)) << text << "\n"; }
        ASSERT_EQ(::chmod(dir.file(name).c_str(), 0600), 0);
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline || !host.running()) return done();
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    std::vector<std::string> hostLines() { return readLines(dir.file("out")); }
    std::string hostOutput() {
        std::string text;
        for (const auto& line : hostLines()) text += line + "\n";
        return text;
    }
    int count(const std::string& prefix) {
        int n = 0;
        for (const auto& line : hostLines()) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    // The number after the last line that starts with word.
    int lastNumber(const std::string& word) {
        int value = 0;
        for (const auto& line : hostLines()) {
            std::istringstream in(line);
            std::string first;
            int number = 0;
            if (in >> first >> number && first == word) value = number;
        }
        return value;
    }
    // Lines "word N".
    int countNumbered(const std::string& word) {
        int n = 0;
        for (const auto& line : hostLines()) {
            std::istringstream in(line);
            std::string first;
            int number = 0;
            n += (in >> first >> number && first == word) ? 1 : 0;
        }
        return n;
    }
    int sessionPort() { return lastNumber("listening"); }
    int pairingPort() { return lastNumber("pairing"); }

    std::vector<std::string> pairArgs(const std::string& codeFile, const std::string& secretOut) {
        return {KESTRUNE_TESTPHONE, "pair",
                "--host",           "127.0.0.1",
                "--port",           std::to_string(pairingPort()),
                "--code-file",      dir.file(codeFile),
                "--secret-out",     dir.file(secretOut),
                "--name",           "Ada's phone"};
    }

    RunResult session(const std::string& keyFile) {
        SpawnOptions o;
        o.stderrPath = dir.file("session-err");
        ::unlink(dir.file("session-err").c_str());
        return runCommand({KESTRUNE_TESTPHONE, "session", "--host", "127.0.0.1", "--port",
                           std::to_string(sessionPort()), "--key-file", dir.file(keyFile), "--wait", "5"},
                          o, 60s);
    }

    XvfbDisplay xvfb{XvfbOptions{1024, 768, true, {}}};
    PulseServer pulse;
    TempDir dir;
    ChildProcess host;
    int answers = -1;
};

TEST_F(PairingEndToEnd, APhonePairsByCodeAndConnectsWithTheSecretItReceived) {
    // Neither a bare connect nor an HTTP request is a wrong code: the window keeps its code.
    ::close(connectLoopback(pairingPort()));
    const int http = connectLoopback(pairingPort());
    ASSERT_GE(http, 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::write(http, request.data(), request.size()), ssize_t(request.size()));
    timeval timeout{10, 0};
    ::setsockopt(http, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[256];
    while (::read(http, buffer, sizeof buffer) > 0) {
    }
    ::close(http);

    // Pairing with the known code; the host asks on its terminal.
    SpawnOptions phoneOptions;
    phoneOptions.stdoutPath = dir.file("phone");
    phoneOptions.stderrPath = dir.file("phone-err");
    ChildProcess phone(pairArgs("code", "received"), phoneOptions);
    std::string phoneCode, hostCode;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& line : readLines(dir.file("phone")))
                if (line.rfind("check ", 0) == 0) phoneCode = line.substr(6);
            for (const auto& line : hostLines())
                if (line.rfind("Code: ", 0) == 0) hostCode = line.substr(6);
            return !phoneCode.empty() && !hostCode.empty();
        },
        30s))
        << hostOutput();
    EXPECT_NE(hostOutput().find("Allow \u201cAda's phone\u201d to use this Mac?"), std::string::npos)
        << hostOutput();
    ASSERT_EQ(hostCode.size(), 7u);
    EXPECT_EQ(hostCode.substr(0, 3) + hostCode.substr(4), phoneCode);
    ASSERT_EQ(::write(answers, "yes\n", 4), 4);

    ASSERT_EQ(phone.wait(30s), 0) << "phone: "
                                  << (readLines(dir.file("phone-err")).empty()
                                          ? ""
                                          : readLines(dir.file("phone-err")).back());
    EXPECT_EQ(readLines(dir.file("phone")).back(), "granted " + kHostID);
    ASSERT_TRUE(waitFor([&] { return count("paired 1") == 1 && count("pairing closed") == 1; }, 10s))
        << hostOutput();
    EXPECT_EQ(count("attempts"), 0) << hostOutput();
    // The host sent its own secret: the phone's copy is the host's, in a file only its owner reads.
    EXPECT_EQ(readLines(dir.file("received")), std::vector<std::string>{kSecret});
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("received").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& line : hostLines()) EXPECT_EQ(line.find("042917"), std::string::npos) << line;

    auto welcomed = session("received");
    ASSERT_EQ(welcomed.status, 0) << welcomed.output;
    json report = json::parse(welcomed.output, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << welcomed.output;
    EXPECT_EQ(report["order"].front(), "welcome");
    EXPECT_EQ(report["welcome"]["hostID"], kHostID);

    // And it streams with that secret: every frame it got decodes, the first a keyframe.
    auto streamed =
        runCommand({KESTRUNE_TESTPHONE, "stream", "--host", "127.0.0.1", "--port",
                    std::to_string(sessionPort()), "--key-file", dir.file("received"), "--seconds", "3"},
                   {}, 60s);
    ASSERT_EQ(streamed.status, 0) << streamed.output;
    json stream = json::parse(streamed.output, nullptr, false);
    ASSERT_FALSE(stream.is_discarded()) << streamed.output;
    EXPECT_GT(stream["decoded"].get<int>(), 0) << streamed.output;
    EXPECT_EQ(stream["decodeErrors"], 0);
    EXPECT_TRUE(stream["firstFrameKeyframe"].get<bool>());

    // Forget-all: a new secret and a window open until closed; the old secret fails TLS.
    const int windows = countNumbered("pairing");
    ASSERT_EQ(::kill(host.pid(), SIGUSR1), 0);
    ASSERT_TRUE(waitFor([&] { return count("forgot") == 1 && countNumbered("pairing") > windows; }, 20s))
        << hostOutput();
    bool refused = false;
    ASSERT_TRUE(waitFor(
        [&] {
            auto result = session("received");
            EXPECT_NE(result.status, 0) << "the forgotten secret was accepted";
            std::ifstream err(dir.file("session-err"));
            const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
            refused = text.find("TLS handshake failed") != std::string::npos;
            return refused || result.status == 0;
        },
        30s));
    EXPECT_TRUE(refused);

    // The new window: a bare connect and an HTTP request change nothing; five wrong codes close it.
    ::close(connectLoopback(pairingPort()));
    const int http2 = connectLoopback(pairingPort());
    ASSERT_GE(http2, 0);
    ASSERT_EQ(::write(http2, request.data(), request.size()), ssize_t(request.size()));
    ::setsockopt(http2, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    while (::read(http2, buffer, sizeof buffer) > 0) {
    }
    ::close(http2);
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const int listeners = countNumbered("pairing");
        const auto result = runCommand(pairArgs("wrong", "never" + std::to_string(attempt)), {}, 30s);
        EXPECT_EQ(result.status, 3) << "attempt " << attempt;
        ASSERT_TRUE(waitFor([&] { return lastNumber("attempts") == attempt; }, 10s)) << hostOutput();
        if (attempt < 5) {
            // Each wrong code renews the code and restarts the pairing listener.
            ASSERT_TRUE(waitFor([&] { return countNumbered("pairing") > listeners; }, 10s)) << hostOutput();
        }
    }
    ASSERT_TRUE(waitFor([&] { return count("pairing closed") == 2; }, 10s)) << hostOutput();
    EXPECT_EQ(count("attempts"), 5) << hostOutput();
    EXPECT_NE(::access(dir.file("never5").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace kestrune
