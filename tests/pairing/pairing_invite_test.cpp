/*
 * Checks the exact text of an invite URL and the choice of hosts offered in it. Host names go
 * through url(), and the result is split again the way a decoder would, so a separator leaking out
 * of a name shows up as an extra item. A second table feeds addresses to inviteHosts() and expects
 * the kept ones in their input order.
 */
#include "pairing/pairing_invite.hpp"

#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// A standard decoder's view of the query: the item names, in order.
std::vector<std::string> itemNames(const std::string& url) {
    std::vector<std::string> names;
    const auto query = url.substr(url.find('?') + 1);
    std::size_t start = 0;
    // <= lets an empty last item count: for "a=1&" start reaches 4, the size, and an empty name is
    // added. After the last item start is size + 1, which ends the loop.
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const auto item = query.substr(start, end - start);
        names.push_back(item.substr(0, item.find('=')));
        start = end + 1;
    }
    return names;
}

struct EncodingCase {
    std::string name;
    std::string encoded;
};

TEST(PairingInviteTest, HostNamesAreEncodedAsQueryValues) {
    const std::vector<EncodingCase> cases = {
        {"Office Mac", "Office%20Mac"},
        {"Ada's Mac", "Ada's%20Mac"},
        {"Ada\u2019s Mac", "Ada%E2%80%99s%20Mac"},
        {"a&c=000000", "a%26c%3D000000"},
        {"1+1#x%y", "1%2B1%23x%25y"},
        {"a,b.c-d_e~f", "a,b.c-d_e~f"},
        {"line\nbreak", "line%0Abreak"},
    };
    for (const auto& c : cases) {
        PairingInvite invite{"ID", c.name, "042917", std::nullopt, {}};
        const auto url = invite.url();
        EXPECT_EQ(url, "quorvale://pair?id=ID&n=" + c.encoded + "&c=042917") << c.name;
        // Left unescaped, "a&c=000000" would read as id, n, c, c, with a second code taken from
        // the name.
        EXPECT_EQ(itemNames(url), (std::vector<std::string>{"id", "n", "c"})) << url;
    }
}

TEST(PairingInviteTest, PortAndHostsAreAddedOnlyWhenKnownInOrder) {
    PairingInvite invite{"ID", "Mac", "000001", 50123, {"192.168.1.20", "100.100.1.2"}};
    EXPECT_EQ(invite.url(), "quorvale://pair?id=ID&n=Mac&c=000001&p=50123&h=192.168.1.20,100.100.1.2");
    invite.hosts.clear();
    EXPECT_EQ(invite.url(), "quorvale://pair?id=ID&n=Mac&c=000001&p=50123");
    invite.port.reset();
    invite.hosts = {"10.0.0.5"};
    EXPECT_EQ(invite.url(), "quorvale://pair?id=ID&n=Mac&c=000001&h=10.0.0.5");
}

struct HostCase {
    std::string address;
    InterfaceKind kind;
    bool kept;
};

TEST(PairingInviteTest, VPNLinksAndCarrierGradeAddressesAreLeftOutAndTailscaleComesLast) {
    const std::vector<HostCase> cases = {
        {"100.63.255.255", InterfaceKind::ethernet, true}, {"100.64.0.0", InterfaceKind::ethernet, false},
        {"100.101.102.103", InterfaceKind::wifi, false},   {"100.127.255.255", InterfaceKind::wifi, false},
        {"100.128.0.0", InterfaceKind::ethernet, true},    {"10.8.0.2", InterfaceKind::tun, false},
        {"10.9.0.2", InterfaceKind::ppp, false},           {"10.10.0.2", InterfaceKind::ipTunnel, false},
        {"192.168.1.20", InterfaceKind::other, true},
    };
    std::vector<LocalInterface> interfaces;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        interfaces.push_back({"if", c.address, "255.255.255.0", c.kind});
        if (c.kept) expected.push_back(c.address);
    }
    EXPECT_EQ(inviteHosts(interfaces, std::nullopt), expected);
    // The Tailscale address lies in that same range, yet it is kept because it comes in as its own
    // argument.
    expected.push_back("100.100.1.2");
    EXPECT_EQ(inviteHosts(interfaces, std::string("100.100.1.2")), expected);
}

}  // namespace
