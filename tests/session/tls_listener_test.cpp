// Our listener against a TLS client nobody here wrote: openssl s_client, loopback only.
#include "session/tls_listener.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "protocol/control_message.hpp"
#include "protocol/wire_framer.hpp"
#include "session/raw_tls_peer.hpp"
#include "session/tls_transport_fixture.hpp"
#include "support/child_process.hpp"
#include "support/key_file.hpp"

namespace kestrune::testing {
namespace {

class TLSListenerInterop : public TLSTransportFixture {
  protected:
    void SetUp() override {
        if (!haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    }
    // s_client with the PSK derived from connectionKey; stdout and stderr into the temp dir.
    ChildProcess client(std::uint16_t port, ByteView connectionKey, const std::vector<std::string>& extra,
                        const std::string& name) {
        std::vector<std::string> argv = {"openssl",
                                         "s_client",
                                         "-connect",
                                         "127.0.0.1:" + std::to_string(port),
                                         "-tls1_2",
                                         "-cipher",
                                         "ECDHE-PSK-CHACHA20-POLY1305",
                                         "-psk",
                                         toHex(makeTLSOptions(connectionKey).preSharedKey),
                                         "-psk_identity",
                                         "quorvale"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return ChildProcess(argv, into(name));
    }
    // The key in a private file, as the tools take it.
    std::string keyFile(const Bytes& key) {
        return writeKeyFile(dir.file("key-" + toHex(key).substr(0, 8)), toHex(key));
    }
    SpawnOptions into(const std::string& name) {
        SpawnOptions options;
        options.stdoutPath = dir.file(name + ".out");
        options.stderrPath = dir.file(name + ".err");
        return options;
    }
    std::string read(const std::string& file) {
        std::ifstream in(dir.file(file), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::optional<int> waitForExit(ChildProcess& child) {
        std::optional<int> status;
        runUntil([&] {
            status = child.wait(std::chrono::milliseconds(0));
            return status.has_value();
        });
        return status;
    }

    TempDir dir;
};

TEST_F(TLSListenerInterop, SClientCompletesTheHandshakeAndReceivesAFrameIntact) {
    auto listener = listen(sessionKey);
    // -quiet keeps the session printout off stdout (and waits for our close, not for stdin).
    auto sclient = client(*listener->port(), sessionKey, {"-quiet"}, "ok");
    ASSERT_TRUE(runUntil([&] { return !accepted.empty() && accepted[0]->ready; }));
    Bytes payload = bytesOf("{\"welcome\":{\"_0\":{}}}");
    payload.resize(40'000, 0x7E);  // spans several records
    std::optional<bool> sent;
    accepted[0]->peer->send(WireKind::control, payload, [&](bool ok) { sent = ok; });
    ASSERT_TRUE(runUntil([&] { return sent.has_value(); }));
    EXPECT_TRUE(*sent);
    // Wait until s_client has written everything out, then end the connection from our side.
    const Bytes frame = encodeFrame(1, payload);
    runUntil([&] { return read("ok.out").size() >= frame.size(); });
    accepted[0]->peer->cancel();
    EXPECT_EQ(waitForExit(sclient), 0) << read("ok.err");
    EXPECT_EQ(read("ok.out"), std::string(frame.begin(), frame.end()));
    EXPECT_TRUE(runUntil([&] { return accepted[0]->closed(); }));
    EXPECT_FALSE(accepted[0]->error) << describe(accepted[0]->error);
}

TEST_F(TLSListenerInterop, SClientWithAWrongKeyFailsAndWeReportATLSError) {
    auto listener = listen(pairingKeyMaterial("042917"));
    auto sclient = client(*listener->port(), pairingKeyMaterial("042918"), {"-quiet"}, "wrong");
    const auto status = waitForExit(sclient);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0) << "s_client reported success with a wrong key";
    ASSERT_TRUE(runUntil([&] { return !accepted.empty() && accepted[0]->closed(); }));
    EXPECT_FALSE(accepted[0]->ready);
    ASSERT_TRUE(accepted[0]->error);
    EXPECT_TRUE(accepted[0]->error->isTLS()) << describe(accepted[0]->error);
}

// With tickets or the session cache, a client holding a session would resume without proving the
// current key (measured with OpenSSL's defaults): after forget-all an old phone would get in.
TEST_F(TLSListenerInterop, NoSessionIsOfferedAndNoneIsResumed) {
    auto listener = listen(sessionKey);
    {
        auto sclient = client(*listener->port(), sessionKey, {"-sess_out", dir.file("ours.pem")}, "ours");
        ASSERT_TRUE(runUntil([&] { return !accepted.empty() && accepted[0]->ready; }));
        EXPECT_EQ(waitForExit(sclient), 0) << read("ours.err");  // stdin is /dev/null: s_client ends itself
        EXPECT_NE(read("ours.out").find("New, TLSv1.2, Cipher is ECDHE-PSK-CHACHA20-POLY1305"),
                  std::string::npos)
            << read("ours.out");
        EXPECT_EQ(read("ours.out").find("TLS session ticket:"), std::string::npos) << read("ours.out");
        EXPECT_FALSE(std::ifstream(dir.file("ours.pem")).good())
            << "the listener handed out a resumable session";
    }

    // A session from a server that does resume (s_server's defaults), made under the old key.
    const std::string oldSession = dir.file("old.pem");
    {
        auto probe = openListeningSocket("127.0.0.1", 0, makeParameters(otherKey));
        ASSERT_TRUE(probe);
        const auto port = *localPort(*probe);
        ::close(*probe);
        ChildProcess server(
            {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-nocert", "-tls1_2",
             "-cipher", "ECDHE-PSK-CHACHA20-POLY1305", "-psk", toHex(makeTLSOptions(otherKey).preSharedKey),
             "-psk_identity", "quorvale", "-www"},
            into("s_server"));
        for (int i = 0; i < 200 && !std::ifstream(oldSession).good(); ++i) {
            auto sclient = client(port, otherKey, {"-sess_out", oldSession}, "old");
            sclient.wait(std::chrono::seconds(5));
            if (!std::ifstream(oldSession).good()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(std::ifstream(oldSession).good()) << read("old.out") << read("old.err");
    }

    // That session and the old key against the listener of the new key: refused, as a TLS error.
    {
        auto sclient = client(*listener->port(), otherKey, {"-sess_in", oldSession}, "stale");
        ASSERT_TRUE(runUntil([&] { return accepted.size() == 2 && accepted[1]->closed(); }));
        EXPECT_FALSE(accepted[1]->ready);
        ASSERT_TRUE(accepted[1]->error);
        EXPECT_TRUE(accepted[1]->error->isTLS()) << describe(accepted[1]->error);
        const auto status = waitForExit(sclient);
        EXPECT_TRUE(status && *status != 0);
    }
    // The session offered with the right key: a full handshake, not a resumption.
    {
        auto sclient = client(*listener->port(), sessionKey, {"-sess_in", oldSession}, "full");
        ASSERT_TRUE(runUntil([&] { return accepted.size() == 3 && accepted[2]->ready; })) << read("full.err");
        EXPECT_EQ(waitForExit(sclient), 0);
        EXPECT_EQ(read("full.out").find("Reused,"), std::string::npos) << read("full.out");
        EXPECT_NE(read("full.out").find("New, TLSv1.2"), std::string::npos) << read("full.out");
    }
}

// The test phone's connect command against the real listener.
using TestPhoneConnect = TLSListenerInterop;

TEST_F(TestPhoneConnect, SendsItsMessagesAndPrintsTheHostsReplies) {
    auto listener = listen(sessionKey);
    ChildProcess phone({KESTRUNE_TESTPHONE, "connect", "--host", "127.0.0.1", "--port",
                        std::to_string(*listener->port()), "--key-file", keyFile(sessionKey), "--send",
                        "{\"requestStatus\":{}}", "--send", "{\"requestKeyframe\":{}}", "--wait", "10"},
                       into("phone"));
    ASSERT_TRUE(runUntil([&] { return !accepted.empty() && accepted[0]->messages.size() == 2; }))
        << read("phone.err");
    EXPECT_EQ(accepted[0]->messages[0], (WireMessage{WireKind::control, bytesOf("{\"requestStatus\":{}}")}));
    EXPECT_EQ(accepted[0]->messages[1],
              (WireMessage{WireKind::control, bytesOf("{\"requestKeyframe\":{}}")}));
    auto reply = ControlMessage(control::Replaced{"Kitchen iPhone"}).encode();
    ASSERT_TRUE(reply);
    accepted[0]->peer->send(WireKind::control, *reply);
    runUntil([&] { return read("phone.out").find('\n') != std::string::npos; });
    accepted[0]->peer->cancel();
    EXPECT_EQ(waitForExit(phone), 0) << read("phone.err");
    EXPECT_NE(read("phone.out").find("\"replaced\""), std::string::npos) << read("phone.out");
    EXPECT_NE(read("phone.out").find("Kitchen iPhone"), std::string::npos) << read("phone.out");
}

// A host that sent a frame and then a header over the limit in one record: the phone shows the frame
// and then gives up on the link, as the host's own framer does.
TEST_F(TestPhoneConnect, PrintsTheFramesAheadOfAnOversizeHeaderAndFails) {
    const int listenFd = loopbackSocket(true);
    ASSERT_GE(listenFd, 0);
    const Bytes psk = makeTLSOptions(sessionKey).preSharedKey;
    std::atomic<bool> done{false};
    auto host = std::async(std::launch::async, [&] {
        auto p = RawTLSPeer::accept(listenFd, psk);
        if (!p) return false;
        auto reply = ControlMessage(control::Replaced{"Kitchen iPhone"}).encode();
        Bytes stream = literalFrame(1, *reply);
        const Bytes bad = literalHeader(1, 33'554'433);
        stream.insert(stream.end(), bad.begin(), bad.end());
        const bool written = p->write(stream);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // keeps the link open
        return written;
    });
    ChildProcess phone(
        {KESTRUNE_TESTPHONE, "connect", "--host", "127.0.0.1", "--port", std::to_string(*localPort(listenFd)),
         "--key-file", keyFile(sessionKey), "--wait", "10"},
        into("phone"));
    const auto status = waitForExit(phone);
    done = true;
    EXPECT_TRUE(host.get());
    ::close(listenFd);
    EXPECT_EQ(status, 1) << read("phone.err");
    EXPECT_NE(read("phone.out").find("Kitchen iPhone"), std::string::npos) << read("phone.out");
    EXPECT_NE(read("phone.err").find("announces more than 32 MiB"), std::string::npos) << read("phone.err");
}

TEST_F(TestPhoneConnect, AWrongKeyFailsTheHandshake) {
    auto listener = listen(sessionKey);
    ChildProcess phone({KESTRUNE_TESTPHONE, "connect", "--host", "127.0.0.1", "--port",
                        std::to_string(*listener->port()), "--key-file", keyFile(otherKey)},
                       into("phone"));
    EXPECT_EQ(waitForExit(phone), 1);
    EXPECT_NE(read("phone.err").find("handshake failed"), std::string::npos) << read("phone.err");
    ASSERT_TRUE(runUntil([&] { return !accepted.empty() && accepted[0]->closed(); }));
    EXPECT_TRUE(accepted[0]->error && accepted[0]->error->isTLS()) << describe(accepted[0]->error);
}

// Other local users read argv in /proc: the key comes only from a private file or a descriptor.
TEST_F(TestPhoneConnect, KeyOnTheCommandLineOrInAFileOthersCanReadIsRefused) {
    auto listener = listen(sessionKey);
    const std::string port = std::to_string(*listener->port());
    const std::string readable = keyFile(sessionKey);
    ASSERT_EQ(::chmod(readable.c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::vector<std::string> key;
        const char* says;
    };
    const Case cases[] = {
        {"hex in argv", {"--key", toHex(sessionKey)}, "usage:"},
        {"file others can read", {"--key-file", readable}, "chmod 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{KESTRUNE_TESTPHONE, "connect", "--host", "127.0.0.1", "--port", port};
        argv.insert(argv.end(), c.key.begin(), c.key.end());
        ChildProcess phone(argv, into("phone"));
        EXPECT_EQ(waitForExit(phone), 2);
        EXPECT_NE(read("phone.err").find(c.says), std::string::npos) << read("phone.err");
    }
}

}  // namespace
}  // namespace kestrune::testing
