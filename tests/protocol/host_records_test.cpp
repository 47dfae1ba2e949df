#include "protocol/host_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "protocol/host_info.hpp"
#include "protocol/host_state.hpp"
#include "protocol/input_events.hpp"
#include "protocol/keyboard_layout_info.hpp"
#include "protocol/pairing_records.hpp"
#include "protocol/stream_request.hpp"

namespace kestrune {
namespace {

TEST(HostRecords, AddressDecoding) {
    struct Case {
        const char* json;
        std::optional<HostAddress> expected;
    };
    const Case cases[] = {
        {R"({"host":"192.168.1.20","port":51870,"kind":"lan"})",
         HostAddress{"192.168.1.20", 51870, HostAddressKind::lan}},
        {R"({"host":"anything at all","port":0,"kind":"manual","extra":[1]})",
         HostAddress{"anything at all", 0, HostAddressKind::manual}},
        {R"({"host":"fd00::1","port":65535,"kind":"internet"})",
         HostAddress{"fd00::1", 65535, HostAddressKind::internet}},
        {R"({"host":"h","port":1,"kind":"LAN"})", std::nullopt},
        {R"({"host":"h","port":1,"kind":"wifi"})", std::nullopt},
        {R"({"host":"h","port":65536,"kind":"lan"})", std::nullopt},
        {R"({"host":"h","port":-1,"kind":"lan"})", std::nullopt},
        {R"({"host":"h","port":"1","kind":"lan"})", std::nullopt},
        {R"({"port":1,"kind":"lan"})", std::nullopt},
        {R"({"host":null,"port":1,"kind":"lan"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto decoded = json::decode<HostAddress>(c.json);
        ASSERT_EQ(decoded.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*decoded, *c.expected);
        }
    }
}

TEST(HostRecords, EncodedText) {
    MacStatus noBattery{std::nullopt, false, 0.25, 0.5, std::nullopt, std::nullopt, Date{10}};
    MacStatus full{0.75, true, 0.125, 0.5, "Terminal", NowPlaying{"Song", "Band", "Music", true}, Date{0.5}};
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {*json::encode(noBattery), R"({"isCharging":false,"cpu":0.25,"memory":0.5,"date":10.0})"},
        {*json::encode(full),
         R"({"battery":0.75,"isCharging":true,"cpu":0.125,"memory":0.5,"frontmostApp":"Terminal",)"
         R"("nowPlaying":{"title":"Song","artist":"Band","app":"Music","isPlaying":true},"date":0.5})"},
        {*json::encode(MacAppIcon{"com.example.app", "v1", {}}),
         R"({"bundleID":"com.example.app","version":"v1","png":""})"},
        {*json::encode(MacApp{"org.gnome.Terminal", "Terminal", true, false, false, 2, "abc"}),
         R"({"bundleID":"org.gnome.Terminal","name":"Terminal","isRunning":true,"isActive":false,"isHidden":false,)"
         R"("windowCount":2,"iconVersion":"abc"})"},
        {*json::encode(HostAddress{"::1", 51870, HostAddressKind::vpn}),
         R"({"host":"::1","port":51870,"kind":"vpn"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(HostRecords, RoundTripsAndEquality) {
    MacStatus status{0.5,
                     true,
                     0.1,
                     0.9,
                     "Files",
                     NowPlaying{"t", "a", "Spotify", false},
                     Date::fromUnixSeconds(1'700'000'000.123456)};
    auto back = json::decode<MacStatus>(*json::encode(status));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->battery, status.battery);
    EXPECT_EQ(back->nowPlaying, status.nowPlaying);
    EXPECT_EQ(back->date, status.date);

    // A NaN never equals itself, so a status holding one always counts as changed.
    MacStatus nan = status;
    nan.cpu = std::nan("");
    EXPECT_FALSE(nan == nan);
    EXPECT_FALSE(json::encode(nan)) << "non-finite numbers are not written";

    MacApp one{"com.a", "A", true, true, false, 1, "v"};
    MacApp two = one;
    two.windowCount = 2;
    EXPECT_NE(one, two);
    EXPECT_EQ(one.id(), two.id());
    std::unordered_set<MacApp> apps{one, two, one};
    EXPECT_EQ(apps.size(), 2u);

    std::unordered_set<HostAddress> addresses{{"10.0.0.1", 1, HostAddressKind::lan},
                                              {"10.0.0.1", 1, HostAddressKind::vpn},
                                              {"10.0.0.1", 2, HostAddressKind::lan},
                                              {"10.0.0.1", 1, HostAddressKind::lan}};
    EXPECT_EQ(addresses.size(), 3u);
}

// The strings are matched exactly in both directions; different capitals or an empty string give
// no value.
TEST(HostRecords, EnumerationRawValues) {
    EXPECT_EQ(rawValue(AppAction::newWindow), "newWindow");
    EXPECT_EQ(enumFromRaw<AppAction>("quit"), AppAction::quit);
    EXPECT_FALSE(enumFromRaw<AppAction>("Quit"));
    EXPECT_EQ(enumFromRaw<HostAddressKind>("internet"), HostAddressKind::internet);
    EXPECT_FALSE(enumFromRaw<HostAddressKind>(""));
    EXPECT_EQ(rawValue(MacModelKind::iMac), "iMac");
    EXPECT_EQ(rawValue(RemoteAccessStatus::needsRouterSetting), "needsRouterSetting");
    EXPECT_EQ(rawValue(MediaKey::keyboardBrightnessDown), "keyboardBrightnessDown");
    EXPECT_EQ(rawValue(ScrollPhase::momentumEnded), "momentumEnded");
    EXPECT_EQ(rawValue(PhysicalLayout::jis), "jis");
}

TEST(HostRecords, OptionalEqualityFollowsPresence) {
    HostState a{0.5, false, false, true, true};
    HostState b = a;
    EXPECT_EQ(a, b);
    // Absent is different from both true and false, here for canUnlock and below for windowMode.
    b.canUnlock.reset();
    EXPECT_NE(a, b);
    // One NaN member is enough to make the request unequal to itself.
    StreamRequest r1{true, 1920, 1080, 60, false, std::nullopt, std::nullopt, std::nan("")};
    EXPECT_NE(r1, r1);
    StreamRequest r2{true, 1920, 1080, 60, false, std::nullopt, std::nullopt, std::nullopt};
    StreamRequest r3 = r2;
    EXPECT_EQ(r2, r3);
    r3.windowMode = false;
    EXPECT_NE(r2, r3);
}

}  // namespace
}  // namespace kestrune
