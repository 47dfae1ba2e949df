// The remote-access driver with the real port mapper over a scripted home router: jobs held until
// the test runs them, the record written to a recording store, and every welcome and publication in
// one call log. Every exchange passes the network fence.
#include "app/remote_access/remote_access.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "app/remote_access/host_address_printer.hpp"
#include "remote/cloud_host_record.hpp"
#include "remote/loopback_address.hpp"
#include "remote/net_fakes.hpp"
#include "remote/scripted_home.hpp"

namespace kestrune {
namespace {

using testing::rawInterface;
using Kind = HostAddress::Kind;
using State = PortMappingState;
using V6 = IPv6Reachability;
using Status = RemoteAccessInfo::Status;

constexpr std::uint16_t kPort = 51870;
// Ends up in the store key, so a publication appears in the log as "publish host." followed by
// this ID.
const std::string kHostID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// Stands in for the cloud store. A write adds its key to the log that the welcomes also go to, so
// one comparison can check the order of sends and publications. The value is decoded on arrival,
// which lets tests compare addresses, names and times as fields rather than as JSON text.
struct RecordingStore final : KeyValueStore {
    explicit RecordingStore(std::vector<std::string>& calls) : log(calls) {}
    // A reference to the fixture's vector, not a copy: the vector must be constructed before the
    // store and outlive it.
    std::vector<std::string>& log;
    std::vector<CloudHostRecord> records;
    void setData(const std::string& key, Bytes value) override {
        log.push_back("publish " + key);
        records.push_back(json::decode<CloudHostRecord>(std::string(value.begin(), value.end())).value());
    }
    void synchronize() override {}
};

// The driver reads the setting and the port through callbacks that return the fixture's fields.
// Assigning to a field therefore tells the driver nothing by itself; a test changes the field and
// then calls the method that makes the driver look again.
class RemoteAccessTest : public ::testing::Test, public testing::ScriptedHome {
  protected:
    RemoteAccessTest() {
        router.natPmpExternal = "203.0.113.7";
        // The order matters: shared lists follow it, so the tests expect the eth0 address first
        // and the wg0 address second.
        net.list = {rawInterface("eth0", InterfaceKind::ethernet, local, "255.255.255.0"),
                    rawInterface("wg0", InterfaceKind::tun, "10.8.0.2", "255.255.255.0")};
        // The hop trace returns an empty list, so no test here gets a result from tracing the
        // route.
        auto mapper = PortMapper::create(
            environment([](std::uint32_t, HopProbeOptions) { return std::vector<Hop>{}; }));
        access = RemoteAccess::create(main, net, store, mapper,
                                      {[this] { return allowed; }, [this] { return port; },
                                       [] { return kHostID; }, [] { return std::string("Studio"); }});
        access->onWelcome = [this] { log.push_back("welcome"); };
        access->onChange = [this] { ++changes; };
    }

    // Hands over the entries so far and leaves the log empty, so each expectation covers only the
    // calls since the last take. The vector object itself stays in place, which keeps the store's
    // reference to it valid.
    std::vector<std::string> takeLog() { return std::exchange(log, {}); }

    std::vector<std::string> log;
    // Must stay below the log, since members are initialised in declaration order and this one
    // binds to it.
    RecordingStore store{log};
    int changes = 0;
    bool allowed = false;
    std::uint16_t port = 0;
    std::shared_ptr<RemoteAccess> access;
    const std::string publish = "publish host." + kHostID;
};

// With port 0 the list is empty although two interfaces are up, and even a forced refresh neither
// sends nor publishes.
TEST_F(RemoteAccessTest, BeforeTheListenerHasAPortNothingIsSharedPublishedOrSent) {
    EXPECT_TRUE(access->sharedAddresses().empty());
    access->refreshSharedAddresses(false);
    access->refreshSharedAddresses(true);
    EXPECT_TRUE(takeLog().empty());
    // A report still tells the phone the status, but publishes nothing.
    access->portMappingChanged(State::noRouter());
    EXPECT_EQ(takeLog(), std::vector<std::string>{"welcome"});
    EXPECT_TRUE(access->lastSharedAddresses().empty());
    // The port is present with the value 0, which is different from an absent optional.
    EXPECT_EQ(access->remoteAccessInfo().port, std::optional<std::uint16_t>(0));
}

TEST_F(RemoteAccessTest, AnUnchangedListIsSentAgainOnlyWhenForced) {
    port = kPort;
    const std::vector<HostAddress> list{{local, kPort, Kind::lan}, {"10.8.0.2", kPort, Kind::vpn}};
    // Unforced, yet it sends: nothing has been shared so far, so the two addresses count as a
    // change from the empty list.
    access->refreshSharedAddresses(false);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"welcome", publish}));
    EXPECT_EQ(access->lastSharedAddresses(), list);
    EXPECT_EQ(changes, 1);

    access->refreshSharedAddresses(false);
    EXPECT_TRUE(takeLog().empty());
    // Moves the executor's clock so the two records carry different times; the difference of
    // exactly 30 seconds below shows that the forced publication was stamped anew and not repeated
    // from the first.
    main.advance(std::chrono::seconds(30));
    access->refreshSharedAddresses(true);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"welcome", publish}));
    ASSERT_EQ(store.records.size(), 2u);
    EXPECT_EQ(store.records[1].addresses, list);
    EXPECT_EQ(store.records[1].name, "Studio");
    EXPECT_EQ(store.records[1].updated.secondsSinceReferenceDate -
                  store.records[0].updated.secondsSinceReferenceDate,
              30.0);
    EXPECT_EQ(changes, 1);  // the same list again changes nothing the views show

    // A new interface changes the list: the next unforced refresh shares it.
    net.list.push_back(rawInterface("wlan0", InterfaceKind::wifi, "192.168.7.5", "255.255.255.0"));
    access->refreshSharedAddresses(false);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"welcome", publish}));
    EXPECT_EQ(store.records.back().addresses.back(), (HostAddress{"192.168.7.5", kPort, Kind::lan}));

    // A network drop shares nothing and keeps the last list.
    net.list.clear();
    access->refreshSharedAddresses(true);
    EXPECT_TRUE(takeLog().empty());
    // The three are eth0, wg0 and the wlan0 address added above, although the interface list is
    // now empty.
    EXPECT_EQ(access->lastSharedAddresses().size(), 3u);
}

// The report first goes through a refresh, which sends a welcome and publishes because the forward
// adds an address. The report's own welcome follows, whether or not the list changed, as the test
// without a port shows with its single welcome.
TEST_F(RemoteAccessTest, AReportThatChangesTheListSendsTwoWelcomes) {
    port = kPort;
    allowed = true;
    access->refreshSharedAddresses(false);
    takeLog();
    // The report is passed in directly, without running the mapper. Its outside port, 50000,
    // differs from the listener's 51870 to show which of the two reaches the list and the summary.
    access->portMappingChanged(State::needsManualForward("203.0.113.5", 50000, local));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"welcome", publish, "welcome"}));
    EXPECT_EQ(store.records.back().addresses.back(), (HostAddress{"203.0.113.5", 50000, Kind::internet}));
    const auto info = access->remoteAccessInfo();
    EXPECT_EQ(info.status, Status::needsRouterSetting);
    EXPECT_EQ(info.port, std::optional<std::uint16_t>(50000));
    EXPECT_EQ(info.localAddress, std::optional(local));
    EXPECT_FALSE(access->isReachableAwayFromHome());
}

TEST_F(RemoteAccessTest, RemoteAccessTurnedOnBeforeThePortStartsTheMapperWhenThePortComes) {
    allowed = true;
    // Port 0 leaves nothing to map, so the mapper stays off and the router hears nothing. The
    // summary already says working, because the user has turned the setting on.
    access->applyRemoteAccess();
    settle();
    EXPECT_EQ(router.sent(), 0u);
    EXPECT_EQ(access->remoteAccessState(), State::off());
    EXPECT_EQ(access->remoteAccessInfo().status, Status::working);
    EXPECT_TRUE(takeLog().empty());

    port = kPort;
    access->serverPortChanged();
    // The mapper reports working at once: that report's forced refresh and its own welcome, then the
    // port change's forced refresh.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"welcome", publish, "welcome", "welcome", publish}));
    // The mapper's jobs are held until the next settle, so the state between start and result can
    // be checked here.
    EXPECT_EQ(access->remoteAccessState(), State::working());
    settle();
    // One request for the listener's port with a lifetime of 3600 seconds. The release further
    // down is the same request with lifetime 0, which in NAT-PMP deletes the mapping.
    EXPECT_EQ(router.natPmpRequests(),
              (std::vector<testing::ScriptedRouter::NatPmpMap>{{gateway, kPort, 3600}}));
    EXPECT_EQ(access->remoteAccessState(), State::ready("203.0.113.7", kPort, "NAT-PMP"));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"welcome", publish, "welcome"}));
    const std::vector<HostAddress> reachable{
        {local, kPort, Kind::lan}, {"10.8.0.2", kPort, Kind::vpn}, {"203.0.113.7", kPort, Kind::internet}};
    EXPECT_EQ(store.records.back().addresses, reachable);
    EXPECT_EQ(access->remoteAccessInfo(), (RemoteAccessInfo{true, Status::ready, kPort, local, false}));
    EXPECT_TRUE(access->isReachableAwayFromHome());

    // Turned off: the mapper stops, the mapping is released and the internet address goes.
    allowed = false;
    access->applyRemoteAccess();
    settle();
    EXPECT_EQ(router.natPmpRequests().back(), (testing::ScriptedRouter::NatPmpMap{gateway, kPort, 0}));
    EXPECT_EQ(access->remoteAccessState(), State::off());
    EXPECT_EQ(access->lastSharedAddresses(), (std::vector<HostAddress>{reachable[0], reachable[1]}));
    EXPECT_EQ(access->remoteAccessInfo().status, Status::off);
    EXPECT_FALSE(access->isReachableAwayFromHome());
}

// The same call is made twice with opposite results: with the setting off it sends the router
// nothing, with it on the mapping moves from 51870 to 51871.
TEST_F(RemoteAccessTest, ANewPortRestartsTheMapperWhileOnAndNeverStartsItWhileOff) {
    port = kPort;
    access->serverPortChanged();
    settle();
    EXPECT_EQ(router.sent(), 0u);
    allowed = true;
    access->applyRemoteAccess();
    settle();
    port = kPort + 1;
    access->serverPortChanged();
    settle();
    EXPECT_EQ(access->remoteAccessState(), State::ready("203.0.113.7", kPort + 1, "NAT-PMP"));
    // The mapping of the old port is released once the new one is made.
    const auto maps = router.natPmpRequests();
    // Searches all requests instead of looking at the last one, so the check does not depend on
    // where the release falls among them.
    EXPECT_NE(std::find(maps.begin(), maps.end(), testing::ScriptedRouter::NatPmpMap{gateway, kPort, 0}),
              maps.end());
    EXPECT_EQ(access->lastSharedAddresses().back(), (HostAddress{"203.0.113.7", kPort + 1, Kind::internet}));
}

TEST_F(RemoteAccessTest, TheTailscaleAddressIsReadAgainOnRequest) {
    EXPECT_EQ(access->tailscaleAddress(), std::nullopt);
    EXPECT_FALSE(access->refreshTailscaleAddress());
    net.list.push_back(rawInterface("tailscale0", InterfaceKind::tun, "100.101.2.3", "255.255.255.255"));
    EXPECT_TRUE(access->refreshTailscaleAddress());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(access->tailscaleAddress(), std::optional<std::string>("100.101.2.3"));
    EXPECT_TRUE(access->remoteAccessInfo().hasTailscale);
    // True with the setting off and no port yet: a Tailscale address is enough on its own.
    EXPECT_TRUE(access->isReachableAwayFromHome());
    EXPECT_FALSE(access->refreshTailscaleAddress());
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace kestrune
