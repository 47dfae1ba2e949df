// The local-network probe's runs, driven by a scripted connector and the manual clock; then one real
// run over loopback sockets.
#include "remote/local_network_probe.hpp"

#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "platform/linux/probe/socket_self_connector.hpp"
#include "remote/fake_self_connector.hpp"

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;

namespace {

using State = LocalNetworkProbe::State;
using K = InterfaceKind;

LocalInterface entry(std::string name, K kind, std::string address) {
    return {std::move(name), std::move(address), "255.255.255.0", kind};
}

class ProbeTest : public ::testing::Test {
  protected:
    ManualExecutor executor;
    FakeSelfConnector connector;
    std::vector<LocalInterface> interfaces{entry("wg0", K::tun, "10.8.0.2"),
                                           entry("eth0", K::ethernet, "192.168.1.20")};
    std::shared_ptr<LocalNetworkProbe> probe =
        LocalNetworkProbe::create(executor, connector, [this] { return interfaces; });

    // Starts a run and lets its listener become ready, so the outgoing connection exists.
    void startReady(bool force = false) {
        probe->run(force);
        executor.runUntilIdle();
        ASSERT_TRUE(probe->inProgress());
        connector.listeners.back()->onStateChange(ProbeListener::State::ready);
        executor.runUntilIdle();
    }
};

TEST_F(ProbeTest, BeforeAnyRunTheStateIsUnknownAndNoRunStarted) {
    EXPECT_EQ(probe->state(), State::unknown);
    EXPECT_FALSE(probe->lastRun());
    EXPECT_EQ(probe->currentRun(), 0);
}

TEST_F(ProbeTest, ConnectsToTheFirstAddressThatIsNeitherVPNNorCarrierGrade) {
    interfaces = {entry("wg0", K::tun, "10.8.0.2"),           entry("ppp0", K::ppp, "10.64.0.2"),
                  entry("gre1", K::ipTunnel, "10.9.0.2"),     entry("eth1", K::ethernet, "100.100.1.2"),
                  entry("eth0", K::ethernet, "192.168.1.20"), entry("wlan0", K::wifi, "192.168.50.2")};
    startReady();
    ASSERT_EQ(connector.connections.size(), 1u);
    EXPECT_EQ(connector.connections[0]->host, "192.168.1.20");
    EXPECT_EQ(connector.connections[0]->port, 50123);
    EXPECT_TRUE(connector.connections[0]->started);
}

TEST_F(ProbeTest, OnlyVPNKindsAndCarrierGradeAddressesGiveUnknownWithoutARun) {
    // Names do not decide: a tun called eth5 is a VPN, a wired link called utun0 is the LAN.
    struct Case {
        const char* what;
        std::vector<LocalInterface> list;
        bool runs;
    };
    const Case cases[] = {
        {"none", {}, false},
        {"tun, ppp and ip tunnel",
         {entry("eth5", K::tun, "10.0.0.2"), entry("ppp0", K::ppp, "10.1.0.2"),
          entry("sit1", K::ipTunnel, "10.2.0.2")},
         false},
        {"carrier-grade on ethernet",
         {entry("eth0", K::ethernet, "100.64.0.1"), entry("eth0", K::ethernet, "100.127.255.254")},
         false},
        {"wired link named like a tunnel", {entry("utun0", K::ethernet, "192.168.1.5")}, true},
        {"an address that is no dotted quad counts as outside 100.64/10",
         {entry("eth0", K::ethernet, "not-an-address")},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualExecutor exec;
        FakeSelfConnector fake;
        auto p = LocalNetworkProbe::create(exec, fake, [&] { return c.list; });
        exec.advance(10s);
        p->run(true);
        EXPECT_EQ(p->inProgress(), c.runs);
        EXPECT_EQ(fake.listeners.size(), c.runs ? 1u : 0u);
        EXPECT_EQ(p->lastRun().has_value(), c.runs);
        EXPECT_EQ(p->state(), State::unknown);
    }
}

TEST_F(ProbeTest, NoUsableAddressResetsAnEarlierResultToUnknown) {
    startReady(true);
    connector.listeners[0]->onNewConnection();
    executor.runUntilIdle();
    ASSERT_EQ(probe->state(), State::allowed);
    const auto started = probe->lastRun();

    interfaces = {entry("wg0", K::tun, "10.8.0.2")};
    probe->run(true);
    EXPECT_EQ(probe->state(), State::unknown);
    EXPECT_EQ(probe->lastRun(), started);
}

TEST_F(ProbeTest, ThrottleAndForce) {
    probe->run(false);
    ASSERT_EQ(connector.listeners.size(), 1u);
    executor.advance(2s);
    probe->run(false);  // in progress
    probe->run(true);   // forced, still in progress
    EXPECT_EQ(connector.listeners.size(), 1u);

    executor.advance(1s);  // the timeout ends the first run at 3 s
    ASSERT_FALSE(probe->inProgress());
    probe->run(false);  // 3 s after the start: throttled
    executor.advance(1s);
    probe->run(false);  // exactly 4 s: still throttled
    EXPECT_EQ(connector.listeners.size(), 1u);
    probe->run(true);  // forced 1 s after the run finished
    EXPECT_EQ(connector.listeners.size(), 2u);
    EXPECT_EQ(probe->currentRun(), 2);
    EXPECT_EQ(probe->lastRun(), executor.now());

    executor.advance(3s);
    executor.advance(4s + 1ms);
    probe->run(false);  // more than 4 s after the last start
    EXPECT_EQ(connector.listeners.size(), 3u);
}

TEST_F(ProbeTest, IncomingConnectionAllowsAndCancelsBothSides) {
    startReady();
    auto listener = connector.listeners[0];
    auto outgoing = connector.connections[0];
    executor.advance(500ms);
    listener->onNewConnection();
    EXPECT_TRUE(probe->inProgress()) << "the result comes on a later turn of the main executor";
    executor.runUntilIdle();
    EXPECT_EQ(probe->state(), State::allowed);
    EXPECT_FALSE(probe->inProgress());
    EXPECT_TRUE(listener->cancelled);
    EXPECT_TRUE(outgoing->cancelled);

    executor.advance(3s);  // the timeout of that run
    EXPECT_EQ(probe->state(), State::allowed);
}

TEST_F(ProbeTest, NothingWithinThreeSecondsIsDenied) {
    startReady();
    auto outgoing = connector.connections[0];
    outgoing->onStateChange(ProbeConnection::State::failed);  // refused: left to the timeout
    executor.runUntilIdle();
    executor.advance(3s - 1ms);
    EXPECT_TRUE(probe->inProgress());
    EXPECT_EQ(probe->state(), State::unknown);
    executor.advance(1ms);
    EXPECT_EQ(probe->state(), State::denied);
    EXPECT_TRUE(outgoing->cancelled);
    EXPECT_TRUE(connector.listeners[0]->cancelled);
}

TEST_F(ProbeTest, AWaitingConnectionDeniesOnlyForTheLocalNetworkReason) {
    startReady();
    auto outgoing = connector.connections[0];
    outgoing->onStateChange(ProbeConnection::State::waiting);  // some other reason
    executor.runUntilIdle();
    EXPECT_TRUE(probe->inProgress());

    outgoing->denied = true;
    outgoing->onStateChange(ProbeConnection::State::ready);  // only waiting is looked at
    executor.runUntilIdle();
    EXPECT_TRUE(probe->inProgress());
    outgoing->onStateChange(ProbeConnection::State::waiting);
    executor.runUntilIdle();
    EXPECT_EQ(probe->state(), State::denied);
    EXPECT_FALSE(probe->inProgress());
    EXPECT_LT(executor.now() - *probe->lastRun(), 1s);
}

TEST_F(ProbeTest, ListenerFailureOrMissingPortIsUnknown) {
    connector.listenerFails = true;
    probe->run(true);
    EXPECT_EQ(probe->state(), State::unknown);
    EXPECT_FALSE(probe->lastRun());

    connector.listenerFails = false;
    probe->run(true);
    connector.listeners[0]->onStateChange(ProbeListener::State::failed);
    executor.runUntilIdle();
    EXPECT_EQ(probe->state(), State::unknown);
    EXPECT_FALSE(probe->inProgress());

    connector.nextPort = std::nullopt;
    startReady(true);
    EXPECT_TRUE(connector.connections.empty());
    EXPECT_EQ(probe->state(), State::unknown);
    EXPECT_FALSE(probe->inProgress());
}

TEST_F(ProbeTest, LateEventsOfAnEarlierRunChangeNothing) {
    startReady(true);
    auto first = connector.listeners[0];
    auto firstOutgoing = connector.connections[0];
    executor.advance(3s);  // denied by its timeout
    ASSERT_EQ(probe->state(), State::denied);

    probe->run(true);
    auto second = connector.listeners[1];
    first->onStateChange(ProbeListener::State::failed);
    first->onStateChange(ProbeListener::State::ready);
    first->onNewConnection();
    firstOutgoing->denied = true;
    firstOutgoing->onStateChange(ProbeConnection::State::waiting);
    executor.runUntilIdle();
    EXPECT_TRUE(probe->inProgress());
    EXPECT_FALSE(second->cancelled);
    EXPECT_EQ(connector.connections.size(), 1u) << "a late ready must not connect again";
    EXPECT_EQ(probe->state(), State::denied);

    second->onNewConnection();
    executor.runUntilIdle();
    EXPECT_EQ(probe->state(), State::allowed);
}

TEST_F(ProbeTest, EventsAfterTheProbeIsGoneAreHarmless) {
    startReady();
    auto listener = connector.listeners[0];
    probe.reset();
    listener->onNewConnection();
    executor.runUntilIdle();
    executor.advance(5s);
}

TEST(ProbeOnLoopback, ARealSelfConnectionIsAllowed) {
    ManualExecutor executor;
    SocketSelfConnector connector(executor);
    // Tests reach loopback only: the target is injected as 127.0.0.1.
    auto probe = LocalNetworkProbe::create(executor, connector, [] {
        return std::vector<LocalInterface>{{"lo", "127.0.0.1", "255.0.0.0", InterfaceKind::ethernet}};
    });
    probe->run(true);
    ASSERT_TRUE(probe->inProgress());
    ASSERT_TRUE(executor.runUntil([&] { return !probe->inProgress(); }, 20s));
    EXPECT_EQ(probe->state(), State::allowed);
}

TEST(ProbeOnLoopback, AConnectionThatNeverArrivesIsDeniedAtTheTimeout) {
    ManualExecutor executor;
    SocketSelfConnector sockets(executor);
    // The listener is real, the connection goes nowhere: as a dropping firewall would leave it.
    struct NowhereConnector final : TcpSelfConnector {
        SocketSelfConnector& real;
        explicit NowhereConnector(SocketSelfConnector& r) : real(r) {}
        std::unique_ptr<ProbeListener> makeListener() override { return real.makeListener(); }
        std::unique_ptr<ProbeConnection> makeConnection(const std::string&, std::uint16_t) override {
            return nullptr;
        }
    } connector(sockets);
    auto probe = LocalNetworkProbe::create(executor, connector, [] {
        return std::vector<LocalInterface>{{"lo", "127.0.0.1", "255.0.0.0", InterfaceKind::ethernet}};
    });
    probe->run(true);
    executor.runUntil([] { return false; }, 100ms);  // the listener becomes ready
    EXPECT_TRUE(probe->inProgress());
    executor.advance(3s);
    EXPECT_EQ(probe->state(), State::denied);
}

}  // namespace
