// The router clients on a home network of the test's own: SSDP multicast to a fake gateway device,
// and miniupnpd, a real router daemon, granting and deleting mappings by NAT-PMP, PCP and UPnP.
#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/curl/curl_http_client.hpp"
#include "remote/fake_http_server.hpp"
#include "remote/fake_pcp_server.hpp"
#include "remote/fake_udp_router.hpp"
#include "remote/nat_pmp_client.hpp"
#include "remote/pcp_client.hpp"
#include "remote/posix_udp_exchange.hpp"
#include "remote/upnp_client.hpp"
#include "support/router_namespace.hpp"

namespace kestrune {
namespace {

using testing::FakeHttpServer;
using testing::FakeUdpRouter;
using testing::RouterNamespace;
using testing::runInNetworkNamespace;
using testing::UdpDatagram;

constexpr const char* kGateway = RouterNamespace::kRouterAddress;

// Looks in the printed rules for the external port and for the client address with the same port.
// The space after the port keeps 5187 from matching "dport 51870 ". The two texts are searched for
// separately and need not stand in one rule, so each test works with a single port.
bool hasMapping(const std::string& ruleset, int port) {
    return ruleset.find("dport " + std::to_string(port) + " ") != std::string::npos &&
           ruleset.find(std::string(RouterNamespace::kClientAddress) + ":" + std::to_string(port)) !=
               std::string::npos;
}

TEST(RouterNamespaceTest, SsdpMulticastReachesAFakeGatewayDevice) {
    RouterNamespace home;
    KESTRUNE_REQUIRE_ROUTER_NAMESPACE(home);
    // Declared outside the lambda so that the servers outlive it. A socket stays in the network
    // namespace it was created in, so the test can go on using both from outside.
    std::unique_ptr<FakeHttpServer> device;
    std::unique_ptr<FakeUdpRouter> responder;
    runInNetworkNamespace(home.router(), [&] {
        device = std::make_unique<FakeHttpServer>(kGateway);
        const auto location = device->url("/rootDesc.xml");
        responder =
            std::make_unique<FakeUdpRouter>("0.0.0.0", 1900, [location](const UdpDatagram&, std::size_t) {
                return std::vector<Bytes>{bytesOf("HTTP/1.1 200 OK\r\nLOCATION: " + location + "\r\n\r\n")};
            });
        // An ASSERT inside a lambda leaves just the lambda, not the test.
        ASSERT_TRUE(responder->ok());
        ASSERT_TRUE(responder->joinGroup("239.255.255.250", kGateway));
    });
    ASSERT_TRUE(device && device->ok());
    // The description needs the device's own address, so it is served once the device is up and
    // before the client searches. The relative ctl/PPPConn joined to URLBase gives the path served
    // next.
    device->serve("/rootDesc.xml", 200,
                  "<root><URLBase>" + device->url("/") +
                      "</URLBase><service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1"
                      "</serviceType><controlURL>ctl/PPPConn</controlURL></service></root>");
    device->serve("/ctl/PPPConn", 200, "<u:NewExternalIPAddress>198.51.100.4</u:NewExternalIPAddress>");

    std::optional<UPnPGateway> found;
    std::optional<std::string> external;
    // The sockets must be opened inside the client's namespace; opened outside, the search would
    // not go out on the home network.
    runInNetworkNamespace(home.client(), [&] {
        PosixUdpExchange udp;
        CurlHttpClient http;
        UPnPClient upnp(udp, http, UPnPClientConfig::multicast());
        found = upnp.discoverUPnPGateway(kGateway);
        if (found) external = upnp.externalIPAddress(*found);
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->controlURL.text(), device->url("/ctl/PPPConn"));
    EXPECT_EQ(external, "198.51.100.4");
    const auto searches = responder->received();
    // One search and no repeat, sent from the client's LAN address. Its 137 bytes are the size of
    // the SSDP message checked in the message tests.
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].sourceAddress, RouterNamespace::kClientAddress);
    EXPECT_EQ(searches[0].payload.size(), 137u);
}

TEST(RouterNamespaceTest, PcpReachesALinkLocalRouterFromTheClientAddress) {
    RouterNamespace home;
    KESTRUNE_REQUIRE_ROUTER_NAMESPACE(home);
    std::unique_ptr<FakeUdpRouter> server;
    runInNetworkNamespace(home.router(), [&] {
        // The zone after % names an interface as the local side sees it: lan0 in the router's
        // namespace, lan1 in the client's. Each side has to use its own name to reach the same
        // link.
        server = std::make_unique<FakeUdpRouter>(
            std::string(RouterNamespace::kRouterLinkLocal) + "%lan0", 5351,
            [](const UdpDatagram& d, std::size_t) { return testing::fakePcpAnswer(d); });
    });
    ASSERT_TRUE(server && server->ok());
    const std::string router = std::string(RouterNamespace::kRouterLinkLocal) + "%lan1";
    std::optional<PcpMapping> mapping;
    std::vector<Bytes> unbound;
    runInNetworkNamespace(home.client(), [&] {
        PosixUdpExchange udp;
        // PCP compares the client address inside the request with the source address of the
        // datagram. The client asks for its global address but talks to a link-local router, where
        // the system would pick a link-local source, so the socket has to be bound to the client
        // address.
        mapping = PcpClient(udp).pcpMap(router, RouterNamespace::kClientIPv6, 51873, 3600);
        // The same request from an unbound socket leaves from the link-local address and is refused.
        UdpRequest request;
        // Uses the nonce, port and lifetime of the call above, so the source address is what
        // differs between the two requests.
        request.payload = PcpMessage::mapRequest(*ipv6Bytes(RouterNamespace::kClientIPv6), processPcpNonce(),
                                                 51873, 3600, false);
        request.host = router;
        request.port = 5351;
        request.timeout = std::chrono::milliseconds(1500);
        unbound = udp.sendUDP(request);
    });
    ASSERT_TRUE(mapping);
    // The fake router grants 40001 although 51873 was asked for, which shows that the port is read
    // from the answer.
    EXPECT_EQ(mapping->externalPort, 40001);
    const auto got = server->received();
    // In order of sending: first the bound request, then the unbound one.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].sourceAddress, RouterNamespace::kClientIPv6);
    EXPECT_TRUE(got[1].sourceAddress.starts_with("fe80:")) << got[1].sourceAddress;
    // An answer did arrive, so the missing mapping is a refusal and not a timeout.
    ASSERT_EQ(unbound.size(), 1u);
    EXPECT_FALSE(PcpMessage::mapAnswer(unbound[0], processPcpNonce(), false));
}

// GoogleTest builds a new fixture for each test, so each gets its own namespaces and daemon and no
// mapping is left over from the test before.
class MiniupnpdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_ROUTER_NAMESPACE(home);
        // A machine on which the daemon does not start skips these tests instead of failing them;
        // the error says why.
        if (!home.startMiniupnpd()) GTEST_SKIP() << home.error();
    }
    void onClient(const std::function<void()>& fn) { runInNetworkNamespace(home.client(), fn); }
    RouterNamespace home;
};

TEST_F(MiniupnpdTest, NatPmpGrantsAndDeletes) {
    std::optional<std::string> external;
    std::optional<std::uint16_t> granted, deleted;
    std::string during, leases;
    onClient([&] {
        PosixUdpExchange udp;
        NatPmpClient client(udp);
        external = client.natPMPExternalAddress(kGateway);
        granted = client.natPMPMap(kGateway, 51870, 3600);
        // Rules and leases are read between grant and deletion, since they are gone afterwards.
        // They are checked after the lambda, so a failed expectation cannot keep the deletion from
        // being sent.
        during = home.ruleset();
        leases = home.leases();
        // Lifetime 0 asks for the deletion of the mapping.
        deleted = client.natPMPMap(kGateway, 51870, 0);
    });
    EXPECT_EQ(external, RouterNamespace::kExternalAddress);
    EXPECT_EQ(granted, 51870);
    EXPECT_TRUE(hasMapping(during, 51870)) << during;
    // A lease line reads protocol, external port, internal address, internal port.
    EXPECT_NE(leases.find("TCP:51870:192.168.1.20:51870:"), std::string::npos) << leases;
    // Shows just that the router answered the deletion; the next line checks that the rule is
    // really gone.
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(hasMapping(home.ruleset(), 51870)) << home.ruleset();
}

TEST_F(MiniupnpdTest, PcpGrantsAndDeletes) {
    std::optional<PcpMapping> granted, deleted;
    std::string during, leases;
    onClient([&] {
        PosixUdpExchange udp;
        PcpClient client(udp);
        // PCP carries 16-byte addresses, so the IPv4 client is passed in its ::ffff: form. The
        // deletion below must give the same client and port to hit the same mapping.
        granted =
            client.pcpMap(kGateway, std::string("::ffff:") + RouterNamespace::kClientAddress, 51871, 3600);
        during = home.ruleset();
        leases = home.leases();
        deleted = client.pcpMap(kGateway, std::string("::ffff:") + RouterNamespace::kClientAddress, 51871, 0);
    });
    // Has to stop the test here, because granted is dereferenced next.
    ASSERT_TRUE(granted) << home.miniupnpdLog();
    EXPECT_EQ(granted->externalAddress, RouterNamespace::kExternalAddress);
    EXPECT_EQ(granted->externalPort, 51871);
    EXPECT_TRUE(hasMapping(during, 51871)) << during;
    EXPECT_NE(leases.find("TCP:51871:192.168.1.20:51871:"), std::string::npos) << leases;
    EXPECT_TRUE(deleted) << home.miniupnpdLog();
    EXPECT_FALSE(hasMapping(home.ruleset(), 51871)) << home.ruleset();
}

TEST_F(MiniupnpdTest, UPnPFindsTheDaemonByMulticastThenGrantsAndDeletes) {
    std::optional<UPnPGateway> found;
    std::optional<std::string> external;
    bool added = false, removed = false;
    std::string during, leases;
    onClient([&] {
        PosixUdpExchange udp;
        CurlHttpClient http;
        UPnPClient upnp(udp, http, UPnPClientConfig::multicast());
        found = upnp.discoverUPnPGateway(kGateway);
        // Leaves the lambda, not the test; found stays empty and the ASSERT below then fails with
        // the daemon's log.
        if (!found) return;
        added = upnp.addPortMapping(*found, 51872, RouterNamespace::kClientAddress, 3600);
        during = home.ruleset();
        leases = home.leases();
        external = upnp.externalIPAddress(*found);
        removed = upnp.deletePortMapping(*found, 51872);
    });
    ASSERT_TRUE(found) << home.miniupnpdLog();
    EXPECT_EQ(found->serviceType, "urn:schemas-upnp-org:service:WANIPConnection:1");
    // The control address comes from the daemon's description and has to point at the gateway the
    // search was made for.
    EXPECT_EQ(found->controlURL.host(), kGateway);
    EXPECT_TRUE(added);
    EXPECT_TRUE(hasMapping(during, 51872)) << during;
    EXPECT_NE(leases.find("TCP:51872:192.168.1.20:51872:"), std::string::npos) << leases;
    // The description text sent with AddPortMapping is kept in the lease, so the mapping can be
    // recognised on the router.
    EXPECT_NE(leases.find("Quorvale"), std::string::npos) << leases;
    EXPECT_EQ(external, RouterNamespace::kExternalAddress);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(hasMapping(home.ruleset(), 51872)) << home.ruleset();
}

}  // namespace
}  // namespace kestrune
