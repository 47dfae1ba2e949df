// The host server over the real TLS transport on 127.0.0.1, with phones made by the same transport's
// client side.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/poll_executor.hpp"
#include "protocol/transport_parameters.hpp"
#include "session/host_server.hpp"
#include "session/tls_transport_factory.hpp"
#include "support/captured_log.hpp"

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;

namespace {

// The host identity and secret used by the session tests; only a phone whose key equals these 32
// bytes of 0x5a should reach ready.
const std::string kHostID = "0A1B2C3D-1111-4222-8333-444455556666";
const Bytes kSecret(32, 0x5a);

// A listening socket on 127.0.0.1 that holds a port for the test.
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Stays 0 when the socket, bind, listen or getsockname call fails, and SetUp checks for that
    // before a test relies on the port.
    std::uint16_t port = 0;
    HeldPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // The address still has port 0 here, so bind lets the kernel pick a free one and
        // getsockname reads back which. Listening as well keeps the port occupied for as long as
        // this object lives.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
    }
    ~HeldPort() { ::close(fd); }
};

// A bare TCP connection to 127.0.0.1 (no TLS byte is sent); -1 when it fails.
int connectPlainTCP(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// The server is configured with a port that HeldPort already occupies, so starting a session has
// to end up on another one. The callbacks sort what the server reports into session clients,
// pairing clients and failed attempts. All network work runs on the test thread, inside
// executor.runUntil.
class HostServerTLSTest : public ::testing::Test {
  protected:
    PollExecutor executor;
    TLSTransportFactory transport{executor, {"127.0.0.1"}};
    HeldPort held;
    // Members are built from top to bottom and this initializer reads executor, transport and
    // held.port, so it has to stay below them.
    std::shared_ptr<HostServer> server =
        std::make_shared<HostServer>(executor, transport, nullptr, HostServer::Config{held.port});
    std::vector<std::shared_ptr<PeerConnection>> clients;
    std::vector<std::shared_ptr<PeerConnection>> pairingClients;
    int failedAttempts = 0;

    void SetUp() override {
        ASSERT_NE(held.port, 0);
        // Storing the shared_ptr keeps the accepted peer alive after the callback returns.
        server->onClient = [this](auto peer) { clients.push_back(peer); };
        server->onPairingClient = [this](auto peer) { pairingClients.push_back(peer); };
        server->onPairingAttemptFailed = [this] { ++failedAttempts; };
    }

    // A phone's connection with this connection key; returns its final handshake state.
    ConnectionState connect(std::uint16_t port, ByteView key) {
        auto phone = transport.makeConnection(makeParameters(key), {"127.0.0.1", port});
        std::optional<ConnectionState> outcome;
        phone->setStateHandler([&](ConnectionState s, OptionalNetworkError) {
            if (s == ConnectionState::ready || s == ConnectionState::failed ||
                s == ConnectionState::cancelled)
                outcome = outcome.value_or(s);
        });
        phone->start();
        executor.runUntil([&] { return outcome.has_value(); }, 5s);
        phone->cancel();
        // The setup state stands for no outcome within 5 s.
        return outcome.value_or(ConnectionState::setup);
    }
};

}  // namespace

TEST_F(HostServerTLSTest, TakenPortFallsBackAndOnlyTheRightSecretGetsThrough) {
    CapturedLog log;
    std::vector<std::uint16_t> ports;
    server->onPortChange = [&](std::uint16_t p) { ports.push_back(p); };
    server->start(kHostID, kSecret, "Test Mac");
    ASSERT_TRUE(executor.runUntil([&] { return !ports.empty(); }, 5s));
    EXPECT_NE(ports[0], held.port);

    EXPECT_EQ(connect(ports[0], kSecret), ConnectionState::ready);
    // The phone can be ready before the server has reported its own end, so this needs a wait of
    // its own.
    EXPECT_TRUE(executor.runUntil([&] { return clients.size() == 1; }, 5s));

    // Drops what the start and the accepted phone logged, so the count of one below covers the
    // refused phone alone.
    log.clear();
    EXPECT_NE(connect(ports[0], Bytes(32, 0x01)), ConnectionState::ready);
    EXPECT_TRUE(executor.runUntil([&] { return !log.lines().empty(); }, 5s));
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The prefix stops before the phone's port number, which differs from run to run.
    EXPECT_TRUE(
        messages[0].starts_with("A device tried to connect with a key this Mac doesn't accept (127.0.0.1:"))
        << messages[0];
    EXPECT_EQ(clients.size(), 1u);
    EXPECT_EQ(server->handshakingCount(), 0u);
}

// The real connection is closed, not just forgotten, when its handshake time runs out.
TEST(HostServerTLS, SilentTCPClientIsDisconnectedWhenItsHandshakeTimeRunsOut) {
    PollExecutor executor;
    TLSTransportFactory transport{executor, {"127.0.0.1"}};
    HostServer::Config config;
    config.sessionPort = 0;
    // Long enough to observe the connection while it is still handshaking, short enough to keep
    // the test quick.
    config.handshakeTimeout = 300ms;
    auto server = std::make_shared<HostServer>(executor, transport, nullptr, config);
    std::uint16_t port = 0;
    server->onPortChange = [&](std::uint16_t p) { port = p; };
    server->start(kHostID, kSecret, "Test Mac");
    ASSERT_TRUE(executor.runUntil([&] { return port != 0; }, 5s));

    const int fd = connectPlainTCP(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(executor.runUntil([&] { return server->handshakingCount() == 1; }, 5s));
    // The predicate is never true, so this just runs the executor for 200 ms. That is below the
    // 300 ms limit, so the silent client must still be counted afterwards.
    executor.runUntil([&] { return false; }, 200ms);
    EXPECT_EQ(server->handshakingCount(), 1u);
    EXPECT_TRUE(executor.runUntil([&] { return server->handshakingCount() == 0; }, 5s));
    char byte;
    // Bounds the blocking recv below to 2 s. The executor isn't running by then, so the host must
    // already have closed its end.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto got = ::recv(fd, &byte, 1, 0);
    // End of stream or a reset; a time-out would mean the host kept the socket open.
    EXPECT_TRUE(got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) << got;
    ::close(fd);
}

TEST_F(HostServerTLSTest, WrongCodeIsAFailedAttemptButABareTCPCloseIsNot) {
    server->startPairing("042917", kHostID, "Test Mac");
    ASSERT_TRUE(executor.runUntil([&] { return server->pairingPort().has_value(); }, 5s));
    // Pairing has a port of its own, read from pairingPort() and not announced through
    // onPortChange here.
    const std::uint16_t port = *server->pairingPort();

    EXPECT_EQ(connect(port, pairingKeyMaterial("042917")), ConnectionState::ready);
    EXPECT_TRUE(executor.runUntil([&] { return pairingClients.size() == 1; }, 5s));

    // A port scan: connect, then close without a TLS byte.
    {
        const int fd = connectPlainTCP(port);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Nothing signals that an event did not happen, so the server gets a fixed 300 ms to notice
    // the closed socket. The zero that follows covers the correct code as well as the bare close.
    executor.runUntil([&] { return false; }, 300ms);
    EXPECT_EQ(failedAttempts, 0);

    EXPECT_NE(connect(port, pairingKeyMaterial("111111")), ConnectionState::ready);
    // The count goes from 0 to exactly 1, so the earlier bare close did not add to it late.
    EXPECT_TRUE(executor.runUntil([&] { return failedAttempts == 1; }, 5s));
    EXPECT_EQ(server->handshakingCount(), 0u);
    EXPECT_EQ(pairingClients.size(), 1u);
}
