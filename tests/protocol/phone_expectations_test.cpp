// The test phone's protocol checks: they must flag what a real phone could not live with.
#include "phone_expectations.hpp"

#include <gtest/gtest.h>

#include "protocol/media_packets.hpp"
#include "protocol/wire_message.hpp"

namespace kestrune::testphone {
namespace {

const PhoneMessage kWelcome{"welcome",
                            {{"_0", {{"hostID", "id"}, {"name", "host"}, {"protocolVersion", 2}}}}};
const PhoneMessage kLayout{"keyboardLayout", {{"_0", {{"name", "US"}, {"languageCode", "en"}}}}};
const PhoneMessage kActive{"activeApp", {{"_0", {{"bundleID", "firefox"}, {"name", "Firefox"}}}}};
const PhoneMessage kState{"hostState", {{"_0", {{"volume", 0.5}}}}};
const PhoneMessage kApps{"appList", {{"_0", Json::array()}}};

// Base64 the way the test writes it by hand: one byte repeated.
std::string repeated(std::uint8_t byte, std::size_t n) {
    return phoneBase64(Bytes(n, byte));
}

TEST(PhoneExpectations, Greetings) {
    struct Case {
        const char* name;
        bool quickAction;
        std::vector<const PhoneMessage*> messages;
        bool ok;
        bool complete;
    };
    const PhoneMessage key{"key", {{"_0", {{"code", 1}, {"isDown", true}}}}};
    const Case cases[] = {
        {"primary, with an app in front", false, {&kWelcome, &kLayout, &kActive, &kState}, true, true},
        {"primary, no app in front", false, {&kWelcome, &kLayout, &kState}, true, true},
        {"primary, state before layout", false, {&kWelcome, &kState}, false, false},
        {"primary, layout before welcome", false, {&kLayout}, false, false},
        {"primary, two front apps", false, {&kWelcome, &kLayout, &kActive, &kActive, &kState}, false, false},
        {"quick action gets welcome only", true, {&kWelcome}, true, true},
        {"quick action is not pushed the layout", true, {&kWelcome, &kLayout}, false, true},
        {"quick action is not pushed the front app", true, {&kWelcome, &kActive}, false, true},
        {"quick action gets hostState after a system action", true, {&kWelcome, &kState}, true, true},
        {"quick action gets the app list it asked for", true, {&kWelcome, &kApps}, true, true},
        {"the host never sends a phone case", false, {&kWelcome, &key}, false, false},
    };
    for (const auto& c : cases) {
        GreetingCheck check(c.quickAction);
        bool ok = true;
        for (const auto* m : c.messages) ok = ok && !check.observe(*m);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(check.complete(), c.complete) << c.name;
    }
}

TEST(PhoneExpectations, PairingOrder) {
    // SHA-256("quorvale-commit" || 32 x 04 || 32 x 05), computed apart from both codebases.
    Bytes commitment;
    ASSERT_TRUE(fromHex("2bb08b790b17896991fff4833655749de5f29b0da224e3773fa0de097fef0714", commitment));
    auto revealOf = [](std::uint8_t key, std::uint8_t nonce) {
        return PhoneMessage{"pairingReveal",
                            {{"_0", {{"hostPublicKey", repeated(key, 32)}, {"nonce", repeated(nonce, 32)}}}}};
    };
    auto grantOf = [](std::uint8_t key) {
        return PhoneMessage{"pairingGrant",
                            {{"_0",
                              {{"hostID", "id"},
                               {"hostName", "host"},
                               {"hostPublicKey", repeated(key, 32)},
                               {"sealedSecret", repeated(6, 60)}}}}};
    };
    const PhoneMessage reveal = revealOf(4, 5);
    const PhoneMessage grant = grantOf(4);
    const PhoneMessage badReveal = revealOf(4, 6);
    const PhoneMessage otherKeyGrant = grantOf(9);
    const PhoneMessage nonce{"pairingNonce", {{"_0", repeated(3, 32)}}};
    const struct {
        const char* name;
        const PhoneMessage* reveal;
        const PhoneMessage* grant;  // nullptr: the reveal is refused
        bool granted;
    } cases[] = {
        {"good exchange", &reveal, &grant, true},
        {"reveal that does not open the commitment", &badReveal, nullptr, false},
        {"grant with another host key than the reveal", &reveal, &otherKeyGrant, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairingCheck check;
        EXPECT_FALSE(check.sent(pairingHello("phone", Bytes(32, 1))));
        EXPECT_FALSE(check.observe(PhoneMessage{"pairingCommit", {{"_0", phoneBase64(commitment)}}}));
        EXPECT_FALSE(check.sent(nonce));
        EXPECT_EQ(check.observe(*c.reveal).has_value(), c.grant == nullptr);
        if (c.grant) {
            EXPECT_EQ(check.observe(*c.grant).has_value(), !c.granted);
        }
        EXPECT_EQ(check.granted(), c.granted);
    }

    PairingCheck shortKey;
    EXPECT_TRUE(shortKey.sent(pairingHello("phone", Bytes(16, 1))));
    PairingCheck early;
    EXPECT_FALSE(early.sent(pairingHello("phone", Bytes(32, 1))));
    EXPECT_TRUE(early.sent(nonce)) << "nonce before the commitment";
    PairingCheck revealFirst;
    EXPECT_FALSE(revealFirst.sent(pairingHello("phone", Bytes(32, 1))));
    EXPECT_TRUE(revealFirst.observe(reveal));
}

TEST(PhoneExpectations, MediaOrder) {
    const Bytes format = *VideoFormatPacket{640, 480, {{0x67}, {0x68}}}.encoded();
    const Bytes key = VideoFramePacket{true, {0, 0, 0, 1, 0x65}}.encoded();
    const Bytes audioFormat = *AudioFormatPacket{48'000, 2, {}}.encoded();
    // observe takes the raw number from the wire, not the enum, so that a kind such as 9 can be
    // passed too.
    const auto k = [](WireKind w) { return rawValue(w); };

    MediaCheck good;
    // A new check starts out needing a keyframe; the frame marked as key below, sent after its
    // format, clears that.
    EXPECT_TRUE(good.needsKeyframe());
    EXPECT_FALSE(good.observe(k(WireKind::videoFormat), format));
    EXPECT_FALSE(good.observe(k(WireKind::videoFrame), key));
    EXPECT_FALSE(good.observe(k(WireKind::audioFormat), audioFormat));
    EXPECT_FALSE(good.observe(k(WireKind::audioPacket), Bytes(100)));
    EXPECT_FALSE(good.observe(9, Bytes(3))) << "unknown kinds are dropped, not errors";
    EXPECT_FALSE(good.needsKeyframe());

    // One check sees four faults in a row, so an objection must not stop it from judging what
    // follows: a frame before its format, audio before its format, a format one byte short, and an
    // empty frame.
    MediaCheck bad;
    EXPECT_TRUE(bad.observe(k(WireKind::videoFrame), key));
    EXPECT_TRUE(bad.observe(k(WireKind::audioPacket), Bytes(100)));
    EXPECT_TRUE(bad.observe(k(WireKind::videoFormat), Bytes(format.begin(), format.end() - 1)));
    EXPECT_TRUE(bad.observe(k(WireKind::videoFrame), Bytes{}));
}

}  // namespace
}  // namespace kestrune::testphone
