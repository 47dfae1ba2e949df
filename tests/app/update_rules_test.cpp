// The update checker's rules on their own: build numbers, minimum systems and which pages may open.
#include <gtest/gtest.h>

#include <array>

#include "app/update_checker.hpp"

namespace kestrune {
namespace {

// One optional sign and then nothing but digits. Any other character makes the whole text 0
// instead of keeping the digits before it, so "40x" is 0 and not 40. The largest 64-bit value is
// accepted, and one more gives 0 rather than being clamped.
TEST(UpdateRules, BuildNumbers) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"40", 40},
        {"+40", 40},
        {"-3", -3},
        {"", 0},
        {"+", 0},
        {"4 0", 0},
        {"40x", 0},
        {" 40", 0},
        {"++40", 0},
        {"+-3", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(UpdateChecker::parseBuild(text), expected) << text;
}

// Says yes to each question, so the result can't show what was asked; the recorded numbers and the
// call count do.
struct RecordingSystem final : SystemVersion {
    bool isAtLeast(long major, long minor, long patch) override {
        asked = {major, minor, patch};
        ++calls;
        return true;
    }
    std::array<long, 3> asked{};
    int calls = 0;
};

TEST(UpdateRules, MinimumSystemPieces) {
    struct Case {
        std::optional<std::string> minimum;
        std::optional<std::array<long, 3>> asked;  // nothing: true without asking
    };
    // Empty pieces are dropped, so "15..2" asks for 15.2.0. A piece that isn't a number keeps its
    // place as 0, so "15.x.1" asks for 15.0.1. Missing pieces are 0 and a fourth is ignored. With
    // no pieces left there is no requirement and the system isn't asked.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"..", std::nullopt},
        {"15", std::array<long, 3>{15, 0, 0}},
        {"15.x.1", std::array<long, 3>{15, 0, 1}},
        {"15..2", std::array<long, 3>{15, 2, 0}},
        {"99", std::array<long, 3>{99, 0, 0}},
        {"15.2.3.4", std::array<long, 3>{15, 2, 3}},
    };
    for (const auto& c : cases) {
        RecordingSystem system;
        EXPECT_TRUE(UpdateChecker::meetsMinimumSystem(c.minimum, system)) << c.minimum.value_or("(none)");
        EXPECT_EQ(system.calls, c.asked ? 1 : 0) << c.minimum.value_or("(none)");
        if (c.asked) {
            EXPECT_EQ(system.asked, *c.asked) << *c.minimum;
        }
    }
}

TEST(UpdateRules, OnlyPagesOfTheDownloadSite) {
    const std::string download = "https://kestrune.example/host/linux/";
    struct Case {
        const char* page;
        bool trusted;
    };
    // Scheme, host and port must all match the download address. What stands before an @ is user
    // information, so that page's real host is the one behind it. Some parsers read a backslash as
    // a slash and would see a different host. Ports 0 and 99999 lie outside 1 to 65535.
    const Case cases[] = {
        {"https://kestrune.example/host/linux/1.3", true},
        {"https://kestrune.example:443/releases?v=1.3#top", true},  // the scheme's own port
        {"HTTPS://kestrune.example/x", true},
        {"https://other.example/x", false},
        {"https://Kestrune.example/x", false},  // exact host strings: a doubt falls back to the download page
        {"http://kestrune.example/x", false},
        {"https://kestrune.example:8443/x", false},
        {"https://kestrune.example.evil.example/x", false},
        {"https://kestrune.example@evil.example/x", false},
        {"https://evil.example\\@kestrune.example/x", false},
        {"https://kestrune.example/a b", false},
        {"https://kestrune.example/\n", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"//kestrune.example/x", false},
        {"https:///x", false},
        {"https://kestrune.example:0/x", false},
        {"https://kestrune.example:99999/x", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateChecker::trustedPage(c.page, download).has_value(), c.trusted) << c.page;
    // The colons inside the brackets belong to the address and not to a port. A port other than
    // the scheme's own is fine when both sides name it.
    EXPECT_EQ(UpdateChecker::trustedPage("https://[::1]:8443/x", "https://[::1]:8443/"),
              "https://[::1]:8443/x");
}

TEST(UpdateRules, FeedVersionIsCappedAndPlain) {
    const auto feed =
        UpdateChecker::Feed::decode(R"({"version":")" + std::string(200, '9') + "\\u0007\",\"build\":1}");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->version, std::string(UpdateChecker::kMaxVersionBytes, '9'));
    // A minimum of the wrong type rejects the whole feed, whereas null further down counts as
    // absent.
    EXPECT_FALSE(UpdateChecker::Feed::decode(R"({"version":"1","build":1,"minimumSystem":12})"));
    const auto nulls =
        UpdateChecker::Feed::decode(R"({"version":"1","build":1,"minimumSystem":null,"page":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->minimumSystem);
    EXPECT_FALSE(nulls->page);
}

}  // namespace
}  // namespace kestrune
