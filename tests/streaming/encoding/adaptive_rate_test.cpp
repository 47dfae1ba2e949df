/*
 * Checks the bit rate control with hand-written counters and times, so no test waits for a clock.
 * make() derives the starting rate, ceiling and floor from the kind of link, the pixel count and
 * the frame rate; evaluate() then lowers, raises or keeps the rate once a window is over.
 * Everything carried between calls sits in public fields, which the tests fill before evaluating
 * and read back afterwards.
 */
#include "streaming/encoding/adaptive_rate.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kestrune {
namespace {

struct CreationCase {
    const char* name;
    bool isRemote;
    std::int64_t width, height, fps;
    std::int64_t bitRate, ceiling, floor;
};

TEST(AdaptiveRateTest, CreationFollowsTheEstimate) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The expected values follow pixels * fps * 0.09: 1920 * 1200 * 60 gives 12,441,600. That
    // estimate is held between 4M and 20M for local links and between 2M and 6M for remote ones,
    // and becomes the ceiling. A local link starts at its ceiling, a remote one at no more than
    // 2.5M. Zero or negative input ends at the lower bound, a huge one at the upper.
    const CreationCase cases[] = {
        {"local 1920x1200@60", false, 1920, 1200, 60, 12'441'600, 12'441'600, 1'500'000},
        {"local 1280x800@30 lifts to 4M", false, 1280, 800, 30, 4'000'000, 4'000'000, 1'500'000},
        {"local 2560x1600@120 caps at 20M", false, 2560, 1600, 120, 20'000'000, 20'000'000, 1'500'000},
        {"remote 1600x1000@30", true, 1600, 1000, 30, 2'500'000, 4'320'000, 400'000},
        {"remote 960x600@30", true, 960, 600, 30, 2'000'000, 2'000'000, 400'000},
        {"remote estimate truncating to 2,000,000", true, 22'222'223, 1, 1, 2'000'000, 2'000'000, 400'000},
        {"remote estimate just above 2,000,000", true, 22'222'234, 1, 1, 2'000'001, 2'000'001, 400'000},
        {"remote 1920x1080@60 caps at 6M", true, 1920, 1080, 60, 2'500'000, 6'000'000, 400'000},
        {"local fps beyond int64 estimate", false, 2560, 1600, kMax, 20'000'000, 20'000'000, 1'500'000},
        {"remote fps beyond int64 estimate", true, 1600, 1000, kMax, 2'500'000, 6'000'000, 400'000},
        {"local negative fps", false, 1920, 1080, -60, 4'000'000, 4'000'000, 1'500'000},
        {"remote zero pixels", true, 0, 0, 30, 2'000'000, 2'000'000, 400'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AdaptiveRate rate = AdaptiveRate::make(c.isRemote, c.width * c.height, c.fps, 7.5);
        EXPECT_EQ(rate.bitRate, c.bitRate);
        EXPECT_EQ(rate.ceiling, c.ceiling);
        EXPECT_EQ(rate.floor, c.floor);
        EXPECT_EQ(rate.sent + rate.skipped + rate.slowSends, 0);
        EXPECT_EQ(rate.windowStart, 7.5);
    }
}

TEST(AdaptiveRateTest, InitialStateBeforeAnyCapture) {
    const AdaptiveRate rate = AdaptiveRate::initial(3.0);
    EXPECT_EQ(rate.bitRate, 4'000'000);
    EXPECT_EQ(rate.floor, 1'500'000);
    EXPECT_EQ(rate.ceiling, 4'000'000);
    EXPECT_EQ(rate.windowStart, 3.0);
}

struct EvaluateCase {
    const char* name;
    std::int64_t bitRate, floor, ceiling;
    std::int64_t sent, skipped, slowSends;
    double elapsed;
    // Holds the new rate only if it changed; nullopt covers both a window still running and a
    // decision to stay.
    std::optional<std::int64_t> result;
    bool resets;
};

TEST(AdaptiveRateTest, EvaluateDecidesOncePerWindow) {
    // Skips count against all frames, 5 / (10 + 5) = 0.333, slow sends against the sent ones, 3 /
    // 8 = 0.375. Lowering needs a ratio strictly above 0.3 or 0.25 and multiplies by 0.7; raising
    // needs at least 4 clean sends and multiplies by 1.15. As 1.15 is not exact in binary,
    // 1,500,000 becomes 1,724,999.
    const EvaluateCase cases[] = {
        {"half a second: nothing", 4'000'000, 1'500'000, 8'000'000, 10, 5, 0, 0.5, std::nullopt, false},
        {"skip ratio 0.333 lowers", 4'000'000, 1'500'000, 8'000'000, 10, 5, 0, 1.0, 2'800'000, true},
        {"skip ratio 0.286 holds", 4'000'000, 1'500'000, 8'000'000, 10, 4, 0, 1.0, std::nullopt, true},
        {"skip ratio exactly 0.3 holds", 4'000'000, 1'500'000, 8'000'000, 7, 3, 0, 1.0, std::nullopt, true},
        {"slow ratio exactly 0.25 holds", 4'000'000, 1'500'000, 8'000'000, 8, 0, 2, 1.0, std::nullopt, true},
        {"slow ratio 0.375 lowers", 4'000'000, 1'500'000, 8'000'000, 8, 0, 3, 1.0, 2'800'000, true},
        {"4 clean sends raise", 4'000'000, 1'500'000, 8'000'000, 4, 0, 0, 1.0, 4'600'000, true},
        {"raise stops at the ceiling", 4'000'000, 1'500'000, 4'200'000, 4, 0, 0, 1.0, 4'200'000, true},
        {"3 clean sends hold", 4'000'000, 1'500'000, 8'000'000, 3, 0, 0, 1.0, std::nullopt, true},
        {"raising truncates", 1'500'000, 1'500'000, 8'000'000, 30, 0, 0, 2.0, 1'724'999, true},
        {"lowering at the floor", 1'500'000, 1'500'000, 8'000'000, 10, 10, 0, 1.0, std::nullopt, true},
        {"lowering stops at the floor", 2'000'000, 1'500'000, 8'000'000, 10, 10, 0, 1.0, 1'500'000, true},
        {"raising at the ceiling", 4'000'000, 1'500'000, 4'000'000, 30, 0, 0, 1.0, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdaptiveRate rate;
        rate.bitRate = c.bitRate;
        rate.floor = c.floor;
        rate.ceiling = c.ceiling;
        rate.sent = c.sent;
        rate.skipped = c.skipped;
        rate.slowSends = c.slowSends;
        rate.windowStart = 10.0;
        EXPECT_EQ(rate.evaluate(10.0 + c.elapsed), c.result);
        EXPECT_EQ(rate.bitRate, c.result.value_or(c.bitRate));
        // A finished window starts afresh even when the rate stays the same. An early call must
        // leave the counts alone, so that they go on adding up until the window is over.
        if (c.resets) {
            EXPECT_EQ(rate.sent + rate.skipped + rate.slowSends, 0);
            EXPECT_EQ(rate.windowStart, 10.0 + c.elapsed);
        } else {
            EXPECT_EQ(rate.sent, c.sent);
            EXPECT_EQ(rate.skipped, c.skipped);
            EXPECT_EQ(rate.windowStart, 10.0);
        }
    }
}

TEST(AdaptiveRateTest, RepeatedLoweringWalksDownToTheFloor) {
    AdaptiveRate rate = AdaptiveRate::make(false, 1920 * 1080, 60, 0.0);
    ASSERT_EQ(rate.bitRate, 11'197'440);
    std::vector<std::int64_t> steps;
    for (int second = 1; second <= 8; ++second) {
        // evaluate() clears the counters, so each round has to fill them again. 10 skipped of 20
        // is 0.5, well over the limit for lowering.
        rate.sent = 10;
        rate.skipped = 10;
        // Eight rounds give only six steps: the sixth would be about 1,317,366 and is held at the
        // floor of 1,500,000, after which evaluate() has nothing to change and returns nullopt.
        if (auto next = rate.evaluate(second)) steps.push_back(*next);
    }
    // 0.7 is not exact in binary: 11,197,440 x 0.7 truncates to 7,838,207.
    EXPECT_EQ(steps,
              (std::vector<std::int64_t>{7'838'207, 5'486'744, 3'840'720, 2'688'504, 1'881'952, 1'500'000}));
}

}  // namespace
}  // namespace kestrune
