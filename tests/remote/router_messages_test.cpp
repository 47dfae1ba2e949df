// The exact bytes and texts the router clients send, and what they accept back.
#include <gtest/gtest.h>

#include "remote/nat_pmp_message.hpp"
#include "remote/pcp_message.hpp"
#include "remote/ssdp_search.hpp"
#include "remote/upnp_gateway.hpp"
#include "support/hex.hpp"

namespace kestrune {
namespace {

using testing::hex;

// The mapping request reads: version 0, opcode 2 for TCP, two reserved bytes, internal port,
// suggested external port, lifetime. 51870 is 0xCA9E and 3600 is 0xE10.
TEST(NatPmpMessageTest, RequestsAreTheRfcBytes) {
    EXPECT_EQ(NatPmpMessage::externalAddressRequest(), hex("0000"));
    EXPECT_EQ(NatPmpMessage::mapRequest(51870, 3600), hex("00020000CA9ECA9E00000E10"));
    // A deletion suggests external port 0.
    EXPECT_EQ(NatPmpMessage::mapRequest(51870, 0), hex("00020000CA9E000000000000"));
}

// Each row puts the same defect into both kinds of answer. The short ones lack one byte: 11 of 12
// for the address, 15 of 16 for the mapping. The opcodes must be 0x80 and 0x82, the request's
// opcode plus 128, and the result code in bytes 2 and 3 must be 0.
TEST(NatPmpMessageTest, AnswersThatGiveNone) {
    struct Case {
        const char* name;
        const char* address;  // external-address answer
        const char* map;      // mapping answer
    };
    const Case cases[] = {
        {"short", "008000000000000ACB0071", "0082000000000000CA9ECA9E00000E"},
        {"wrong opcode", "008100000000000ACB007107", "0083000000000000CA9ECA9E00000E10"},
        {"result 3", "008000030000000ACB007107", "0082000300000000CA9ECA9E00000E10"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(NatPmpMessage::externalAddress(hex(c.address))) << c.name;
        EXPECT_FALSE(NatPmpMessage::mappedPort(hex(c.map))) << c.name;
    }
    // 0.0.0.0 is the router saying it has no external address.
    EXPECT_FALSE(NatPmpMessage::externalAddress(hex("008000000000000A00000000")));
}

TEST(NatPmpMessageTest, AcceptedAnswers) {
    EXPECT_EQ(NatPmpMessage::externalAddress(hex("008000000000000ACB007107")), "203.0.113.7");
    // The answer names internal port CA9E (51870) and external port 9C41 (40001). The external one
    // must come back, since a router may grant another port than the one suggested.
    EXPECT_EQ(NatPmpMessage::mappedPort(hex("0082000000000010CA9E9C4100000E10")), 40001);
}

// Twelve different bytes, so a nonce copied in the wrong order or to the wrong offset shows up in
// the comparison.
PcpNonce testNonce() {
    return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
}

TEST(PcpMessageTest, MapRequestForMappedAndGlobalClients) {
    const auto mapped =
        PcpMessage::mapRequest(*ipv6Bytes("::ffff:192.168.1.20"), testNonce(), 51870, 3600, true);
    EXPECT_EQ(mapped, hex("02010000"
                          "00000E10"
                          "00000000000000000000FFFFC0A80114"
                          "0102030405060708090A0B0C"
                          "06000000"
                          "CA9ECA9E"
                          "00000000000000000000FFFF00000000"));
    // Lifetime 0 makes this a deletion, and false as the last argument leaves the suggested
    // external address at "::". The slices below are the lifetime at 4, the client address at 8
    // and the suggested address at 44.
    const auto global = PcpMessage::mapRequest(*ipv6Bytes("2001:db8::20"), testNonce(), 51870, 0, false);
    ASSERT_EQ(global.size(), 60u);
    EXPECT_EQ(Bytes(global.begin() + 4, global.begin() + 8), hex("00000000"));
    EXPECT_EQ(Bytes(global.begin() + 8, global.begin() + 24), hex("20010DB8000000000000000000000020"));
    EXPECT_EQ(Bytes(global.begin() + 44, global.end()), Bytes(16, 0));
}

// Builds a well-formed 60-byte MAP answer: 24 bytes of header, 12 of nonce, 8 of protocol and
// ports, 16 of external address. Byte 1 is 0x81, the response bit plus opcode 1, and the granted
// port is 0x9C41 = 40001. The address must be valid IPv6 text, with IPv4 written in its ::ffff:
// form, because the result of ipv6Bytes is used unchecked.
Bytes pcpAnswer(const PcpNonce& nonce, const char* externalAddress, std::uint8_t result = 0) {
    Bytes out = hex("0281000000000E100000002A000000000000000000000000");
    out[3] = result;
    out.insert(out.end(), nonce.begin(), nonce.end());
    const auto rest = hex("06000000CA9E9C41");
    out.insert(out.end(), rest.begin(), rest.end());
    const auto address = *ipv6Bytes(externalAddress);
    out.insert(out.end(), address.begin(), address.end());
    return out;
}

// An external address in ::ffff: form comes back as plain dotted IPv4, any other as IPv6 text, so
// callers need not know about the mapped form.
TEST(PcpMessageTest, AnswersGiveAddressTextFromBytes) {
    const auto nonce = testNonce();
    const auto v4 = PcpMessage::mapAnswer(pcpAnswer(nonce, "::ffff:203.0.113.7"), nonce, false);
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->externalAddress, "203.0.113.7");
    EXPECT_EQ(v4->externalPort, 40001);
    const auto v6 = PcpMessage::mapAnswer(pcpAnswer(nonce, "2001:db8::7"), nonce, false);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->externalAddress, "2001:db8::7");
}

// Every refused answer starts from one that would be accepted and has a single thing changed, so a
// failure points at one check.
TEST(PcpMessageTest, AnswersThatGiveNone) {
    const auto nonce = testNonce();
    auto shortAnswer = pcpAnswer(nonce, "::ffff:203.0.113.7");
    shortAnswer.pop_back();
    EXPECT_FALSE(PcpMessage::mapAnswer(shortAnswer, nonce, false));
    auto wrongOpcode = pcpAnswer(nonce, "::ffff:203.0.113.7");
    // 0x82 is still a response, but to opcode 2 instead of MAP.
    wrongOpcode[1] = 0x82;
    EXPECT_FALSE(PcpMessage::mapAnswer(wrongOpcode, nonce, false));
    auto wrongVersion = pcpAnswer(nonce, "::ffff:203.0.113.7");
    wrongVersion[0] = 0;
    EXPECT_FALSE(PcpMessage::mapAnswer(wrongVersion, nonce, false));
    EXPECT_FALSE(PcpMessage::mapAnswer(pcpAnswer(nonce, "::ffff:203.0.113.7", 12), nonce, false));
    // Flips one bit in each byte of the nonce in turn; a comparison that covered just part of the
    // nonce would let one of these through.
    for (std::size_t i = 0; i < nonce.size(); ++i) {
        auto other = nonce;
        other[i] ^= 0x01;
        EXPECT_FALSE(PcpMessage::mapAnswer(pcpAnswer(other, "::ffff:203.0.113.7"), nonce, false)) << i;
    }
    // A grant of the unspecified address is no mapping; a deletion's answer may carry it.
    EXPECT_FALSE(PcpMessage::mapAnswer(pcpAnswer(nonce, "::ffff:0.0.0.0"), nonce, false));
    EXPECT_FALSE(PcpMessage::mapAnswer(pcpAnswer(nonce, "::"), nonce, false));
    // The last argument says that the answer belongs to a deletion. The same bytes were refused
    // above, where it was false.
    EXPECT_TRUE(PcpMessage::mapAnswer(pcpAnswer(nonce, "::ffff:0.0.0.0"), nonce, true));
}

// A PCP server accepts a renewal or deletion of a mapping only with the nonce it was made with.
// Separate calls must therefore get the same value, or a mapping could not be released later.
TEST(PcpMessageTest, OneNoncePerProcess) {
    EXPECT_EQ(processPcpNonce(), processPcpNonce());
    EXPECT_NE(processPcpNonce(), PcpNonce{});
}

TEST(PcpAddressTest, RouterTextIsCheckedAndReformatted) {
    // The refused texts include a leading zero, because some parsers read 010 as octal 8 and would
    // reach another host. The others are too few parts, hex, a part above 255, trailing text, an
    // empty text and a leading space.
    EXPECT_EQ(canonicalIPv4("192.168.1.1"), "192.168.1.1");
    for (const char* bad :
         {"010.1.1.1", "1.2.3", "0x7f.0.0.1", "256.1.1.1", "1.2.3.4.example.com", "", " 1.2.3.4"})
        EXPECT_FALSE(canonicalIPv4(bad)) << bad;
    // A zone after % is accepted here although the 16 bytes have no room for it. Plain IPv4 is
    // refused: the caller has to pass the ::ffff: form.
    EXPECT_TRUE(ipv6Bytes("fe80::1%eth0"));
    EXPECT_FALSE(ipv6Bytes("192.168.1.20"));
    EXPECT_TRUE(isNumericHost("fe80::1%lo"));
    EXPECT_FALSE(isNumericHost("router.local"));
    // Unlike the address in a MAP answer, the mapped form is kept here, so text and bytes convert
    // back and forth without change.
    EXPECT_EQ(ipv6String(*ipv6Bytes("::ffff:192.168.1.20")), "::ffff:192.168.1.20");
    EXPECT_EQ(decimalText(7), "7");
    EXPECT_EQ(decimalText(203), "203");
}

// The text goes out as it stands, so the CRLF line ends and the closing empty line are part of
// what is tested. MX: 2 lets devices spread their answers over up to two seconds.
TEST(SsdpSearchTest, MessageIsTheStandardSearch) {
    const auto message = SsdpSearch::message();
    EXPECT_EQ(message.size(), 137u);
    EXPECT_EQ(message,
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
              "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");
}

// Of the seven answers three give a new address. The third repeats a.xml with a lowercase header
// name and spaces around the value; the others have no location, are not HTTP text, or do not hold
// a URL. Results keep the order in which they were first seen.
TEST(SsdpSearchTest, LocationsInAnyCaseDistinctAndCapped) {
    const std::vector<Bytes> answers = {
        bytesOf("HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.1:5000/a.xml\r\n\r\n"),
        bytesOf("HTTP/1.1 200 OK\r\nCache-Control: "
                "max-age=120\r\nLocation:http://192.168.1.1:5000/b.xml\r\n\r\n"),
        bytesOf("HTTP/1.1 200 OK\r\nlocation:  http://192.168.1.1:5000/a.xml  \r\n\r\n"),
        bytesOf("HTTP/1.1 200 OK\r\nServer: x\r\n\r\n"),
        Bytes{0xFF, 0xFE, 'L', 'o', 'c'},
        bytesOf("HTTP/1.1 200 OK\r\nLocation: not a url\r\n\r\n"),
        bytesOf("HTTP/1.1 200 OK\r\nLocation: http://192.168.1.1:5000/c.xml\r\n\r\n"),
    };
    const auto found = SsdpSearch::locations(answers, 8);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].text(), "http://192.168.1.1:5000/a.xml");
    EXPECT_EQ(found[1].text(), "http://192.168.1.1:5000/b.xml");
    EXPECT_EQ(found[2].text(), "http://192.168.1.1:5000/c.xml");
    // The limit applies to the addresses returned: three are there to be found, two come back.
    EXPECT_EQ(SsdpSearch::locations(answers, 2).size(), 2u);
}

// Compared as one whole string because routers can be strict about the form and order of the
// arguments. The external and the internal port are the same number, and the lease is given in
// seconds.
TEST(UPnPGatewayTest, AddPortMappingBodyIsGolden) {
    const std::string type = "urn:schemas-upnp-org:service:WANIPConnection:1";
    const auto body = UPnPGateway::soapBody(
        type, "AddPortMapping", UPnPGateway::addPortMappingArguments(51870, "192.168.1.20", 3600));
    EXPECT_EQ(
        body,
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:AddPortMapping "
        "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost></NewRemoteHost>"
        "<NewExternalPort>51870</NewExternalPort><NewProtocol>TCP</NewProtocol><NewInternalPort>51870"
        "</NewInternalPort><NewInternalClient>192.168.1.20</NewInternalClient><NewEnabled>1</NewEnabled>"
        "<NewPortMappingDescription>Quorvale</NewPortMappingDescription><NewLeaseDuration>3600"
        "</NewLeaseDuration></u:AddPortMapping></s:Body></s:Envelope>");
    EXPECT_EQ(body.size(), 591u);
    // A deletion names the mapping by remote host, external port and protocol; the internal client
    // is not part of the key.
    EXPECT_EQ(UPnPGateway::deletePortMappingArguments(51870),
              "<NewRemoteHost></NewRemoteHost><NewExternalPort>51870</NewExternalPort><NewProtocol>TCP</"
              "NewProtocol>");
    // The quotes belong to the header value itself.
    EXPECT_EQ(UPnPGateway::soapAction(type, "GetExternalIPAddress"),
              "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\"");
}

// The type comes from the router's description and is put into the SOAPAction header and the
// xmlns:u attribute. A line break or a quote in it would end that header or attribute early, so
// the whole text has to match, up to and including the version number.
TEST(UPnPGatewayTest, OnlyStandardServiceTypesPass) {
    for (const char* good :
         {"urn:schemas-upnp-org:service:WANIPConnection:1", "urn:schemas-upnp-org:service:WANPPPConnection:1",
          "urn:schemas-upnp-org:service:WANIPConnection:2"})
        EXPECT_TRUE(UPnPGateway::isValidServiceType(good)) << good;
    for (const char* bad : {"urn:schemas-upnp-org:service:WANIPConnection:1\r\nX-Injected: yes",
                            "urn:schemas-upnp-org:service:WANIPConnection:", "urn:x:WANIPConnection:1",
                            "urn:schemas-upnp-org:service:WANIPConnection:1\"",
                            "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"})
        EXPECT_FALSE(UPnPGateway::isValidServiceType(bad)) << bad;
}

TEST(UPnPGatewayTest, XmlValue) {
    // The tag is found by its local name whatever its prefix, and white space around the value is
    // cut off. The fragment leaves s:Body open, so the lookup must not depend on a well-formed
    // document.
    EXPECT_EQ(xmlValue("NewExternalIPAddress",
                       "<s:Body><u:R><u:NewExternalIPAddress> 203.0.113.7\n</u:NewExternalIPAddress></u:R>"),
              "203.0.113.7");
    // Empty, blank and unclosed elements give no value instead of an empty one, so a caller has
    // one case to handle. Names are matched with their case, as XML requires.
    EXPECT_FALSE(xmlValue("NewExternalIPAddress", "<NewExternalIPAddress></NewExternalIPAddress>"));
    EXPECT_FALSE(xmlValue("NewExternalIPAddress", "<NewExternalIPAddress> \r\n\t</NewExternalIPAddress>"));
    EXPECT_FALSE(xmlValue("NewExternalIPAddress", "<NewExternalIPAddress>1.2.3.4"));
    EXPECT_FALSE(xmlValue("controlURL", "<ControlURL>/x</ControlURL>"));
}

// urlBase is a complete element, not just the address; left empty, the description has no URLBase
// and control addresses are resolved against the location.
std::string description(const std::string& services, const std::string& urlBase = "") {
    return "<?xml version=\"1.0\"?><root><device>" + urlBase + "<serviceList>" + services +
           "</serviceList></device></root>";
}

// Nothing is escaped, which lets a test place raw line breaks in the service type.
std::string service(const std::string& type, const std::string& control) {
    return "<service><serviceType>" + type + "</serviceType><controlURL>" + control +
           "</controlURL></service>";
}

TEST(UPnPGatewayTest, ParsePicksTheWanConnectionService) {
    const auto location = *Url::parse("http://192.168.1.1:5000/rootDesc.xml");
    // The unsuitable service comes first, so taking the first controlURL in the text would give
    // /ctl/CmnIfCfg. Type and control address must come from the same service element.
    const auto text =
        description(service("urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1", "/ctl/CmnIfCfg") +
                    service("urn:schemas-upnp-org:service:WANPPPConnection:1", "/ctl/PPPConn"));
    const auto gateway = UPnPGateway::parse(text, location);
    ASSERT_TRUE(gateway);
    EXPECT_EQ(gateway->serviceType, "urn:schemas-upnp-org:service:WANPPPConnection:1");
    EXPECT_EQ(gateway->controlURL.text(), "http://192.168.1.1:5000/ctl/PPPConn");

    // URLBase takes the place of the location: the relative ctl/IPConn is appended to /root/ on
    // port 49152, not resolved on port 5000.
    const auto withBase = description(service("urn:schemas-upnp-org:service:WANIPConnection:1", "ctl/IPConn"),
                                      "<URLBase>http://192.168.1.1:49152/root/</URLBase>");
    EXPECT_EQ(UPnPGateway::parse(withBase, location)->controlURL.text(),
              "http://192.168.1.1:49152/root/ctl/IPConn");

    // A service type that would break out of its header or attribute is passed over.
    const auto injected = description(
        service("urn:schemas-upnp-org:service:WANIPConnection:1\r\nX-Injected: yes", "/ctl/IPConn"));
    EXPECT_FALSE(UPnPGateway::parse(injected, location));
    // Without a control address there is nowhere to send a request, so a valid service type alone
    // does not make a gateway.
    EXPECT_FALSE(UPnPGateway::parse(
        description(service("urn:schemas-upnp-org:service:WANIPConnection:1", "")), location));
}

}  // namespace
}  // namespace kestrune
