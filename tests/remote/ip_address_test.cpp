// Address text forms and ranges. Outside text must never reach a socket in a form the C resolver
// would read differently (octal, short or hexadecimal parts).
#include "remote/ip_address.hpp"

#include <gtest/gtest.h>

#include "remote/network_info.hpp"

using namespace kestrune;

namespace {

struct StrictCase {
    const char* text;
    std::optional<std::uint32_t> value;
};

TEST(StrictIPv4, AcceptsOnlyFourPlainDecimalParts) {
    const StrictCase cases[] = {
        {"192.168.0.1", 0xC0A80001},
        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFF},
        {"100.64.0.1", 0x64400001},
        {"010.1.1.1", std::nullopt},  // octal to getaddrinfo: 8.1.1.1
        {"1.01.1.1", std::nullopt},
        {"1.1", std::nullopt},  // short form: 1.0.0.1
        {"1.2.3", std::nullopt},
        {"0x7f.1", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"1.2.3.4.example.com", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {"1..2.3.4", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4\r\n", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"1.2.3.-4", std::nullopt},
        {"1.2.3.0004", std::nullopt},
        {"4294967297.1.1.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(strictIPv4(c.text), c.value) << '"' << c.text << '"';
}

TEST(StrictIPv6, StandardFormsWithoutZone) {
    EXPECT_TRUE(strictIPv6("2001:db8::20"));
    EXPECT_TRUE(strictIPv6("::ffff:192.168.1.5"));
    EXPECT_TRUE(strictIPv6("::"));
    EXPECT_FALSE(strictIPv6("fe80::1%eth0"));
    EXPECT_FALSE(strictIPv6("2001:db8::20 "));
    EXPECT_FALSE(strictIPv6("1.2.3.4"));
    EXPECT_FALSE(strictIPv6("2001:db8:::1"));
    EXPECT_FALSE(strictIPv6(std::string(100, ':')));
    EXPECT_FALSE(strictIPv6(""));
    // A peer's text may name the zone of a link-local address; nothing else is read.
    EXPECT_TRUE(parseHostAddress("fe80::1%eth0"));
    EXPECT_FALSE(parseHostAddress("fe80::1%"));
    EXPECT_FALSE(parseHostAddress("fe80::1%averyveryverylongname"));
    EXPECT_EQ(parseHostAddress("10.0.0.1"), ipv4Mapped(0x0A000001));
    EXPECT_FALSE(parseHostAddress("010.0.0.1"));
}

TEST(ParseIPv4, TheLenientRuleForTheHostsOwnText) {
    EXPECT_EQ(NetworkInfo::parseIPv4("192.168.0.1"), 0xC0A80001u);
    EXPECT_EQ(NetworkInfo::parseIPv4("1.2.3"), std::nullopt);
    EXPECT_EQ(NetworkInfo::parseIPv4("256.1.1.1"), std::nullopt);
    EXPECT_EQ(NetworkInfo::parseIPv4(""), std::nullopt);
    // Empty and non-numeric pieces are skipped: why outside text never goes through it.
    EXPECT_EQ(NetworkInfo::parseIPv4("1.2.3.4.example.com"), 0x01020304u);
    EXPECT_EQ(NetworkInfo::parseIPv4("1..2.3.4"), 0x01020304u);
    EXPECT_EQ(NetworkInfo::parseIPv4("1.2.x.3.4"), 0x01020304u);
}

TEST(AddressRanges, Boundaries) {
    auto v4 = [](const char* t) { return *strictIPv4(t); };
    EXPECT_TRUE(isCarrierGradeIPv4(v4("100.64.0.0")));
    EXPECT_TRUE(isCarrierGradeIPv4(v4("100.127.255.255")));
    EXPECT_FALSE(isCarrierGradeIPv4(v4("100.63.255.255")));
    EXPECT_FALSE(isCarrierGradeIPv4(v4("100.128.0.0")));
    EXPECT_TRUE(isPrivateIPv4(v4("172.16.0.0")));
    EXPECT_TRUE(isPrivateIPv4(v4("172.31.255.255")));
    EXPECT_FALSE(isPrivateIPv4(v4("172.32.0.1")));
    EXPECT_FALSE(isPrivateIPv4(v4("172.15.255.255")));
    EXPECT_TRUE(isPrivateIPv4(v4("10.255.0.1")));
    EXPECT_FALSE(isPrivateIPv4(v4("11.0.0.1")));
    EXPECT_TRUE(isPrivateIPv4(v4("192.168.255.1")));
    EXPECT_FALSE(isPrivateIPv4(v4("192.169.0.1")));
    auto v6 = [](const char* t) { return *strictIPv6(t); };
    EXPECT_TRUE(isGlobalIPv6(v6("2001:db8::1")));
    EXPECT_TRUE(isGlobalIPv6(v6("3fff::1")));
    EXPECT_FALSE(isGlobalIPv6(v6("4000::1")));
    EXPECT_FALSE(isGlobalIPv6(v6("1fff::1")));
    EXPECT_TRUE(isLinkLocalIPv6(v6("febf::1")));
    EXPECT_FALSE(isLinkLocalIPv6(v6("fec0::1")));
    EXPECT_EQ(formatIPv4(0xC0A80114), "192.168.1.20");
    EXPECT_EQ(withZone("fe80::1", "eth0"), "fe80::1%eth0");
    EXPECT_EQ(withZone("fe80::1%wlan0", "eth0"), "fe80::1%wlan0");
}

TEST(IsLocal, Table) {
    const std::set<IPv6Prefix> prefixes{prefix64(*strictIPv6("2001:db8:1:2::20"))};
    const std::pair<const char*, bool> cases[] = {
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"10.1.2.3", true},
        {"192.168.1.5", true},
        {"169.254.3.4", true},
        {"::ffff:192.168.1.5", true},
        {"::ffff:8.8.8.8", false},
        {"::ffff:127.0.0.1", false},
        {"fd12::1", true},
        {"fc00::1", true},
        {"fe80::1", true},
        {"fe80::1%eth0", true},
        {"fec0::1", false},  // never in a global prefix
        {"2001:db8:1:2::99", true},
        {"2001:db8:1:3::99", false},
        {"100.64.0.1", false},
        {"127.0.0.1", false},
        {"::1", false},
        {"8.8.8.8", false},
        {"router.local", false},
        {"010.0.0.1", false},  // octal text is no address
        {"", false},
    };
    for (const auto& [host, local] : cases) EXPECT_EQ(isLocal(host, prefixes), local) << host;
}

}  // namespace
