/*
 * Checks the pure planning step of capture: how a request is capped, fitted to the source's pixel
 * size, turned into a capture configuration, and matched to a window or display. Nothing here
 * opens a stream. The tests feed plain values in and compare whole results, mostly as tables in
 * which a row stands for one rule or boundary. Capping, fitting and interval clamping are separate
 * functions, so a caller has to chain them.
 */
#include "streaming/streamer/capture_plan.hpp"

#include <gtest/gtest.h>

#include "streaming/streamer/stream_requests.hpp"

namespace kestrune {
namespace {

using testing::streamRequest;

// One factor, never above 1, scales both sides; each side is then truncated and lowered to an even
// number. For 3024 x 1964 within 2560 x 1600 the height decides: 1600 / 1964 is about 0.8147, the
// width becomes 2463.5, then 2463, then 2462.
TEST(FitOutputSize, FitsWithinTheClampedLimitsKeepingEvenSides) {
    struct Case {
        double pw, ph;
        StreamRequest limits;
        OutputSize expected;
    };
    const Case cases[] = {
        {2880, 1800, streamRequest(2560, 1600), {2560, 1600}},
        {2880, 1800, effectiveRequest(streamRequest(3000, 2000, 60, true)), {1600, 1000}},
        {1440, 900, streamRequest(2560, 1600), {1440, 900}},  // never enlarged
        {3024, 1964, streamRequest(2560, 1600), {2462, 1600}},
        {5120, 2880, streamRequest(1600, 1000), {1600, 900}},
        {1602, 1202, streamRequest(100, 100), {266, 200}},      // limits raised to 320 x 200
        {2001, 1001, streamRequest(4000, 4000), {2000, 1000}},  // limits lowered to 2560 x 1600
        // 1062 x (1000 / 1062) is 999.99999999999989 in double: truncated to 999, then even.
        {1000, 1062, streamRequest(2560, 1000), {940, 998}},
        {1, 1, streamRequest(2560, 1600), {2, 2}},  // sides below 3 become 2
        {0, 0, streamRequest(2560, 1600), {2, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fitOutputSize(c.pw, c.ph, c.limits), c.expected) << c.pw << "x" << c.ph;
    }
}

// The fourth argument marks the request as remote. Such a request comes down to 1600 x 1000 at 30
// frames per second.
TEST(EffectiveRequest, CapsOnlyRemoteRequests) {
    const auto remote = effectiveRequest(streamRequest(3000, 2000, 60, true));
    EXPECT_EQ(remote.maxPixelWidth, 1600);
    EXPECT_EQ(remote.maxPixelHeight, 1000);
    EXPECT_EQ(remote.framesPerSecond, 30);
    // A local request passes through unchanged, even at 240 frames per second, because limiting
    // the capture interval is left to makeCaptureConfig.
    const auto local = effectiveRequest(streamRequest(3000, 2000, 240));
    EXPECT_EQ(local, streamRequest(3000, 2000, 240));
}

TEST(CaptureConfig, ClampsOnlyTheCaptureIntervalAndAddsAudioWhenAsked) {
    struct Case {
        std::int64_t fps;
        std::int64_t timescale;
    };
    // The timescale is the frame rate held between 15 and 120, so 240 gives 120, while 5 and even
    // -7 give 15.
    for (const auto& c : {Case{240, 120}, Case{5, 15}, Case{30, 30}, Case{-7, 15}}) {
        const auto config = makeCaptureConfig({1280, 720}, streamRequest(2560, 1600, c.fps));
        EXPECT_EQ(config.minimumFrameIntervalTimescale, c.timescale) << c.fps;
    }
    auto withAudio = streamRequest(2560, 1600);
    withAudio.includesAudio = true;
    const auto config = makeCaptureConfig({1600, 1000}, withAudio);
    EXPECT_EQ(config.width, 1600);
    EXPECT_EQ(config.height, 1000);
    EXPECT_EQ(config.pixelFormat, kPixelFormat420v);
    EXPECT_TRUE(config.showsCursor);
    EXPECT_TRUE(config.scalesToFit);
    EXPECT_EQ(config.queueDepth, 5);
    EXPECT_TRUE(config.capturesAudio);
    EXPECT_EQ(config.sampleRate, 48'000);
    EXPECT_EQ(config.channelCount, 2);
    EXPECT_TRUE(config.excludesCurrentProcessAudio);
    // Without includesAudio the same call leaves audio capture off.
    EXPECT_FALSE(makeCaptureConfig({1600, 1000}, streamRequest(2560, 1600)).capturesAudio);
}

// A window is taken only in window mode and only if the content lists its id. Otherwise the
// display under the pointer is tried, then the main display, then the first one listed.
TEST(ChooseTarget, PrefersTheListedWindowThenPointerMainAndFirstDisplay) {
    ShareableContent content;
    // Display 20 has twice as many pixels as points, which shows that a display's pixel size comes
    // from its own entry and not from its bounds.
    content.displays = {{10, {0, 0, 1920, 1080}, 1920, 1080}, {20, {1920, 0, 1280, 1024}, 2560, 2048}};
    content.windows = {{77, {100, 50, 800, 600}}};
    const WindowRecord listed{77, 4242, {100, 50, 800, 600}};
    const WindowRecord unlisted{78, 4242, {100, 50, 800, 600}};
    // Only the window case uses this factor: 800 x 600 becomes 1600 x 1200, while display 10 stays
    // at 1920 x 1080.
    const auto scale = [](double, double) { return 2.0; };
    struct Case {
        const char* name;
        bool windowMode;
        std::optional<WindowRecord> front;
        std::optional<std::uint32_t> pointer, main;
        ContentFilter filter;
        std::optional<std::uint32_t> windowID;
        Rect bounds;
        double pw, ph;
    };
    const Case cases[] = {
        {"window",
         true,
         listed,
         20,
         10,
         ContentFilter::desktopIndependentWindow(77),
         77,
         {100, 50, 800, 600},
         1600,
         1200},
        {"window not listed",
         true,
         unlisted,
         20,
         10,
         ContentFilter::display(20),
         std::nullopt,
         {1920, 0, 1280, 1024},
         2560,
         2048},
        {"no window",
         true,
         std::nullopt,
         20,
         10,
         ContentFilter::display(20),
         std::nullopt,
         {1920, 0, 1280, 1024},
         2560,
         2048},
        {"display mode",
         false,
         listed,
         20,
         10,
         ContentFilter::display(20),
         std::nullopt,
         {1920, 0, 1280, 1024},
         2560,
         2048},
        {"main display",
         false,
         std::nullopt,
         std::nullopt,
         10,
         ContentFilter::display(10),
         std::nullopt,
         {0, 0, 1920, 1080},
         1920,
         1080},
        {"pointer on unknown display",
         false,
         std::nullopt,
         99,
         10,
         ContentFilter::display(10),
         std::nullopt,
         {0, 0, 1920, 1080},
         1920,
         1080},
        {"first display",
         false,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         ContentFilter::display(10),
         std::nullopt,
         {0, 0, 1920, 1080},
         1920,
         1080},
    };
    for (const auto& c : cases) {
        const auto t = chooseTarget({content, c.windowMode, c.front, c.pointer, c.main, scale});
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->filter, c.filter) << c.name;
        EXPECT_EQ(t->windowID, c.windowID) << c.name;
        EXPECT_EQ(t->bounds, c.bounds) << c.name;
        EXPECT_EQ(t->pixelWidth, c.pw) << c.name;
        EXPECT_EQ(t->pixelHeight, c.ph) << c.name;
    }
    // With no windows and no displays listed, every fallback runs out, even though a front window,
    // a pointer display and a main display are all given.
    const ShareableContent empty;
    const auto none = chooseTarget({empty, true, listed, 20, 10, scale});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), CaptureTargetError::noDisplay);
}

}  // namespace
}  // namespace kestrune
