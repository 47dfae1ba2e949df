// The port mapper over a scripted home router, with jobs held until the test runs them and the
// renewal timer on the manual executor's clock. Every exchange passes the network fence.
#include "remote/port_mapper.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "remote/loopback_address.hpp"
#include "remote/net_fakes.hpp"
#include "remote/scripted_home.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::rawInterface;
using State = PortMappingState;
using V6 = IPv6Reachability;

// Asked for in every test that doesn't name its own port. The literal 51870 also appears in the
// expected messages and the SOAP body check, so a change here has to reach those too.
constexpr std::uint16_t kPort = 51870;
// The zone after the percent sign matches the interface name in the route table and in the rig's
// interface list. The IPv6 tests depend on all three agreeing.
const std::string kRouterV6 = "fe80::1%eth0";

// One default route in the kernel's text layout for IPv6 routes. Its next hop is kRouterV6 written
// out in full hex digits, and its last column is that address's zone, so the two constants must
// change together.
constexpr const char* kIPv6RouteTable =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0\n";

// What one onChange call showed: the new state together with the IPv6 result the mapper held at
// that moment. Keeping both lets a test check which of the two changed first.
struct Report {
    State state;
    V6 ipv6;
    bool operator==(const Report&) const = default;
};

// gtest finds this by argument lookup when a comparison fails. It prints the state's message, and
// noPublicAddress has the same message with or without an address, so two unequal reports can look
// alike in the output.
std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << "{" << r.state.message() << " | " << static_cast<int>(r.ipv6.kind) << " " << r.ipv6.address
               << "}";
}

// Kept free of gtest's Test class so that a table-driven test can build a fresh rig for each row,
// while PortMapperTest inherits the same rig for single-scenario tests.
struct MapperRig : testing::ScriptedHome {
    MapperRig() {
        router.ipv6Router = kRouterV6;
        // The in-memory router answers its link-local address; nothing is sent there.
        fence.allow(kRouterV6);
        net.ipv6Table = kIPv6RouteTable;
        // Only an IPv4 address facing the gateway. Without withIPv6() the machine has no global
        // IPv6 address, so IPv6 stays unavailable and the reports change through IPv4 alone.
        net.list = {rawInterface("eth0", InterfaceKind::ethernet, local, "255.255.255.0")};
    }

    // Separate from the constructor so that a test can script the router, interfaces and client
    // settings before the mapper exists. The trace callback captures this and reads hops when it
    // is called, so hops may be changed later, but the rig must stay in place while the mapper can
    // call back.
    void make() {
        auto env = environment([this](std::uint32_t target, HopProbeOptions) {
            traceTargets.push_back(target);
            return hops;
        });
        mapper = PortMapper::create(std::move(env));
        // Reads ipv6() inside the callback, not afterwards. A later read would show the final
        // value in every report and hide the order of the changes.
        mapper->onChange = [this](const State& s) { reports.push_back({s, mapper->ipv6()}); };
    }

    // Builds the mapper on first use and reuses it afterwards, so a second call acts as a restart
    // on a mapper that still remembers its mappings. settle() runs the held jobs and delivers
    // their results, so the returned state is the finished one unless the test has scripted a
    // failure.
    State refreshOnce(std::uint16_t port = kPort) {
        if (!mapper) make();
        mapper->start(port);
        settle();
        return mapper->state();
    }

    // Adds a second entry under the name eth0 beside the IPv4 one. The name has to match the
    // interface of the default IPv6 route, or there is no router to ask about this address.
    void withIPv6(const std::string& address = "2001:db8::20") {
        net.list.push_back(rawInterface("eth0", InterfaceKind::ethernet, address));
    }

    // The answer the scripted trace gives. Left empty, it contains no carrier-grade hop, so the
    // mapper goes on to the echo.
    std::vector<Hop> hops;
    // One entry for each trace the mapper starts. An empty list proves that the fallback after the
    // mapping methods was not reached.
    std::vector<std::uint32_t> traceTargets;
    std::shared_ptr<PortMapper> mapper;
    std::vector<Report> reports;
};

class PortMapperTest : public ::testing::Test, public MapperRig {};

TEST_F(PortMapperTest, NatPmpMappingIsReadyWithTheRoutersAddress) {
    router.natPmpExternal = "203.0.113.7";
    // Differs from kPort on purpose for the check below: the state must carry the port the router
    // granted, not the one requested.
    router.natPmpMappedPort = 40001;
    make();
    mapper->start(kPort);
    // Checked before settle(): start() sets the working state itself, without waiting for any job
    // to run.
    EXPECT_EQ(mapper->state(), State::working());
    settle();
    EXPECT_EQ(mapper->state(), State::ready("203.0.113.7", 40001, "NAT-PMP"));
    EXPECT_EQ(mapper->state().message(), "Reachable at 203.0.113.7:40001");
    EXPECT_EQ(reports,
              (std::vector<Report>{{State::working(), V6::unavailable()},
                                   {State::ready("203.0.113.7", 40001, "NAT-PMP"), V6::unavailable()}}));
    EXPECT_EQ(router.natPmpRequests(),
              (std::vector<testing::ScriptedRouter::NatPmpMap>{{gateway, kPort, 3600}}));
    // Nothing beyond NAT-PMP was tried.
    EXPECT_TRUE(router.pcpRequests().empty());
    EXPECT_TRUE(traceTargets.empty());
}

// One row: script prepares a fresh rig, and expected is the state after a single complete refresh.
struct Outcome {
    const char* name;
    std::function<void(MapperRig&)> script;
    State expected;
};

// The IPv4 job's methods in their order, each outcome with the router scripted to give it.
TEST_F(PortMapperTest, MethodsAndFallbacks) {
    const std::string gw = gateway;
    const std::vector<Outcome> table = {
        {"no default gateway", [](MapperRig& t) { t.net.ipv4Table = ""; }, State::noRouter()},
        {"a second router in front", [](MapperRig& t) { t.router.natPmpExternal = "192.168.0.2"; },
         State::noPublicAddress("192.168.0.2")},
        {"an external address no router should report",
         [](MapperRig& t) { t.router.natPmpExternal = "127.0.0.1"; }, State::noPublicAddress("127.0.0.1")},
        {"NAT-PMP refuses the mapping: PCP",
         [](MapperRig& t) {
             t.router.natPmpExternal = "203.0.113.7";
             // The router still gives its external address but refuses the mapping. Knowing the
             // address is not enough, so the mapper moves on to PCP, and the port in the result is
             // the one PCP granted.
             t.router.natPmpGrants = false;
             t.router.pcp = true;
         },
         State::ready("203.0.113.7", 40001, "PCP")},
        {"NAT-PMP grants lifetime 0: PCP",
         [](MapperRig& t) {
             t.router.natPmpExternal = "203.0.113.7";
             // The router answers the request, but a lease of 0 seconds is no mapping. Taking it
             // as success would report a port that is not forwarded.
             t.router.natPmpLifetime = 0;
             t.router.pcp = true;
         },
         State::ready("203.0.113.7", 40001, "PCP")},
        {"PCP with an IPv6 external address",
         [](MapperRig& t) {
             t.router.pcp = true;
             // An external IPv6 address from the IPv4 job is accepted as a public address and
             // reported as it is.
             t.router.pcpExternal = "2001:db8::7";
         },
         State::ready("2001:db8::7", 40001, "PCP")},
        {"PCP grants lifetime 0: UPnP",
         [](MapperRig& t) {
             t.router.pcp = true;
             // The same rule as for NAT-PMP: a zero lease counts as a failure, and the next method
             // gets its turn.
             t.router.pcpLifetime = 0;
             t.router.upnp = true;
         },
         State::ready("198.51.100.9", kPort, "UPnP")},
        {"UPnP", [](MapperRig& t) { t.router.upnp = true; }, State::ready("198.51.100.9", kPort, "UPnP")},
        {"UPnP mapped, GetExternalIPAddress fails",
         [](MapperRig& t) {
             t.router.upnp = true;
             // No value makes the address query fail, while the empty string in the next row makes
             // it answer without an address. Both end in noPublicAddress with an empty address,
             // although the port itself was mapped.
             t.router.upnpExternal = std::nullopt;
         },
         State::noPublicAddress("")},
        {"UPnP mapped, no address element",
         [](MapperRig& t) {
             t.router.upnp = true;
             t.router.upnpExternal = "";
         },
         State::noPublicAddress("")},
        {"UPnP with a carrier-grade address",
         [](MapperRig& t) {
             t.router.upnp = true;
             t.router.upnpExternal = "100.64.3.4";
         },
         State::noPublicAddress("100.64.3.4")},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // A new rig for each row, so no router setting, remembered mapping or recorded request
        // carries over from the row before.
        MapperRig t;
        row.script(t);
        EXPECT_EQ(t.refreshOnce(), row.expected);
    }
    (void)gw;
}

TEST_F(PortMapperTest, WithoutAnAddressFacingTheGatewayPcpIsSkippedAndUPnPUsesTheFirstInterface) {
    net.list = {rawInterface("wlan0", InterfaceKind::wifi, "10.9.9.9", "255.255.255.0"),
                rawInterface("eth1", InterfaceKind::ethernet, "10.8.8.8", "255.255.255.0")};
    router.pcp = true;
    router.upnp = true;
    EXPECT_EQ(refreshOnce(), State::ready("198.51.100.9", kPort, "UPnP"));
    // A PCP request states the client's own address, and there is none here that the gateway would
    // see as the sender. PCP is skipped even though this router would answer it.
    EXPECT_TRUE(router.pcpRequests().empty());
    const auto soap = router.soapActions();
    ASSERT_FALSE(soap.empty());
    EXPECT_EQ(soap[0].action, "AddPortMapping");
    EXPECT_NE(soap[0].body.find("<NewInternalClient>10.9.9.9</NewInternalClient>"), std::string::npos);
}

TEST_F(PortMapperTest, UPnPIsAskedForAFiniteLeaseOnly) {
    router.upnp = true;
    router.upnpAccepts = false;
    EXPECT_EQ(refreshOnce(), State::routerRefused());
    const auto soap = router.soapActions();
    // Exactly one action: after the refusal the mapper neither retries with another lease, such as
    // a permanent one, nor asks for the external address.
    ASSERT_EQ(soap.size(), 1u);
    EXPECT_NE(soap[0].body.find("<NewLeaseDuration>3600</NewLeaseDuration>"), std::string::npos);
}

TEST_F(PortMapperTest, WhenNoMethodWorksTheTailSaysWhy) {
    struct Row {
        const char* name;
        std::vector<Hop> hops;
        // No value means the echo service could not be reached; otherwise this is the raw body it
        // returned.
        std::optional<std::string> echo;
        // Whether an interface lies on the gateway's network. If not, the manual-forward advice
        // has no local address to name and says "this Mac" in its place.
        bool facing;
        State expected;
        // Empty means the text is not compared, because an earlier row with the same state already
        // covers it.
        std::string message;
    };
    const std::vector<Hop> carrier = {
        {1, *strictIPv4("192.168.1.1")}, {2, *strictIPv4("100.64.0.1")}, {3, {}}};
    const std::vector<Hop> plain = {{1, *strictIPv4("192.168.1.1")}, {2, *strictIPv4("203.0.113.1")}};
    const std::string l = local;
    const std::vector<Row> table = {
        {"carrier-grade hop", carrier, "198.51.100.4", true, State::noPublicAddress(""),
         "Your internet provider shares one address between many homes, so no router setting can make this "
         "Mac "
         "reachable. Use Tailscale instead: it works without this switch."},
        {"carrier-grade address on the first hop only",
         {{1, *strictIPv4("100.64.0.1")}},
         "198.51.100.4",
         true,
         State::needsManualForward("198.51.100.4", kPort, l),
         "Your router has UPnP and NAT-PMP turned off. Turn on UPnP in the router, or forward TCP port 51870 "
         "to "
         "this Mac (" +
             l + "). Your iPhone will use 198.51.100.4."},
        {"manual forward", plain, "198.51.100.4\r\n", true,
         State::needsManualForward("198.51.100.4", kPort, l),
         "Your router has UPnP and NAT-PMP turned off. Turn on UPnP in the router, or forward TCP port 51870 "
         "to "
         "this Mac (" +
             l + "). Your iPhone will use 198.51.100.4."},
        {"no local address", plain, "198.51.100.4", false,
         State::needsManualForward("198.51.100.4", kPort, "this Mac"),
         "Your router has UPnP and NAT-PMP turned off. Turn on UPnP in the router, or forward TCP port 51870 "
         "to "
         "this Mac (this Mac). Your iPhone will use 198.51.100.4."},
        {"echo unreachable", plain, std::nullopt, true, State::routerRefused(),
         "Your router didn't allow it. Turn on UPnP or NAT-PMP in the router's settings, or use a VPN."},
        {"echo 1.2.3.4.evil", plain, "1.2.3.4.evil", true, State::routerRefused(), ""},
        {"echo with a private address", plain, "192.168.7.7", true, State::routerRefused(), ""},
        {"echo with 0.0.0.0", plain, "0.0.0.0", true, State::routerRefused(), ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        MapperRig t;
        t.hops = row.hops;
        t.echo.body = row.echo;
        if (!row.facing)
            t.net.list = {rawInterface("wlan0", InterfaceKind::wifi, "10.9.9.9", "255.255.255.0")};
        const auto state = t.refreshOnce();
        EXPECT_EQ(state, row.expected);
        if (!row.message.empty()) {
            EXPECT_EQ(state.message(), row.message);
        }
        // One trace in every row, towards the probe target and not the gateway, including the rows
        // where the trace finds nothing unusual.
        EXPECT_EQ(t.traceTargets, std::vector<std::uint32_t>{*strictIPv4("198.51.100.53")});
        // The echo is asked only when the provider shares no address.
        EXPECT_EQ(t.echo.urls.size(), row.expected == State::noPublicAddress("") ? 0u : 1u);
    }
}

TEST_F(PortMapperTest, IPv6FollowsThePcpAnswerOfTheLinkLocalRouter) {
    struct Row {
        const char* name;
        // These three flags are, in order, whether the machine has a global address, whether its
        // interface has a default router, and whether that router answers PCP. A missing address
        // gives unavailable; an address without a confirmed pinhole gives unconfirmed.
        bool address;
        bool router;
        bool answers;
        V6 expected;
    };
    const std::vector<Row> table = {
        {"no global address", false, true, true, V6::unavailable()},
        {"no default router on its interface", true, false, true, V6::unconfirmed("2001:db8::20")},
        {"the router does not answer", true, true, false, V6::unconfirmed("2001:db8::20")},
        {"the router maps", true, true, true, V6::open("2001:db8::20")},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        MapperRig t;
        if (row.address) t.withIPv6();
        if (!row.router) t.net.ipv6Table = "";
        t.router.ipv6Pcp = row.answers;
        // No IPv4 method is switched on, so the IPv4 job fails in each row. The IPv6 result must
        // come out the same regardless.
        EXPECT_EQ(t.refreshOnce(), State::routerRefused());
        EXPECT_EQ(t.mapper->ipv6(), row.expected);
        // Includes the row where the router stays silent: the request is recorded when it is sent,
        // whether or not an answer follows.
        if (row.address && row.router) {
            // Sent from the global address it names, so the router does not refuse a mismatch.
            const auto requests = t.router.pcpRequests();
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests.back(),
                      (testing::ScriptedRouter::PcpMap{kRouterV6, "2001:db8::20", kPort, 3600}));
        }
    }
}

TEST_F(PortMapperTest, WithoutAGatewayIPv6IsStillTried) {
    net.ipv4Table = "";
    router.ipv6Pcp = true;
    withIPv6();
    EXPECT_EQ(refreshOnce(), State::noRouter());
    EXPECT_EQ(mapper->ipv6(), V6::open("2001:db8::20"));
    // noRouter came at once: nothing was asked over IPv4.
    for (const auto& r : router.udpRequests()) EXPECT_EQ(r.host, kRouterV6);
    EXPECT_TRUE(traceTargets.empty());
}

TEST_F(PortMapperTest, OneRefreshChangingBothReportsIPv6FirstThenTheState) {
    router.natPmpExternal = "203.0.113.7";
    router.ipv6Pcp = true;
    withIPv6();
    refreshOnce();
    const auto ready = State::ready("203.0.113.7", kPort, "NAT-PMP");
    EXPECT_EQ(reports, (std::vector<Report>{{State::working(), V6::unavailable()},
                                            {State::working(), V6::open("2001:db8::20")},
                                            {ready, V6::open("2001:db8::20")}}));
    // Stop reports off (IPv6 still open), then unavailable.
    reports.clear();
    // No settle() follows. Both reports come from within stop() itself, before any release has
    // gone out.
    mapper->stop();
    EXPECT_EQ(reports, (std::vector<Report>{{State::off(), V6::open("2001:db8::20")},
                                            {State::off(), V6::unavailable()}}));
}

TEST_F(PortMapperTest, RenewsAfter1440SecondsWithoutPassingThroughWorking) {
    router.natPmpExternal = "203.0.113.7";
    refreshOnce();
    reports.clear();
    // The lease is 3600 seconds and the renewal is due at 1440. One second before that, no job may
    // be waiting; the next second queues exactly one, which runs only when the test settles.
    main.advance(1439s);
    EXPECT_EQ(jobs.held(), 0u);
    main.advance(1s);
    ASSERT_EQ(jobs.held(), 1u);
    settle();
    EXPECT_EQ(router.natPmpRequests().size(), 2u);
    EXPECT_TRUE(reports.empty());  // same result, and no working in between
    // The router now gives a new address: reported without working first.
    router.natPmpExternal = "203.0.113.8";
    // The timer was armed again when the previous renewal finished, so another full 1440 seconds
    // have to pass.
    main.advance(1440s);
    settle();
    EXPECT_EQ(reports,
              (std::vector<Report>{{State::ready("203.0.113.8", kPort, "NAT-PMP"), V6::unavailable()}}));
}

// Takes the shorter of the two lifetimes, ignoring a 0, halves it, and keeps the result between 60
// and 1440 seconds. 3600 gives 1800, cut to 1440; 3600 with 1000 gives 500; 100 with 3600 gives
// 50, raised to 60. With both 0 the delay is 1440.
TEST(PortMapperRenewal, HalfTheShortestGrantedLifetimeWithAFloor) {
    EXPECT_EQ(PortMapper::renewalDelay(3600, 0), 1440s);
    EXPECT_EQ(PortMapper::renewalDelay(0, 0), 1440s);
    EXPECT_EQ(PortMapper::renewalDelay(600, 0), 300s);
    EXPECT_EQ(PortMapper::renewalDelay(3600, 1000), 500s);
    EXPECT_EQ(PortMapper::renewalDelay(100, 3600), 60s);
    EXPECT_EQ(PortMapper::renewalDelay(1, 1), 60s);
}

TEST_F(PortMapperTest, AShortGrantedLeaseIsRenewedAtHalfItsLife) {
    router.natPmpExternal = "203.0.113.7";
    // The mapper asks for 3600 seconds but gets 600. The renewal has to follow the granted time,
    // at 300 seconds, or the mapping would lapse long before 1440.
    router.natPmpLifetime = 600;
    refreshOnce();
    main.advance(299s);
    EXPECT_EQ(jobs.held(), 0u);
    main.advance(1s);
    EXPECT_EQ(jobs.held(), 1u);
}

TEST_F(PortMapperTest, StopDuringARefreshIsOffAtOnceAndReleasesEveryMapping) {
    router.natPmpExternal = "203.0.113.7";
    router.ipv6Pcp = true;
    withIPv6();
    refreshOnce();
    main.advance(1440s);  // a renewal is in flight
    ASSERT_EQ(jobs.held(), 1u);
    reports.clear();
    mapper->stop();
    EXPECT_EQ(mapper->state(), State::off());
    EXPECT_EQ(mapper->ipv6(), V6::unavailable());
    settle();
    EXPECT_EQ(mapper->state(), State::off());
    // Off with IPv6 still open, then off with IPv6 unavailable. The renewal's late result must not
    // add a third report or bring the state back.
    EXPECT_EQ(reports.size(), 2u);
    // The renewal that was in flight ran to its end; then the remembered mappings were released
    // (IPv4 first, then IPv6), and the renewal's own mapping once its dropped result came back.
    using Map = testing::ScriptedRouter::NatPmpMap;
    EXPECT_EQ(router.natPmpRequests(),
              (std::vector<Map>{
                  {gateway, kPort, 3600}, {gateway, kPort, 3600}, {gateway, kPort, 0}, {gateway, kPort, 0}}));
    const auto pcp = router.pcpRequests();
    // The first refresh's request and its release. The renewal sent no IPv6 request of its own
    // after stop, so there is no second IPv6 mapping to release.
    ASSERT_EQ(pcp.size(), 2u);
    EXPECT_EQ(pcp[1], (testing::ScriptedRouter::PcpMap{kRouterV6, "2001:db8::20", kPort, 0}));
    // The IPv4 release went out before the IPv6 one.
    std::vector<std::string> deletions;
    // A lifetime of 0 marks a deletion, and its offset depends on the protocol version in the
    // first byte: 4 for PCP, which is version 2, and 8 for NAT-PMP. The size check comes first
    // because a NAT-PMP address query has only 2 bytes and would be read past its end.
    for (const auto& r : router.udpRequests())
        if (r.payload.size() >= 12 && readU32BE(r.payload.data() + (r.payload[0] == 2 ? 4 : 8)) == 0)
            deletions.push_back(r.host);
    EXPECT_EQ(deletions, (std::vector<std::string>{gateway, kRouterV6, gateway}));
}

TEST_F(PortMapperTest, StopDuringTheFirstRefreshReleasesWhatItMade) {
    router.upnp = true;
    make();
    mapper->start(kPort);
    // Nothing has run yet, so stop() knows of no mapping to release. The held job still creates
    // one in settle(), and the release can only come from handling its dropped result.
    mapper->stop();
    EXPECT_EQ(mapper->state(), State::off());
    settle();
    EXPECT_EQ(mapper->state(), State::off());
    const auto soap = router.soapActions();
    // At least two, since other actions such as the address query may fall between them. Only the
    // first and the last are fixed: add, then delete.
    ASSERT_GE(soap.size(), 2u);
    EXPECT_EQ(soap.front().action, "AddPortMapping");
    EXPECT_EQ(soap.back().action, "DeletePortMapping");
    EXPECT_NE(soap.back().body.find("<NewExternalPort>51870</NewExternalPort>"), std::string::npos);
}

TEST_F(PortMapperTest, StopWithNothingMappedSendsNothing) {
    make();
    mapper->stop();
    settle();
    EXPECT_EQ(mapper->state(), State::off());
    // The mapper starts out as off, so stopping it changes nothing and must not produce a report.
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(router.sent(), 0u);

    // A refresh that found no gateway leaves nothing behind either. The count stays 0 through the
    // refresh as well as the stop, because there is no IPv6 address to ask for.
    net.ipv4Table = "";
    refreshOnce();
    EXPECT_EQ(mapper->state(), State::noRouter());
    mapper->stop();
    settle();
    EXPECT_EQ(router.sent(), 0u);
}

TEST_F(PortMapperTest, AStartWithANewPortReleasesTheOldPortsMapping) {
    router.natPmpExternal = "203.0.113.7";
    refreshOnce(51870);
    // Stopped before the new port's refresh is back: the old mapping goes with its own port.
    mapper->start(51871);
    mapper->stop();
    settle();
    using Map = testing::ScriptedRouter::NatPmpMap;
    // The job for 51871 was already queued and runs first. Then the remembered mapping goes under
    // its own port, 51870, and last the one the dropped refresh has just made.
    EXPECT_EQ(router.natPmpRequests(),
              (std::vector<Map>{
                  {gateway, 51870, 3600}, {gateway, 51871, 3600}, {gateway, 51870, 0}, {gateway, 51871, 0}}));
}

TEST_F(PortMapperTest, AppliedRefreshWithANewPortReleasesTheOldOne) {
    router.natPmpExternal = "203.0.113.7";
    refreshOnce(51870);
    refreshOnce(51871);
    EXPECT_EQ(mapper->state(), State::ready("203.0.113.7", 51871, "NAT-PMP"));
    using Map = testing::ScriptedRouter::NatPmpMap;
    // The new mapping is made before the old one is deleted, and the deletion waits until the new
    // result has been applied.
    EXPECT_EQ(router.natPmpRequests(),
              (std::vector<Map>{{gateway, 51870, 3600}, {gateway, 51871, 3600}, {gateway, 51870, 0}}));
}

TEST_F(PortMapperTest, ADroppedRefreshReleasesItsMappingUnlessTheNextOneMadeItAgain) {
    router.natPmpExternal = "203.0.113.7";
    make();
    mapper->start(51870);
    mapper->start(51870);  // the setting assigned again: the first refresh is dropped
    mapper->start(51872);
    settle();
    EXPECT_EQ(mapper->state(), State::ready("203.0.113.7", 51872, "NAT-PMP"));
    using Map = testing::ScriptedRouter::NatPmpMap;
    const auto maps = router.natPmpRequests();
    // Both dropped refreshes mapped 51870; it is released once, and 51872 stays.
    EXPECT_EQ(std::count(maps.begin(), maps.end(), Map{gateway, 51870, 0}), 1);
    EXPECT_EQ(std::count(maps.begin(), maps.end(), Map{gateway, 51872, 0}), 0);

    // A restart with the same port keeps the mapping the new refresh made again.
    const auto before = router.natPmpRequests().size();
    // The first of these refreshes is dropped, but the second maps the same port on the same
    // gateway. Releasing the dropped one's mapping would delete the live one, so two requests are
    // added and neither is a deletion.
    mapper->start(51872);
    mapper->start(51872);
    settle();
    const auto after = router.natPmpRequests();
    EXPECT_EQ(after.size(), before + 2);
    EXPECT_EQ(std::count(after.begin(), after.end(), Map{gateway, 51872, 0}), 0);
}

TEST_F(PortMapperTest, AChangeOfMethodOrGatewayReleasesTheOldMapping) {
    router.natPmpExternal = "203.0.113.7";
    refreshOnce();
    // NAT-PMP turned off, PCP on: the renewal maps by PCP and deletes the NAT-PMP mapping.
    router.natPmpExternal = std::nullopt;
    router.pcp = true;
    main.advance(1440s);
    settle();
    EXPECT_EQ(mapper->state(), State::ready("203.0.113.7", 40001, "PCP"));
    // natPmpExternal is gone, so the deletion goes unanswered; it was still sent.
    auto natPmp = router.natPmpRequests();
    // The first refresh's mapping and its deletion. The renewal adds no mapping request of its
    // own, since the router no longer answers NAT-PMP.
    ASSERT_EQ(natPmp.size(), 2u);
    EXPECT_EQ(natPmp[1], (testing::ScriptedRouter::NatPmpMap{gateway, kPort, 0}));

    // Another gateway: the mapping on the old one is deleted there.
    const std::string second = testing::loopbackAddress(2);
    // The route table and the scripted router have to move to the new address together; otherwise
    // the mapper would ask a gateway at which nothing answers.
    net.ipv4Table = testing::ScriptedHome::routeTable(second);
    net.list = {rawInterface("eth0", InterfaceKind::ethernet, local, "255.255.255.0")};
    router.gateway = second;
    main.advance(1440s);
    settle();
    const auto pcp = router.pcpRequests();
    // The mapping on the first gateway, the one on the second, then the deletion. The last must go
    // to the old gateway, because the new one knows nothing of that mapping.
    ASSERT_EQ(pcp.size(), 3u);
    EXPECT_EQ(pcp[1].host, second);
    EXPECT_EQ(pcp[2], (testing::ScriptedRouter::PcpMap{gateway, local, kPort, 0}));
}

TEST_F(PortMapperTest, TerminateReportsOnceTheReleaseHasBeenSent) {
    router.natPmpExternal = "203.0.113.7";
    refreshOnce();
    bool released = false;
    mapper->terminate([&] { released = true; });
    // Runs the main executor but not the held jobs. The release is such a job, so the callback
    // must still be waiting; firing it here would let a caller exit before the release was sent.
    main.runUntilIdle();
    EXPECT_FALSE(released);
    settle();
    EXPECT_TRUE(released);
    EXPECT_EQ(router.natPmpRequests().back(), (testing::ScriptedRouter::NatPmpMap{gateway, kPort, 0}));

    // With nothing to release it still answers.
    bool again = false;
    // The first call has already released the mapping, so no job has to be waited for, yet the
    // callback must still come or a caller waiting to quit would hang.
    mapper->terminate([&] { again = true; });
    settle();
    EXPECT_TRUE(again);
}

TEST_F(PortMapperTest, TheFenceFailsATestThatWouldReachTheRealNetwork) {
    // Replaces the rig's own discovery target with the real multicast address. It is set before
    // refreshOnce() because that call builds the mapper. The macro passes only if exactly one
    // failure with this text is raised.
    upnp = UPnPClientConfig::multicast();
    EXPECT_NONFATAL_FAILURE(refreshOnce(), "UDP to 239.255.255.250, outside the test's own network");
    testing::NetworkFence strict;
    testing::ScriptedEcho inner;
    testing::FencedEcho fenced(inner, strict);
    EXPECT_NONFATAL_FAILURE((void)fenced.fetch("https://192.0.2.1/ip"), "echo to 192.0.2.1");
    // The fence stops the request before the inner echo sees it, rather than only reporting it
    // afterwards.
    EXPECT_TRUE(inner.urls.empty());
}

TEST(PortMappingStateTest, Messages) {
    EXPECT_EQ(State::off().message(), "Off");
    EXPECT_EQ(State::working().message(), "Setting up your router\xE2\x80\xA6");
    EXPECT_EQ(State::noRouter().message(), "No router found on this network.");
    EXPECT_EQ(State::ready("203.0.113.7", 40001, "PCP").message(), "Reachable at 203.0.113.7:40001");
    EXPECT_EQ(State::noPublicAddress("192.168.0.2").message(), State::noPublicAddress("").message());
}

TEST(PortMappingStateTest, FromMappingTakesOnlyStrictPublicAddresses) {
    const std::vector<std::pair<std::string, State>> table = {
        {"203.0.113.7", State::ready("203.0.113.7", 1, "UPnP")},
        {"2001:db8::7", State::ready("2001:db8::7", 1, "UPnP")},
        {"2001:DB8:0::7", State::ready("2001:db8::7", 1, "UPnP")},
        {"", State::noPublicAddress("")},
        {"1.2.3.4.evil", State::noPublicAddress("")},
        {"010.1.1.1", State::noPublicAddress("")},
        {" 203.0.113.7", State::noPublicAddress("")},
        {"fe80::1%eth0", State::noPublicAddress("")},
        {"192.168.0.2", State::noPublicAddress("192.168.0.2")},
        {"10.1.2.3", State::noPublicAddress("10.1.2.3")},
        {"172.31.0.1", State::noPublicAddress("172.31.0.1")},
        {"172.32.0.1", State::ready("172.32.0.1", 1, "UPnP")},
        {"100.64.0.1", State::noPublicAddress("100.64.0.1")},
        {"100.128.0.1", State::ready("100.128.0.1", 1, "UPnP")},
        {"0.0.0.0", State::noPublicAddress("0.0.0.0")},
        {"127.0.0.1", State::noPublicAddress("127.0.0.1")},
        {"169.254.1.1", State::noPublicAddress("169.254.1.1")},
        {"192.0.0.9", State::noPublicAddress("192.0.0.9")},
        {"192.0.1.9", State::ready("192.0.1.9", 1, "UPnP")},
        {"224.0.0.1", State::noPublicAddress("224.0.0.1")},
        {"255.255.255.255", State::noPublicAddress("255.255.255.255")},
    };
    for (const auto& [address, expected] : table)
        EXPECT_EQ(State::fromMapping(address, 1, "UPnP"), expected) << address;
}

}  // namespace
}  // namespace kestrune
