// UPnP discovery and SOAP over real sockets: an SSDP responder reached by unicast and HTTP fakes, all on
// this test's own 127/8 addresses.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/curl/curl_http_client.hpp"
#include "remote/fake_http_server.hpp"
#include "remote/fake_udp_router.hpp"
#include "remote/loopback_address.hpp"
#include "remote/posix_udp_exchange.hpp"
#include "remote/upnp_client.hpp"

namespace kestrune {
namespace {

using testing::FakeHttpServer;
using testing::FakeUdpRouter;
using testing::loopbackAddress;
using testing::UdpDatagram;

const std::string kIPConnection = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Puts a second service with its own control URL ahead of the wanted one, so a client that takes
// the first controlURL it meets fails the tests.
std::string descriptionWithControl(const std::string& control) {
    return "<?xml version=\"1.0\"?><root><device><serviceList>"
           "<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
           "<controlURL>/ctl/CmnIfCfg</controlURL></service>"
           "<service><serviceType>" +
           kIPConnection + "</serviceType><controlURL>" + control +
           "</controlURL></service></serviceList></device></root>";
}

// The header name is in mixed case and no space follows its colon, so the client has to accept
// both forms.
Bytes ssdpAnswer(const std::string& location) {
    return bytesOf(
        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
        "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLocation:" +
        location + "\r\n\r\n");
}

// Runs the client against two HTTP servers: router sits at the gateway address, while elsewhere
// stands for a host that must not be contacted. Both keep what they receive, so a test can prove
// that a request was not made.
class UPnPLoopbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(router.ok());
        ASSERT_TRUE(elsewhere.ok());
    }
    // Starts a fresh search answerer that replies to each search with one datagram per location,
    // in the given order. An empty list gives a client for tests that call SOAP directly and skip
    // discovery.
    UPnPClient client(std::vector<std::string> locations) {
        ssdp.reset();  // an earlier answerer's thread reads locations_
        locations_ = std::move(locations);
        // Port 0 lets the system choose a free port, so the configuration below has to read the
        // real one from ssdp->port() after construction.
        ssdp =
            std::make_unique<FakeUdpRouter>(loopbackAddress(9), 0, [this](const UdpDatagram&, std::size_t) {
                std::vector<Bytes> out;
                for (const auto& location : locations_) out.push_back(ssdpAnswer(location));
                return out;
            });
        EXPECT_TRUE(ssdp->ok());
        UPnPClientConfig config;
        config.searchHost = loopbackAddress(9);
        config.searchPort = ssdp->port();
        config.searchTimeout = std::chrono::milliseconds(600);
        // Small enough that a description padded with 8192 spaces is over the limit, while the
        // ordinary ones fit.
        config.maxDescription = 4096;
        return UPnPClient(udp, http, config);
    }
    std::vector<std::string> paths(const FakeHttpServer& server) {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    // Declared before router, whose initialiser reads it; members are built in declaration order.
    const std::string gateway = loopbackAddress(1);
    FakeHttpServer router{gateway};
    FakeHttpServer elsewhere{loopbackAddress(2)};
    PosixUdpExchange udp;
    CurlHttpClient http;
    // Read by the search answerer's thread: it must go after that thread has ended.
    std::vector<std::string> locations_;
    std::unique_ptr<FakeUdpRouter> ssdp;
};

TEST_F(UPnPLoopbackTest, DiscoveryFetchesOnlyPlainHttpOnTheGateway) {
    // A proxy setting must not take requests to the local network anywhere else.
    ::setenv("http_proxy", elsewhere.url("").c_str(), 1);
    // Served by the gateway itself, but its control URL leads to another host, so the description
    // has to be fetched before it can be rejected.
    router.serve("/foreign.xml", 200, descriptionWithControl(elsewhere.url("/ctl/IPConn")));
    router.serve("/rootDesc.xml", 200, descriptionWithControl("/ctl/IPConn"));
    router.serve("/big.xml", 200, descriptionWithControl("/ctl/IPConn") + std::string(8192, ' '));
    elsewhere.serve("/rootDesc.xml", 200, descriptionWithControl("/ctl/IPConn"));
    // Uses the router's own address and port, leaving the scheme as the one reason to refuse it.
    const auto secure = "https://" + gateway + ":" + std::to_string(router.port()) + "/secure.xml";
    // The usable location comes last, so discovery must get past each bad one. The foreign
    // description is announced twice to show that a repeated location is fetched once.
    auto upnp = client({elsewhere.url("/rootDesc.xml"), secure, router.url("/big.xml"),
                        router.url("/foreign.xml"), router.url("/foreign.xml"), router.url("/rootDesc.xml")});
    const auto found = upnp.discoverUPnPGateway(gateway);
    ::unsetenv("http_proxy");
    // Checked after the variable is cleared, because a failed ASSERT leaves the test at once and
    // would otherwise leave the proxy set for later tests.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->serviceType, kIPConnection);
    EXPECT_EQ(found->controlURL.text(), router.url("/ctl/IPConn"));
    // Covers two rules at once: the location on another host was not fetched, and the proxy
    // setting, which names this same server, was not used.
    EXPECT_TRUE(elsewhere.requests().empty());
    // The missing /secure.xml shows that the https location was skipped before any request was
    // made.
    EXPECT_EQ(paths(router),
              (std::vector<std::string>{"GET /big.xml", "GET /foreign.xml", "GET /rootDesc.xml"}));
    ASSERT_EQ(ssdp->received().size(), 1u);
    EXPECT_EQ(textOf(ssdp->received()[0].payload).substr(0, 19), "M-SEARCH * HTTP/1.1");
}

TEST_F(UPnPLoopbackTest, NoAnswerOnTheGatewayGivesNone) {
    elsewhere.serve("/rootDesc.xml", 200, descriptionWithControl("/ctl/IPConn"));
    auto upnp = client({elsewhere.url("/rootDesc.xml")});
    EXPECT_FALSE(upnp.discoverUPnPGateway(gateway));
    // A gateway that does not parse as an address gives none, just like a gateway that nobody
    // answers for.
    EXPECT_FALSE(upnp.discoverUPnPGateway("not an address"));
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(UPnPLoopbackTest, SoapAnswers) {
    router.serve(
        "/ctl/IPConn", 200,
        "<?xml version=\"1.0\"?><s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>"
        "203.0.113.7</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>");
    router.serve("/ctl/Fault", 500, "<s:Fault>718</s:Fault>");
    router.serve("/ctl/Empty", 200, "");
    // Begins like an address but is not one, so a client that accepts a valid prefix would wrongly
    // report 1.2.3.4.
    router.serve("/ctl/Evil", 200, "<NewExternalIPAddress>1.2.3.4.evil</NewExternalIPAddress>");
    auto upnp = client({});
    const UPnPGateway ok{*Url::parse(router.url("/ctl/IPConn")), kIPConnection};
    const UPnPGateway fault{*Url::parse(router.url("/ctl/Fault")), kIPConnection};
    const UPnPGateway empty{*Url::parse(router.url("/ctl/Empty")), kIPConnection};
    const UPnPGateway evil{*Url::parse(router.url("/ctl/Evil")), kIPConnection};

    EXPECT_EQ(upnp.externalIPAddress(ok), "203.0.113.7");
    // An empty body with status 200 counts as success; the status decides, not the content.
    EXPECT_TRUE(upnp.addPortMapping(empty, 51870, "192.168.1.20", 3600));
    EXPECT_EQ(upnp.soapRequest(empty, "DeletePortMapping", UPnPGateway::deletePortMappingArguments(51870)),
              "");
    EXPECT_FALSE(upnp.addPortMapping(fault, 51870, "192.168.1.20", 3600));
    // The request itself succeeded, so the result is an empty string, the mark of an answer
    // without a usable address.
    EXPECT_EQ(upnp.externalIPAddress(evil), "");

    const auto requests = router.requests();
    // Five calls and five requests: the failed one was not repeated. The indexes below follow the
    // order of the calls.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("SOAPAction"), "\"" + kIPConnection + "#GetExternalIPAddress\"");
    EXPECT_EQ(requests[0].header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(requests[1].body,
              UPnPGateway::soapBody(kIPConnection, "AddPortMapping",
                                    UPnPGateway::addPortMappingArguments(51870, "192.168.1.20", 3600)));
    EXPECT_EQ(requests[2].header("SOAPAction"), "\"" + kIPConnection + "#DeletePortMapping\"");
}

TEST_F(UPnPLoopbackTest, ServiceTypeWithLineBreakIsNeverSent) {
    router.serve("/ctl/IPConn", 200, "");
    auto upnp = client({});
    // The service type becomes part of the SOAPAction header, so a line break in it would begin a
    // header of its own.
    const UPnPGateway injected{*Url::parse(router.url("/ctl/IPConn")), kIPConnection + "\r\nX-Injected: yes"};
    EXPECT_FALSE(upnp.soapRequest(injected, "AddPortMapping", ""));
    EXPECT_TRUE(router.requests().empty());
}

TEST_F(UPnPLoopbackTest, HttpClientRefusesWhatIsNotPlainHttp) {
    router.serve("/x", 200, "x");
    // Both URLs name the live test server, so a request sent in spite of the scheme could reach it
    // and be seen at the end. Url::parse accepts these schemes; the refusal has to come from the
    // client.
    for (const auto& text : {"https://" + gateway + ":" + std::to_string(router.port()) + "/x",
                             "ftp://" + gateway + ":" + std::to_string(router.port()) + "/x"}) {
        HttpRequest request(*Url::parse(text));
        request.timeout = std::chrono::seconds(5);
        request.maxBody = 1024;
        EXPECT_FALSE(http.send(request)) << text;
    }
    HttpRequest headerBreak(*Url::parse(router.url("/x")));
    headerBreak.headers = {{"SOAPAction", "a\r\nX: y"}};
    headerBreak.timeout = std::chrono::seconds(5);
    headerBreak.maxBody = 1024;
    EXPECT_FALSE(http.send(headerBreak));
    EXPECT_TRUE(router.requests().empty());
}

}  // namespace
}  // namespace kestrune
