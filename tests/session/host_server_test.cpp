#include "session/host_server.hpp"

#include <gtest/gtest.h>
#include <openssl/sslerr.h>

#include <algorithm>

#include "base/manual_executor.hpp"
#include "fakes/fake_dns_sd_advertiser.hpp"
#include "protocol/transport_parameters.hpp"
#include "session/fake_transport.hpp"
#include "support/captured_log.hpp"
#include "support/wiped_blocks.hpp"

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;
using kestrune::testing::WipedBlocks;

namespace {

using FakeAdvertiser = FakeDnsSdAdvertiser;

const std::string kHostID = "0A1B2C3D-1111-4222-8333-444455556666";
const Bytes kSecret(32, 0x11);
const Bytes kNewSecret(32, 0x22);

// Holds one server with its fakes and records what it calls back. The server is declared after the
// executor, transport and advertiser, so it is destroyed before them and can still withdraw its
// services on the way out.
class HostServerTest : public ::testing::Test {
  protected:
    ManualExecutor executor;
    FakeTransportFactory transport;
    FakeAdvertiser advertiser;
    std::shared_ptr<HostServer> server = std::make_shared<HostServer>(executor, transport, &advertiser);

    std::vector<std::shared_ptr<PeerConnection>> clients;
    std::vector<std::shared_ptr<PeerConnection>> pairingClients;
    int failedAttempts = 0;
    std::vector<std::uint16_t> portChanges;
    int pairingPortChanges = 0;

    void SetUp() override {
        server->onClient = [this](auto peer) { clients.push_back(peer); };
        server->onPairingClient = [this](auto peer) { pairingClients.push_back(peer); };
        server->onPairingAttemptFailed = [this] { ++failedAttempts; };
        server->onPortChange = [this](std::uint16_t p) { portChanges.push_back(p); };
        server->onPairingPortChange = [this] { ++pairingPortChanges; };
    }

    // Listener of the newest request: after a refused fixed port this is the any-port one, and it
    // is null when that was refused too. Needs at least one request.
    std::shared_ptr<FakeListener> lastListener() { return transport.requests.back().listener; }
    std::shared_ptr<FakeListener> startSession(const Bytes& secret = kSecret) {
        server->start(kHostID, secret, "Office Mac");
        return lastListener();
    }
    std::shared_ptr<FakeListener> startPairing(const std::string& code = "042917") {
        server->startPairing(code, kHostID, "Office Mac");
        return lastListener();
    }
    // Sum of everything the server has called back; 0 means it stayed silent.
    int callbacks() const {
        return int(clients.size() + pairingClients.size() + portChanges.size()) + failedAttempts +
               pairingPortChanges;
    }
};

// A phone on its own address, so the per-address limit stays out of the way.
Endpoint phoneAddress(int i) {
    return {"192.0.2." + std::to_string(10 + i), 50123};
}

// Derives the expected key the way a listener's options are built, so the tests check which secret
// was used and not the derivation itself.
Bytes sessionKey(const Bytes& secret) {
    return makeTLSOptions(secret).preSharedKey;
}

}  // namespace

// Creating and starting the listener announces nothing; the port notice and the advertisement both
// wait for ready, when the port is known to be bound.
TEST_F(HostServerTest, SessionListenerUsesTheSecretOnItsPortAndAdvertisesOnceReady) {
    auto listener = startSession();
    ASSERT_EQ(transport.requests.size(), 1u);
    const auto& request = transport.requests[0];
    EXPECT_EQ(request.port, std::optional<std::uint16_t>(51870));
    EXPECT_TRUE(request.parameters.allowLocalEndpointReuse);
    EXPECT_EQ(request.parameters.tls.preSharedKey, sessionKey(kSecret));
    EXPECT_EQ(listener->starts, 1);
    EXPECT_TRUE(advertiser.active.empty());

    listener->report(ListenerState::ready);
    EXPECT_EQ(portChanges, std::vector<std::uint16_t>{51870});
    EXPECT_EQ(server->port(), 51870);
    ASSERT_EQ(advertiser.active.size(), 1u);
    EXPECT_EQ(advertiser.active[0], (DnsSdService{"Office Mac", "_quorvale._tcp", 51870, {{"id", kHostID}}}));
}

// The refused attempt is the first request and the fallback the second, with no port but the same
// key. Both the notice and the advertisement must carry the real port, 40001, not the one first
// asked for.
TEST_F(HostServerTest, TakenPortFallsBackToAnyPortAndReportsIt) {
    transport.refusedPorts = {51870};
    transport.nextFreePort = 40001;
    auto listener = startSession();
    ASSERT_EQ(transport.requests.size(), 2u);
    EXPECT_EQ(transport.requests[1].port, std::nullopt);
    EXPECT_EQ(transport.requests[1].parameters.tls.preSharedKey, sessionKey(kSecret));
    listener->report(ListenerState::ready);
    EXPECT_EQ(portChanges, std::vector<std::uint16_t>{40001});
    EXPECT_EQ(advertiser.active.at(0).port, 40001);
}

// The failure cancels the listener and withdraws the advertisement at once, while the restart
// waits: nothing at 1999 ms, a second request at 2000 ms. It comes back on 51870, so portChanges
// keeps its single entry although ready was reported twice.
TEST_F(HostServerTest, FailedListenerRestartsAfterTwoSecondsOn51870AndSamePortCallsNothing) {
    auto first = startSession();
    first->report(ListenerState::ready);
    first->report(ListenerState::failed);
    EXPECT_EQ(first->cancels, 1);
    EXPECT_TRUE(advertiser.active.empty());
    executor.advance(1999ms);
    EXPECT_EQ(transport.requests.size(), 1u);
    executor.advance(1ms);
    ASSERT_EQ(transport.requests.size(), 2u);
    EXPECT_EQ(transport.requests[1].port, std::optional<std::uint16_t>(51870));
    EXPECT_EQ(transport.requests[1].parameters.tls.preSharedKey, sessionKey(kSecret));
    lastListener()->report(ListenerState::ready);
    EXPECT_EQ(portChanges, std::vector<std::uint16_t>{51870});
    EXPECT_EQ(advertiser.active.size(), 1u);
}

// One attempt makes two requests, the fixed port and then any port. Both are refused, so the count
// goes 2, 4, 6, and request 2 shows that a new attempt begins with 51870 again.
TEST_F(HostServerTest, NoListenerAtAllKeepsRetryingEveryTwoSeconds) {
    transport.refusedPorts = {51870, std::nullopt};
    startSession();
    EXPECT_EQ(transport.requests.size(), 2u);
    executor.advance(2s);
    EXPECT_EQ(transport.requests.size(), 4u);
    EXPECT_EQ(transport.requests[2].port, std::optional<std::uint16_t>(51870));
    executor.advance(2s);
    EXPECT_EQ(transport.requests.size(), 6u);
}

// After forget-all the old secret must never be listened with again.
TEST_F(HostServerTest, StartWithANewSecretDropsThePendingRestartAndStaleFailures) {
    auto old = startSession();
    // Schedules a restart that still belongs to the old secret; the next start must cancel it or
    // make it do nothing.
    old->report(ListenerState::failed);
    auto fresh = startSession(kNewSecret);
    old->report(ListenerState::failed);  // late news from the replaced listener
    // Well past the two-second delay, so a surviving restart from either failure of the old
    // listener would show up as a third request.
    executor.advance(10s);
    ASSERT_EQ(transport.requests.size(), 2u);
    EXPECT_EQ(transport.requests[1].parameters.tls.preSharedKey, sessionKey(kNewSecret));

    // The current listener still restarts, and with the new secret, so the old failures were
    // ignored without switching the restart off.
    fresh->report(ListenerState::failed);
    executor.advance(2s);
    ASSERT_EQ(transport.requests.size(), 3u);
    EXPECT_EQ(transport.requests[2].parameters.tls.preSharedKey, sessionKey(kNewSecret));
}

TEST_F(HostServerTest, SeventeenthHandshakeIsCancelledUntilOneOfTheSixteenFinishes) {
    auto session = startSession();
    auto pairing = startPairing();
    std::vector<std::shared_ptr<FakeConnection>> connections;
    // Both listeners share the limit. Each has sent its ClientHello, so none can be evicted.
    for (int i = 0; i < 16; ++i) {
        connections.push_back((i % 2 ? pairing : session)->connect(&executor, phoneAddress(i)));
        connections.back()->sayHello();
    }
    EXPECT_EQ(server->handshakingCount(), 16u);
    for (auto& c : connections) EXPECT_EQ(c->starts, 1);

    auto refused = session->connect(&executor, phoneAddress(16));
    EXPECT_EQ(refused->cancels, 1);
    EXPECT_EQ(refused->starts, 0);
    executor.runUntilIdle();
    EXPECT_EQ(server->handshakingCount(), 16u);

    connections[0]->report(ConnectionState::ready);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(&clients[0]->connection(), connections[0].get());
    EXPECT_EQ(server->handshakingCount(), 15u);

    auto accepted = pairing->connect(&executor, phoneAddress(17));
    EXPECT_EQ(accepted->starts, 1);
    EXPECT_EQ(accepted->cancels, 0);
    accepted->report(ConnectionState::ready);
    EXPECT_EQ(pairingClients.size(), 1u);
}

TEST_F(HostServerTest, ConnectionThatNeverFinishesItsHandshakeIsCutOffAfterTenSeconds) {
    CapturedLog log;
    auto session = startSession();
    auto silent = session->connect(&executor);
    silent->sayHello();
    executor.advance(9999ms);
    EXPECT_EQ(silent->cancels, 0);
    executor.advance(1ms);
    EXPECT_GE(silent->cancels, 1);
    EXPECT_EQ(server->handshakingCount(), 0u);
    EXPECT_EQ(callbacks(), 0);
    EXPECT_TRUE(log.messages().empty());

    // A connection handed over before its time-out is left alone.
    auto quick = session->connect(&executor);
    quick->report(ConnectionState::ready);
    executor.advance(20s);
    EXPECT_EQ(quick->cancels, 0);
}

// A new session secret makes open session handshakes worthless, so both are cancelled. The pairing
// one relies on the code instead and goes on to become a pairing client. None of this counts as a
// failed attempt or is logged.
TEST_F(HostServerTest, StartDropsSessionHandshakesSilentlyAndKeepsPairingOnes) {
    CapturedLog log;
    auto session = startSession();
    auto pairing = startPairing();
    auto s1 = session->connect(&executor);
    auto s2 = session->connect(&executor);
    auto p1 = pairing->connect(&executor);
    startSession(kNewSecret);
    executor.runUntilIdle();
    EXPECT_EQ(s1->cancels, 1);
    EXPECT_EQ(s2->cancels, 1);
    EXPECT_EQ(p1->cancels, 0);
    EXPECT_EQ(server->handshakingCount(), 1u);
    EXPECT_EQ(callbacks(), 0);
    p1->report(ConnectionState::ready);
    EXPECT_EQ(pairingClients.size(), 1u);
    EXPECT_TRUE(log.messages().empty());
}

// Counts the port notices step by step: none for a stop without a listener, one for each ready,
// one for the stop that takes the port away, and none for stopping again.
TEST_F(HostServerTest, StopPairingCallsNothingWithoutAListenerAndOnceAfterReady) {
    server->stopPairing();
    EXPECT_EQ(callbacks(), 0);

    transport.nextFreePort = 41000;
    auto pairing = startPairing();
    EXPECT_EQ(transport.requests.back().port, std::nullopt);
    EXPECT_EQ(transport.requests.back().parameters.tls.preSharedKey,
              sessionKey(pairingKeyMaterial("042917")));
    pairing->report(ListenerState::ready);
    EXPECT_EQ(server->pairingPort(), std::optional<std::uint16_t>(41000));
    EXPECT_EQ(pairingPortChanges, 1);
    EXPECT_EQ(advertiser.active.at(0),
              (DnsSdService{"Office Mac", "_quorvale-pair._tcp", 41000, {{"id", kHostID}}}));
    // Ready again reports again, changed or not.
    pairing->report(ListenerState::ready);
    EXPECT_EQ(pairingPortChanges, 2);

    // An unfinished handshake on the pairing listener must go down with it, along with the
    // advertisement.
    auto handshake = pairing->connect(&executor);
    server->stopPairing();
    EXPECT_EQ(pairingPortChanges, 3);
    EXPECT_EQ(server->pairingPort(), std::nullopt);
    EXPECT_EQ(pairing->cancels, 1);
    EXPECT_EQ(handshake->cancels, 1);
    EXPECT_TRUE(advertiser.active.empty());
    server->stopPairing();
    EXPECT_EQ(pairingPortChanges, 3);
}

// Two rules at once: starting again cancels the earlier listener, and its late ready must not
// publish a port that nobody listens on any more. The replacement itself gives no notice, since no
// port had been reported yet.
TEST_F(HostServerTest, ReadyFromAReplacedPairingListenerIsIgnored) {
    auto old = startPairing("111111");
    auto current = startPairing("222222");
    EXPECT_EQ(old->cancels, 1);
    old->report(ListenerState::ready);
    EXPECT_EQ(pairingPortChanges, 0);
    EXPECT_EQ(server->pairingPort(), std::nullopt);
    EXPECT_TRUE(advertiser.active.empty());
    current->report(ListenerState::ready);
    EXPECT_EQ(pairingPortChanges, 1);
}

// Unlike a session listener, a failed pairing one stays down: ten seconds later there is still a
// single request. The failure itself gives no port notice, so the count stays at the 1 from ready.
TEST_F(HostServerTest, FailedPairingListenerIsNoLongerAdvertisedNorRestarted) {
    auto pairing = startPairing();
    pairing->report(ListenerState::ready);
    ASSERT_EQ(advertiser.active.size(), 1u);
    pairing->report(ListenerState::failed);
    EXPECT_TRUE(advertiser.active.empty());
    executor.advance(10s);
    EXPECT_EQ(transport.requests.size(), 1u);
    EXPECT_EQ(pairingPortChanges, 1);
}

// Pairing asks for any port from the start, so there is no second port to fall back to. The
// refusal is final: one request, no retry and no callback.
TEST_F(HostServerTest, PairingListenerThatCannotBeCreatedLeavesNoPort) {
    transport.refusedPorts = {std::nullopt};
    server->startPairing("042917", kHostID, "Office Mac");
    executor.advance(10s);
    EXPECT_EQ(transport.requests.size(), 1u);
    EXPECT_EQ(server->pairingPort(), std::nullopt);
    EXPECT_EQ(callbacks(), 0);
}

TEST_F(HostServerTest, HandshakeFailuresAreReportedOnlyWhenTheKeyWasWrong) {
    struct Case {
        const char* name;
        bool pairing;
        OptionalNetworkError error;
        int attempts;
        int logLines;
    };
    const NetworkError wrongKey =
        NetworkError::tls(SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, "bad record mac");
    const NetworkError unknownIdentity =
        NetworkError::tls(SSL_R_PSK_IDENTITY_NOT_FOUND, "psk identity not found");
    const NetworkError notTLS = NetworkError::protocol(SSL_R_HTTP_REQUEST, "http request");
    const Case cases[] = {
        {"pairing, wrong code", true, wrongKey, 1, 0},
        {"session, wrong secret", false, wrongKey, 0, 1},
        {"pairing, unknown identity", true, unknownIdentity, 0, 0},
        {"session, unknown identity", false, unknownIdentity, 0, 1},
        {"pairing, reset", true, NetworkError::posix(ECONNRESET), 0, 0},
        {"pairing, HTTP", true, notTLS, 0, 0},
        {"session, FIN during handshake", false, std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        failedAttempts = 0;
        // A fresh server each time: the log line is limited per address.
        server = std::make_shared<HostServer>(executor, transport, &advertiser);
        SetUp();
        auto listener = c.pairing ? startPairing() : startSession();
        auto connection = listener->connect(&executor);
        connection->report(ConnectionState::failed, c.error);
        executor.runUntilIdle();
        EXPECT_EQ(failedAttempts, c.attempts);
        EXPECT_EQ(server->handshakingCount(), 0u);
        EXPECT_TRUE(clients.empty() && pairingClients.empty());
        const auto lines = log.lines();
        ASSERT_EQ(int(lines.size()), c.logLines);
        if (c.logLines) {
            EXPECT_EQ(lines[0].message,
                      "A device tried to connect with a key this Mac doesn't accept (192.0.2.7:50123)");
            EXPECT_EQ(lines[0].level, LogLevel::notice);
            EXPECT_EQ(lines[0].category, "host");
        }
    }
}

// The controller renews the code from inside the failure callback: the listener and the handshake
// that reported it are torn down while their handler runs.
TEST_F(HostServerTest, RestartingPairingFromTheFailureCallbackIsSafe) {
    auto pairing = startPairing("111111");
    // A second open handshake, which the restart has to cancel along with the listener.
    auto other = pairing->connect(&executor);
    auto failing = pairing->connect(&executor);
    // Replaces the handler from SetUp and still counts, so a second report caused by the teardown
    // would show as 2.
    server->onPairingAttemptFailed = [this] {
        ++failedAttempts;
        server->startPairing("222222", kHostID, "Office Mac");
    };
    failing->report(ConnectionState::failed,
                    NetworkError::tls(SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, "bad record mac"));
    // Runs the cancelled state posted for the other connection; it must not be taken for another
    // failed attempt.
    executor.runUntilIdle();
    EXPECT_EQ(failedAttempts, 1);
    EXPECT_EQ(other->cancels, 1);
    EXPECT_EQ(pairing->cancels, 1);
    EXPECT_EQ(server->handshakingCount(), 0u);
    EXPECT_EQ(transport.requests.back().parameters.tls.preSharedKey,
              sessionKey(pairingKeyMaterial("222222")));
}

// Two tasks are pending when the server goes: the restart due after two seconds and the handshake
// time-out due after ten. Advancing 20 seconds runs both, and they must notice that the server is
// gone.
TEST_F(HostServerTest, ServerGoneBeforeItsTasksRunMakesThemDoNothing) {
    auto listener = startSession();
    auto connection = listener->connect(&executor);
    listener->report(ListenerState::failed);
    server.reset();
    executor.advance(20s);
    EXPECT_EQ(transport.requests.size(), 1u);
    // The listener outlives the server here and still holds its connection handler. A phone
    // arriving that late has no one to serve it, so the handler cancels it.
    auto late = listener->connect(&executor);
    EXPECT_EQ(late->cancels, 1);
}

TEST_F(HostServerTest, ConnectionWithoutAClientHelloIsCutAfterTwoSeconds) {
    auto session = startSession();
    auto silent = session->connect(&executor, phoneAddress(0));
    auto talking = session->connect(&executor, phoneAddress(1));
    executor.advance(1s);
    talking->sayHello();
    executor.advance(999ms);
    EXPECT_EQ(silent->cancels, 0);
    executor.advance(1ms);
    EXPECT_GE(silent->cancels, 1);
    EXPECT_EQ(talking->cancels, 0);
    EXPECT_EQ(server->handshakingCount(), 1u);
    // Having said hello, it keeps the whole handshake time.
    executor.advance(7999ms);
    EXPECT_EQ(talking->cancels, 0);
    executor.advance(1ms);
    EXPECT_GE(talking->cancels, 1);
    EXPECT_EQ(callbacks(), 0);
}

TEST_F(HostServerTest, FullPoolEvictsTheOldestConnectionThatHasNotSaidHello) {
    struct Case {
        const char* name;
        std::vector<int> hello;  // which of the 16 have sent their ClientHello
        int evicted;             // which one the 17th pushes out; -1: the 17th is refused
    };
    const Case cases[] = {
        {"all silent: the first goes", {}, 0},
        {"the oldest talked: the oldest silent goes", {0, 1, 2}, 3},
        {"only the newest is silent", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 15},
        {"all talked: the newcomer is refused", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clients.clear();
        auto session = startSession();
        std::vector<std::shared_ptr<FakeConnection>> held;
        for (int i = 0; i < 16; ++i) held.push_back(session->connect(&executor, phoneAddress(i)));
        for (int i : c.hello) held[i]->sayHello();
        auto newcomer = session->connect(&executor, phoneAddress(16));
        executor.runUntilIdle();
        for (int i = 0; i < 16; ++i) EXPECT_EQ(held[i]->cancels, i == c.evicted ? 1 : 0) << i;
        EXPECT_EQ(newcomer->cancels, c.evicted < 0 ? 1 : 0);
        EXPECT_EQ(newcomer->starts, c.evicted < 0 ? 0 : 1);
        EXPECT_EQ(server->handshakingCount(), 16u);
        EXPECT_EQ(callbacks(), 0);
        if (c.evicted >= 0) {
            // The newcomer is a full member: it finishes and is handed over.
            newcomer->report(ConnectionState::ready);
            EXPECT_EQ(clients.size(), 1u);
        }
        startSession();  // drops what is left
        executor.runUntilIdle();
        ASSERT_EQ(server->handshakingCount(), 0u);
    }
}

TEST_F(HostServerTest, OneAddressHoldsAtMostFourHandshakes) {
    auto session = startSession();
    auto pairing = startPairing();
    std::vector<std::shared_ptr<FakeConnection>> held;
    // Both listeners count.
    for (int i = 0; i < 4; ++i) held.push_back((i % 2 ? pairing : session)->connect(&executor));
    auto fifth = session->connect(&executor);
    EXPECT_EQ(fifth->cancels, 1);
    EXPECT_EQ(fifth->starts, 0);
    auto elsewhere = session->connect(&executor, phoneAddress(0));
    EXPECT_EQ(elsewhere->starts, 1);
    EXPECT_EQ(server->handshakingCount(), 5u);
    // A slot given back is free again for that address.
    held[0]->report(ConnectionState::ready);
    auto again = session->connect(&executor);
    EXPECT_EQ(again->starts, 1);
}

TEST_F(HostServerTest, WrongKeyLineIsLimitedPerAddressAndCountsTheRest) {
    CapturedLog log;
    auto session = startSession();
    const NetworkError wrongKey = NetworkError::tls(SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, "bad mac");
    auto fail = [&](Endpoint remote) {
        auto connection = session->connect(&executor, std::move(remote));
        connection->report(ConnectionState::failed, wrongKey);
        executor.runUntilIdle();
    };
    for (int i = 0; i < 50; ++i) fail({"192.0.2.7", static_cast<std::uint16_t>(40000 + i)});
    fail({"192.0.2.8", 41000});
    const std::string line = "A device tried to connect with a key this Mac doesn't accept (";
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{line + "192.0.2.7:40000)", line + "192.0.2.8:41000)"}));

    executor.advance(9999ms);
    EXPECT_EQ(log.messages().size(), 2u);
    executor.advance(1ms);
    ASSERT_EQ(log.messages().size(), 3u);
    EXPECT_EQ(log.messages()[2], line + "192.0.2.7:40049), 49 more attempts since the last report");
    // Quiet for a whole interval: the next failure is logged at once again.
    executor.advance(10s);
    EXPECT_EQ(log.messages().size(), 3u);
    fail({"192.0.2.7", 42000});
    ASSERT_EQ(log.messages().size(), 4u);
    EXPECT_EQ(log.messages()[3], line + "192.0.2.7:42000)");
}

// The secret the listener handlers and the restart task keep lives in wiped memory.
TEST_F(HostServerTest, SecretKeptForRestartsIsWipedWhenReplaced) {
    Bytes secret(32);
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0x40 + i);
    WipedBlocks blocks;
    auto old = startSession(secret);
    old->report(ListenerState::failed);  // a restart with this secret is pending
    startSession(kNewSecret);
    old.reset();
    transport.requests.clear();  // the listener kept the secret in its handlers
    executor.advance(10s);
    EXPECT_TRUE(blocks.held(textOf(secret)));
    EXPECT_TRUE(blocks.allZeroAfterWipe());
}
