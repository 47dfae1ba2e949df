// The X11 capture back end against a private Xvfb (and openbox, and PulseAudio where needed).
#include "platform/linux/xcapture/xcb_screen_capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "capture_fixtures.hpp"
#include "support/pulse_server.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::Painter;
using testing::PulseServer;
using testing::SampleCollector;
using testing::Waiter;
using testing::XvfbDisplay;
using testing::XvfbOptions;

// Of the interval only the timescale is set, so fps 30 asks for 1/30 s between frames; other
// fields keep their defaults.
StreamConfiguration config(std::int64_t w, std::int64_t h, std::int64_t fps) {
    StreamConfiguration c;
    c.width = w;
    c.height = h;
    c.minimumFrameIntervalTimescale = fps;
    return c;
}

// Makes, wires and starts a stream; stops it when it goes away.
struct RunningStream {
    // A failure does not throw: its text goes into error, and an empty error means that the stream
    // runs, so tests check it first. The outputs are added before startCapture so that the first
    // samples have a receiver.
    RunningStream(ScreenCapture& capture, const ContentFilter& filter, const StreamConfiguration& c,
                  std::shared_ptr<SampleCollector> into)
        : collector(std::move(into)) {
        auto made = capture.makeStream(filter, c, collector);
        if (!made) {
            error = made.error().localizedDescription;
            return;
        }
        stream = *made;
        stream->addScreenOutput(collector->screenHandler(), queue);
        if (c.capturesAudio) stream->addAudioOutput(collector->audioHandler(), audioQueue);
        Waiter started;
        stream->startCapture(started.completion());
        if (!started.wait())
            error = "start timed out";
        else if (started.error())
            error = started.error()->localizedDescription;
    }
    // Waits up to 10 s for the stop to complete before the members go. stream is null when
    // makeStream failed or a test has reset it, and there is nothing to stop.
    ~RunningStream() {
        if (!stream) return;
        Waiter stopped;
        stream->stopCapture(stopped.completion());
        stopped.wait();
    }
    // The collector's handlers hold a bare pointer to it, so it is declared first and goes last.
    // stream is declared after the queues, so this object releases it while the queues it delivers
    // on still exist.
    std::shared_ptr<SampleCollector> collector;
    SerialQueue queue{"test.capture"};
    SerialQueue audioQueue{"test.audio"};
    std::shared_ptr<CaptureStream> stream;
    std::string error;
};

TEST(XCapture, DeliversFramesAtTheConfiguredRateWhileContentMovesAndNoneWhileStill) {
    XvfbDisplay x({640, 480, false});
    KESTRUNE_REQUIRE_DISPLAY(x);
    Painter painter(x, 0, 0, 640, 480, "0000ff", 60);
    ASSERT_NE(painter.window(), 0u);
    for (const auto pacing : {XGrabPacing::onTick, XGrabPacing::onDamage}) {
        auto options = XcbCaptureOptions::forDisplay(x.display());
        options.pacing = pacing;
        XcbScreenCapture paced(options);
        const auto display = paced.mainDisplayID();
        ASSERT_TRUE(display);
        const char* name = pacing == XGrabPacing::onTick ? "on a tick" : "on damage";
        // The painter moves its bar 60 times a second, faster than both rates, so the configured
        // rate is what limits the count of frames.
        for (const std::int64_t fps : {15, 30}) {
            auto collector = std::make_shared<SampleCollector>();
            RunningStream s(paced, ContentFilter::display(*display), config(640, 480, fps), collector);
            ASSERT_EQ(s.error, "");
            ASSERT_TRUE(collector->waitForFrame(5s));
            // Over 2 s this allows 15 to 32 frames at 15 fps and 30 to 62 at 30 fps: half the rate
            // is enough under load, and 2 extra cover the edges of the interval.
            const int frames = collector->framesDuring(2000ms);
            // Paced at the interval: never more than the rate allows, and not far below it.
            EXPECT_LE(frames, fps * 2 + 2) << fps << " " << name;
            EXPECT_GE(frames, fps) << fps << " " << name;
            const auto latest = collector->latest();
            const auto chroma = testing::meanChroma(*latest);
            EXPECT_GT(chroma.cb, 180) << "the blue painter";
            // The grab time is taken before the grab, after the change it shows was reported.
            const FrameTimes& t = latest->times;
            // A damage time of 0 would pass the comparison with the grab time below, so it is
            // ruled out first.
            EXPECT_GT(t.damageUs, 0) << name;
            EXPECT_LE(t.damageUs, latest->grabTimeUs) << name;
            EXPECT_LE(latest->grabTimeUs, t.grabbedUs) << name;
            EXPECT_LE(t.grabbedUs, t.convertedUs) << name;
        }
    }
    XcbScreenCapture capture(XcbCaptureOptions::forDisplay(x.display()));
    const auto display = capture.mainDisplayID();
    ASSERT_TRUE(display);
    auto collector = std::make_shared<SampleCollector>();
    RunningStream s(capture, ContentFilter::display(*display), config(320, 240, 30), collector);
    ASSERT_EQ(s.error, "");
    ASSERT_TRUE(collector->waitForFrame(5s));
    EXPECT_EQ(collector->latest()->width, 320);
    painter.holdStill();
    // The last moves may still be on their way: idle means a quiet second once they have passed.
    EXPECT_TRUE(testing::eventually([&] { return collector->framesDuring(500ms) == 0; }, 20s));
    EXPECT_EQ(collector->framesDuring(1000ms), 0) << "a still screen is idle";
    // A pointer move over the still picture delivers it again, with the cursor drawn in.
    const auto before = collector->frames();
    ASSERT_EQ(testing::runCommand({"xdotool", "mousemove", "100", "100"}, x.spawnOptions()).status, 0);
    ASSERT_TRUE(testing::eventually([&] { return collector->frames() > before; }, 10s));
    auto cursorPixels = [](const Nv12Frame& frame) {
        // The background is sampled at (300, 200), far from the pointer. A luma difference of more
        // than 30 marks a cursor pixel, so small rounding differences from the scaling do not
        // count.
        const std::uint8_t background = frame.y[std::size_t(200) * frame.strideY + 300];
        int differing = 0;
        for (int row = 40; row < 60; ++row)  // the pointer at (100, 100) is at (50, 50) in 320 x 240
            for (int col = 40; col < 60; ++col)
                if (std::abs(int(frame.y[std::size_t(row) * frame.strideY + col]) - background) > 30)
                    ++differing;
        return differing;
    };
    EXPECT_TRUE(testing::eventually([&] { return cursorPixels(*collector->latest()) > 5; }, 10s))
        << "the cursor is in the picture";
    EXPECT_EQ(collector->framesDuring(500ms), 0) << "a pointer at rest is idle again";

    painter.move();
    EXPECT_GT(collector->framesDuring(1000ms), 10);
    EXPECT_TRUE(collector->stops().empty());
    EXPECT_GE(testing::ownShmSegments(), 1) << "grabs go through shared memory";
    // The destructor of s then finds a null stream and stops nothing. The wait of up to 2 s gives
    // the X server time to detach from the segment.
    s.stream.reset();  // stopped and gone: its segment with it
    EXPECT_EQ(testing::ownShmSegments(2s), 0);
}

TEST(XCapture, WindowCaptureSeesACoveredWindowAndAClosedOneIsNoStop) {
    XvfbDisplay x({800, 600, true});
    KESTRUNE_REQUIRE_DISPLAY(x);
    Painter red(x, 100, 100, 320, 240, "ff0000", 30);
    ASSERT_NE(red.window(), 0u);
    Painter green(x, 0, 0, 800, 600, "00ff00", 1);  // on top, covering the red one
    ASSERT_NE(green.window(), 0u);
    XcbScreenCapture capture(XcbCaptureOptions::forDisplay(x.display()));

    auto screen = std::make_shared<SampleCollector>();
    {
        RunningStream s(capture, ContentFilter::display(*capture.mainDisplayID()), config(800, 600, 30),
                        screen);
        ASSERT_EQ(s.error, "");
        ASSERT_TRUE(screen->waitForFrame(5s));
        EXPECT_TRUE(testing::eventually([&] { return testing::meanChroma(*screen->latest()).cr < 100; }, 10s))
            << "the screen shows the green window";
    }

    auto window = std::make_shared<SampleCollector>();
    // The output is twice as wide as the client, so a picture that keeps its shape leaves padding
    // at the left and right.
    RunningStream s(capture, ContentFilter::desktopIndependentWindow(red.window()), config(640, 240, 30),
                    window);
    ASSERT_EQ(s.error, "");
    ASSERT_TRUE(window->waitForFrame(5s));
    EXPECT_GT(window->framesDuring(1000ms), 10) << "the covered window still paints";
    // Under load the manager may still be settling its frame when the capture starts: the picture
    // follows it, named again at every change of size.
    std::shared_ptr<const Nv12Frame> frame;
    EXPECT_TRUE(testing::eventually(
        [&] {
            frame = window->latest();
            // Chroma is stored as Cb, Cr pairs, one for each 2 x 2 pixels. Row 60 covers picture
            // rows 120 and 121, the middle, and byte 200 + 1 is the Cr of columns 200 and 201.
            return frame->uv[std::size_t(60) * frame->strideUV + 200 + 1] > 200;
        },
        10s));
    EXPECT_EQ(frame->width, 640);
    const auto chroma = testing::meanChroma(*frame);
    // The framed 320 x 240 in 640 x 240: under half of it red, the rest decorations and black padding.
    EXPECT_GT(chroma.cr, 150);
    // In video range red has a Cr of 240 and neutral colours 128, so half of each gives 184. A
    // picture stretched over all 640 columns would come out above 215.
    EXPECT_LT(chroma.cr, 215);
    // Without decorations the window would fill columns 160 to 479, with them slightly fewer: 20
    // lies outside, 200 inside.
    EXPECT_EQ(frame->uv[std::size_t(60) * frame->strideUV + 20 + 1], 128) << "padding is black";
    EXPECT_GT(frame->uv[std::size_t(60) * frame->strideUV + 200 + 1], 200) << "x 200 is in the window";

    // Narrower: the pixmap is named again and the picture keeps its shape, centred.
    ASSERT_EQ(testing::runCommand({"xdotool", "windowsize", std::to_string(red.window()), "160", "240"},
                                  x.spawnOptions())
                  .status,
              0);
    // At 160 x 240 the client takes about columns 240 to 399, so 200 falls into the padding while
    // 300 stays inside.
    std::shared_ptr<const Nv12Frame> narrow;
    EXPECT_TRUE(testing::eventually(
        [&] {
            narrow = window->latest();
            return narrow->uv[std::size_t(60) * narrow->strideUV + 200 + 1] == 128;
        },
        10s));
    EXPECT_EQ(narrow->uv[std::size_t(60) * narrow->strideUV + 200 + 1], 128) << "x 200 is padding now";
    EXPECT_GT(narrow->uv[std::size_t(60) * narrow->strideUV + 300 + 1], 200) << "x 300 is in the window";
    EXPECT_GT(window->framesDuring(500ms), 5);

    red.close();
    EXPECT_TRUE(testing::eventually([&] { return window->framesDuring(500ms) == 0; }, 10s));
    EXPECT_EQ(window->framesDuring(700ms), 0);
    EXPECT_TRUE(window->stops().empty()) << "a closed window is not a stopped capture";
}

// The manager's frame around a client: its rectangle on the root and where the client sits in it.
struct FrameOf {
    Rect frame;
    int clientLeft = 0;
    int clientTop = 0;
};
// Climbs from the client through its parents until the next one up is the root; the window reached
// is the frame. A client not yet reparented counts as its own frame, so callers poll. Gives
// nullopt when a query fails or 16 steps do not reach the root.
std::optional<FrameOf> readFrame(const XvfbDisplay& x, xcb_window_t client) {
    xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
    std::optional<FrameOf> out;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_window_t frame = client;
    for (int depth = 0; depth < 16 && !xcb_connection_has_error(c); ++depth) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, frame), nullptr);
        if (!tree) break;
        const xcb_window_t parent = tree->parent;
        free(tree);
        if (parent == root) {
            // The position marks the outer corner, while width and height leave the border out,
            // and the client's offset is measured from inside it. A border of 1 turns 320 x 260
            // into 322 x 262 and an offset of 20 into 21.
            auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr);
            auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, client, frame, 0, 0),
                                                      nullptr);
            if (g && t) {
                out = FrameOf{{double(g->x), double(g->y), g->width + 2.0 * g->border_width,
                               g->height + 2.0 * g->border_width},
                              t->dst_x + g->border_width,
                              t->dst_y + g->border_width};
            }
            free(g);
            free(t);
            break;
        }
        frame = parent;
    }
    // The loop is left by break and not by return, so the connection is closed on each path.
    xcb_disconnect(c);
    return out;
}

TEST(XCapture, WindowCaptureShowsTheManagersFrameAsTheBoundsDescribeIt) {
    XvfbDisplay x({800, 600, true});
    KESTRUNE_REQUIRE_DISPLAY(x);
    Painter red(x, 100, 100, 320, 240, "ff0000", 1);
    ASSERT_NE(red.window(), 0u);
    red.holdStill();
    std::optional<FrameOf> framed;
    ASSERT_TRUE(testing::eventually(
        [&] {
            // More than 5 rows above the client tell a title bar from a thin border or a client
            // not framed yet.
            framed = readFrame(x, red.window());
            return framed && framed->clientTop > 5;
        },
        10s))
        << "openbox never framed the window with a title bar";

    // Captured at the frame's own size, a pixel of the picture is a pixel of the frame.
    const auto width = static_cast<std::int64_t>(framed->frame.width);
    const auto height = static_cast<std::int64_t>(framed->frame.height);
    XcbScreenCapture capture(XcbCaptureOptions::forDisplay(x.display()));
    auto window = std::make_shared<SampleCollector>();
    RunningStream s(capture, ContentFilter::desktopIndependentWindow(red.window()), config(width, height, 30),
                    window);
    ASSERT_EQ(s.error, "");
    ASSERT_TRUE(window->waitForFrame(5s));
    auto frame = window->latest();
    ASSERT_EQ(frame->width, width);
    // Holds frame by reference and so reads the picture assigned last. Chroma is shared by 2 x 2
    // pixels: columns 250 and 251 both read byte 251, hence the tolerance of 2 below.
    auto red_at = [&](int col, int row) {
        return frame->uv[std::size_t(row / 2) * frame->strideUV + std::size_t(col / 2) * 2 + 1] > 200;
    };
    // The client's top-left corner lands where it sits in the frame, below the title bar. Under load
    // the first pictures may show the frame before the manager has put the client in its place.
    const int column = framed->clientLeft + 250;  // clear of the painter's bar
    int firstRedRow = -1;
    // The result is not checked here, because EXPECT_NEAR below fails with both numbers shown. A
    // scan that finds no red leaves -1.
    testing::eventually(
        [&] {
            frame = window->latest();
            firstRedRow = -1;
            for (int row = 0; row < height && firstRedRow < 0; ++row)
                if (red_at(column, row)) firstRedRow = row;
            return std::abs(firstRedRow - static_cast<int>(framed->clientTop)) <= 2;
        },
        10s);
    EXPECT_NEAR(firstRedRow, framed->clientTop, 2) << "the title bar is in the picture";
    const int row = framed->clientTop + 120;
    int firstRedColumn = -1;
    for (int col = 0; col < width && firstRedColumn < 0; ++col)
        if (red_at(col, row)) firstRedColumn = col;
    EXPECT_NEAR(firstRedColumn, framed->clientLeft, 2);
    EXPECT_FALSE(red_at(width / 2, framed->clientTop / 2)) << "the title bar is not the client";
}

TEST(XCapture, ListsRandrMonitorsAndFindsTheOneUnderThePointer) {
    XvfbDisplay x({1280, 480, false});
    KESTRUNE_REQUIRE_DISPLAY(x);
    const auto env = x.spawnOptions();
    ASSERT_EQ(
        testing::runCommand({"xrandr", "--setmonitor", "left", "640/169x480/127+0+0", "screen"}, env).status,
        0);
    ASSERT_EQ(
        testing::runCommand({"xrandr", "--setmonitor", "right", "640/169x480/127+640+0", "none"}, env).status,
        0);
    ASSERT_EQ(testing::runCommand({"xdotool", "mousemove", "900", "200"}, env).status, 0);
    XcbScreenCapture capture(XcbCaptureOptions::forDisplay(x.display()));
    Waiter done;
    std::optional<ShareableContent> content;
    // The answer may come on another thread. content is written before the completion is signalled
    // under the Waiter's mutex, so the test sees it once wait returns true.
    capture.shareableContent([&](Expected<ShareableContent, CaptureError> c) {
        if (c) content = *c;
        done.completion()(std::nullopt);
    });
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(content);
    ASSERT_EQ(content->displays.size(), 2u);
    const auto under = capture.displayUnderPointer();
    ASSERT_TRUE(under);
    const auto& right = content->displays[0].frame.x == 640 ? content->displays[0] : content->displays[1];
    EXPECT_EQ(*under, right.displayID);
    EXPECT_EQ(right.frame, (Rect{640, 0, 640, 480}));
    // 640 pixels on 169 mm are about 96 dpi (640 / 169 * 25.4), and a scale of 1 is expected
    // there.
    EXPECT_EQ(capture.backingScale(900, 200), 1.0);
}

TEST(XCapture, AnUnreachableDisplayFailsTheContentAndTheCallerMayAskAgainAtOnce) {
    XcbScreenCapture capture(XcbCaptureOptions::forDisplay(":32767"));  // a display nobody runs
    Waiter done;
    std::optional<CaptureError> error;
    // Starts with a value, so that nullopt at the end proves that the call inside the answer ran.
    std::optional<std::uint32_t> main = 1;
    capture.shareableContent([&](Expected<ShareableContent, CaptureError> c) {
        if (!c) error = c.error();
        main = capture.mainDisplayID();  // from inside the answer
        done.completion()(std::nullopt);
    });
    ASSERT_TRUE(done.wait(5s));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription, "Could not connect to the X display");
    EXPECT_EQ(main, std::nullopt);
}

// A small display capture with system audio from the given PulseAudio server.
struct AudioCapture {
    static XcbCaptureOptions options(const XvfbDisplay& x, const std::string& server) {
        auto o = XcbCaptureOptions::forDisplay(x.display());
        o.audio.server = server;
        return o;
    }
    static StreamConfiguration withAudio() {
        auto c = config(320, 240, 15);
        c.capturesAudio = true;
        return c;
    }
    // stream uses capture and collector, so both are declared before it and outlive it. A failed
    // start shows in stream.error, which the tests check first.
    AudioCapture(const XvfbDisplay& x, const std::string& server)
        : capture(options(x, server)),
          stream(capture, ContentFilter::display(capture.mainDisplayID().value_or(0)), withAudio(),
                 collector) {}

    XcbScreenCapture capture;
    std::shared_ptr<SampleCollector> collector = std::make_shared<SampleCollector>();
    RunningStream stream;
};

TEST(XCapture, SystemAudioFromTheMonitorOfAPlayingSinkIsNotSilent) {
    PulseServer pulse;
    KESTRUNE_REQUIRE_PULSE(pulse);
    XvfbDisplay x({320, 240, false});
    KESTRUNE_REQUIRE_DISPLAY(x);
    AudioCapture a(x, pulse.server());
    ASSERT_EQ(a.stream.error, "");
    auto& collector = a.collector;
    ASSERT_TRUE(pulse.playTone(440, 1.5));
    // The monitor may hand over the end of the tone a little later.
    testing::eventually([&] { return collector->audioValues() >= 48'000; }, 10s);
    // The values of both channels are counted: one second gives 48,000 x 2 = 96,000, so the limit
    // stands for half a second of the 1.5 s tone.
    EXPECT_GE(collector->audioValues(), 48'000u);
    // The mean also covers silence received around the tone. If half of the values were silent,
    // 0.35 would drop to 0.25, still above the limit.
    EXPECT_GT(collector->audioRms(), 0.1);  // a 0.5 sine has 0.35
    ASSERT_TRUE(collector->audioFormat());
    EXPECT_EQ(*collector->audioFormat(), (PcmFormat{48'000, 2, PcmSampleType::float32, true}));
    EXPECT_TRUE(collector->stops().empty());
}

TEST(XCapture, AnAudioServerThatGoesAwayStopsTheCapture) {
    auto pulse = std::make_unique<PulseServer>();
    KESTRUNE_REQUIRE_PULSE(*pulse);
    XvfbDisplay x({320, 240, false});
    KESTRUNE_REQUIRE_DISPLAY(x);
    AudioCapture a(x, pulse->server());
    ASSERT_EQ(a.stream.error, "");
    auto& collector = a.collector;
    pulse.reset();
    ASSERT_TRUE(collector->waitForStop(5s));
    const auto stops = collector->stops();
    ASSERT_EQ(stops.size(), 1u);
    // rfind at position 0 tests for the prefix; the detail after it is left open and printed on
    // failure.
    EXPECT_EQ(stops[0].rfind("System audio capture failed: ", 0), 0u) << stops[0];
}

TEST(XCapture, AudioThatCannotStartFailsTheStart) {
    XvfbDisplay x({320, 240, false});
    KESTRUNE_REQUIRE_DISPLAY(x);
    // The directory is empty, so the path names a socket that does not exist. The capture reports
    // this as a failed start; going on without sound is left to its caller.
    testing::TempDir dir;
    AudioCapture a(x, "unix:" + dir.file("no-server"));
    EXPECT_NE(a.stream.error.find("PulseAudio"), std::string::npos) << a.stream.error;
}

TEST(XCapture, ALostXServerStopsTheCaptureWithItsError) {
    auto x = std::make_unique<XvfbDisplay>(XvfbOptions{320, 240, false});
    KESTRUNE_REQUIRE_DISPLAY(*x);
    XcbScreenCapture capture(XcbCaptureOptions::forDisplay(x->display()));
    auto collector = std::make_shared<SampleCollector>();
    RunningStream s(capture, ContentFilter::display(*capture.mainDisplayID()), config(320, 240, 30),
                    collector);
    ASSERT_EQ(s.error, "");
    ASSERT_TRUE(collector->waitForFrame(5s));
    x.reset();  // the server goes away
    ASSERT_TRUE(collector->waitForStop(5s));
    // Comparing the whole list also checks that the loss is reported once and not repeatedly.
    EXPECT_EQ(collector->stops(), std::vector<std::string>{"The connection to the X server was lost"});
    // A stop after the loss still has to complete, with or without an error. The destructor of s
    // relies on this too: it stops once more and would otherwise wait out its 10 s.
    Waiter stopped;
    s.stream->stopCapture(stopped.completion());
    ASSERT_TRUE(stopped.wait());
    EXPECT_EQ(testing::ownShmSegments(2s), 0) << "no segment is left behind by a lost server";
}

}  // namespace
}  // namespace kestrune
