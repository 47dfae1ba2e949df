// ScreenStreamer on the real X11 capture and window system, against a private Xvfb: what it
// chooses to capture, and that the frames it hands to the encoder show that choice.
#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "capture_fixtures.hpp"
#include "fakes/fake_video_encoder.hpp"
#include "platform/linux/x11windows/x11_window_system.hpp"
#include "platform/linux/xcapture/xcb_screen_capture.hpp"
#include "streaming/streamer/screen_streamer.hpp"
#include "support/captured_log.hpp"
#include "support/pulse_server.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::Painter;
using testing::XvfbDisplay;

XcbCaptureOptions optionsFor(const XvfbDisplay& x, std::shared_ptr<WindowSystem> windows) {
    auto o = XcbCaptureOptions::forDisplay(x.display());
    o.windowList = windowListOf(std::move(windows));
    return o;
}

// The constructor hands earlier members to later ones, so the order of declaration matters: main
// comes first and is destroyed last, and encoder, which has its own initializer, stands before
// streamer and exists when streamer is made.
class StreamerOnX {
  public:
    explicit StreamerOnX(const XvfbDisplay& x)
        : windows(X11WindowSystem::connect(main, x.display())),
          fitter(std::make_shared<WindowFitter>(windows, main)),
          capture(std::make_shared<XcbScreenCapture>(optionsFor(x, windows))),
          streamer(ScreenStreamer::make(
              {main, capture, [f = fitter] { return f->frontmostWindow(); }, encoder, nullptr, nullptr})) {}
    // Stops through the control queue, lets go of the streamer, then drains main while it still
    // exists, so that work posted during the teardown runs before the members go.
    ~StreamerOnX() {
        run([this](auto done) { streamer->stopOperation(done); });
        streamer.reset();
        main.runUntilIdle();
    }
    // Runs one control operation to its end.
    void run(ScreenStreamer::ControlOperation op) {
        bool finished = false;
        // The operation gets a wrapper of done that first sets finished for the loop below and
        // then passes the completion on.
        streamer->enqueueControl([&finished, op](auto done) {
            op([&finished, done] {
                finished = true;
                done();
            });
        });
        // The test drives main itself, so the operation advances on it inside runUntil. After a
        // time-out ASSERT_TRUE leaves run alone; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(main.runUntil([&] { return finished; }, 10s));
    }
    void start(const StreamRequest& r) {
        run([this, r](auto done) {
            streamer->start(
                r, [](WireMessage, std::function<void(bool)>) {}, done);
        });
    }
    // The newest frame the streamer submitted for encoding.
    std::shared_ptr<const Nv12Frame> submittedFrame() {
        std::shared_ptr<const Nv12Frame> frame;
        // Returns null when nothing has arrived after 10 s, which callers check before they read
        // the frame. main is not run meanwhile, so the frame has to reach the encoder without it.
        testing::eventually(
            [&] {
                streamer->inspectVideo([&](const auto& v) {
                    if (v.session && !encoder->last->submissions.empty())
                        frame = encoder->last->submissions.back().frame;
                });
                return frame != nullptr;
            },
            std::chrono::seconds(10));
        return frame;
    }

    ManualExecutor main;
    std::shared_ptr<X11WindowSystem> windows;
    std::shared_ptr<WindowFitter> fitter;
    std::shared_ptr<testing::FakeVideoEncoder> encoder = std::make_shared<testing::FakeVideoEncoder>();
    std::shared_ptr<XcbScreenCapture> capture;
    std::shared_ptr<ScreenStreamer> streamer;
};

// The size limit is larger than the screens of these tests, so a 640 wide monitor is expected as a
// 640 wide frame. The sound test sets includesAudio itself.
StreamRequest request(bool windowMode) {
    StreamRequest r;
    r.isEnabled = true;
    r.maxPixelWidth = 2560;
    r.maxPixelHeight = 1600;
    r.framesPerSecond = 30;
    r.windowMode = windowMode;
    return r;
}

TEST(StreamerCapture, CapturesTheMonitorUnderThePointer) {
    XvfbDisplay x({1280, 480, false});
    KESTRUNE_REQUIRE_DISPLAY(x);
    const auto env = x.spawnOptions();
    // Splits the one 1280 x 480 screen in two. A geometry reads width/mm x height/mm and then the
    // offset. The left monitor takes the output named screen, the right one has none.
    ASSERT_EQ(
        testing::runCommand({"xrandr", "--setmonitor", "left", "640/169x480/127+0+0", "screen"}, env).status,
        0);
    ASSERT_EQ(
        testing::runCommand({"xrandr", "--setmonitor", "right", "640/169x480/127+640+0", "none"}, env).status,
        0);
    Painter red(x, 0, 0, 640, 480, "ff0000", 30);
    Painter blue(x, 640, 0, 640, 480, "0000ff", 30);
    // The pointer has to be in place before the start that chooses the monitor; x 900 lies between
    // 640 and 1279.
    ASSERT_EQ(testing::runCommand({"xdotool", "mousemove", "900", "200"}, env).status, 0);
    StreamerOnX s(x);
    ASSERT_TRUE(s.windows);
    s.start(request(false));
    EXPECT_EQ(s.streamer->displayBounds(), (Rect{640, 0, 640, 480}));
    EXPECT_EQ(s.streamer->capturedWindowID(), std::nullopt);
    const auto frame = s.submittedFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 640);
    // In video range pure blue has a Cb of 240 and white 128. The bar covers 16 of 640 columns and
    // lowers the mean to about 237; red would stay below 128.
    EXPECT_GT(testing::meanChroma(*frame).cb, 180) << "the right, blue monitor";
}

TEST(StreamerCapture, WindowModeFallsBackToTheDisplayWhenNoWindowQualifies) {
    XvfbDisplay x({640, 480, true});
    KESTRUNE_REQUIRE_DISPLAY(x);
    Painter small(x, 10, 10, 150, 90, "ff0000", 30);  // too small to follow
    // Without a mapped window the fallback would happen for want of a window and not because of
    // its size.
    ASSERT_NE(small.window(), 0u);
    StreamerOnX s(x);
    ASSERT_TRUE(s.windows);
    s.start(request(true));
    EXPECT_EQ(s.streamer->capturedWindowID(), std::nullopt);
    EXPECT_EQ(s.streamer->displayBounds(), (Rect{0, 0, 640, 480}));
    const auto frame = s.submittedFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 640);
}

TEST(StreamerCapture, WindowModeFollowsTheFrontWindowOfAnotherProgram) {
    XvfbDisplay x({800, 600, true});
    KESTRUNE_REQUIRE_DISPLAY(x);
    Painter red(x, 100, 100, 400, 300, "ff0000", 30);
    ASSERT_NE(red.window(), 0u);
    StreamerOnX s(x);
    ASSERT_TRUE(s.windows);
    ASSERT_TRUE(testing::eventually(
        [&] {
            const auto front = s.fitter->frontmostWindow();
            return front && front->number == red.window();
        },
        20s))
        << "the painter never became the front window; listed: " << [&] {
               // gtest evaluates the streamed message on failure alone, so this lambda does not
               // run when the wait succeeds. A missing number or pid prints as 0, a missing layer
               // or width as -1.
               std::string listed;
               for (const auto& w : s.windows->onScreenWindows())
                   listed += std::to_string(w.number.value_or(0)) + " pid " +
                             std::to_string(w.ownerPid.value_or(0)) + " layer " +
                             std::to_string(w.layer.value_or(-1)) + " width " +
                             std::to_string(w.bounds ? w.bounds->width : -1) + "; ";
               return listed;
           }();
    s.start(request(true));
    EXPECT_EQ(s.streamer->capturedWindowID(), red.window());
    const auto frame = s.submittedFrame();
    ASSERT_TRUE(frame);
    EXPECT_GT(testing::meanChroma(*frame).cr, 180) << "the red window";
    // The destructor of s stops once more after this, so stopOperation has to complete on a
    // stopped streamer too.
    s.run([&](auto done) { s.streamer->stopOperation(done); });
    EXPECT_EQ(s.streamer->capturedWindowID(), std::nullopt);
}

// A phone that asks for sound on a host whose sound server has gone still gets the picture.
TEST(StreamerCapture, AStoppedSoundServerLeavesThePictureGoing) {
    std::string server;
    {
        // A real server is started for its address, so the capture is later given a well-formed
        // address with nobody listening behind it.
        testing::PulseServer pulse;
        KESTRUNE_REQUIRE_PULSE(pulse);
        server = pulse.server();
    }  // stopped: its socket is gone
    XvfbDisplay x({320, 240, false});
    KESTRUNE_REQUIRE_DISPLAY(x);
    ManualExecutor main;
    auto options = XcbCaptureOptions::forDisplay(x.display());
    options.audio.server = server;
    auto encoder = std::make_shared<testing::FakeVideoEncoder>();
    auto streamer = ScreenStreamer::make(
        {main, std::make_shared<XcbScreenCapture>(options), nullptr, encoder, nullptr, nullptr});
    // Has to exist before the start, whose messages are counted below.
    testing::CapturedLog log;
    auto r = request(false);
    r.includesAudio = true;
    bool started = false;
    streamer->enqueueControl([&](auto done) {
        streamer->start(
            r, [](WireMessage, std::function<void(bool)>) {},
            [&started, done] {
                started = true;
                done();
            });
    });
    ASSERT_TRUE(main.runUntil([&] { return started; }, 20s));

    // Starts as true, so the expectation fails as well if inspectAudio does not call back.
    bool audioSink = true;
    streamer->inspectAudio([&](const auto& a) { audioSink = static_cast<bool>(a.audioSink); });
    EXPECT_FALSE(audioSink);
    bool hasFrame = false;
    // At most 100 tries of 50 ms, about 5 s in all.
    for (int i = 0; i < 100 && !hasFrame; ++i) {
        streamer->inspectVideo([&](const auto& v) {
            hasFrame = v.session && encoder->last && !encoder->last->submissions.empty();
        });
        if (!hasFrame) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(hasFrame) << "no picture reached the encoder";
    int soundLines = 0, errors = 0;
    for (const auto& l : log.lines()) {
        soundLines += l.message.starts_with("System audio could not be captured");
        errors += l.level == LogLevel::error;
    }
    // The lost sound is reported once, and below the error level, because the stream as a whole
    // still works.
    EXPECT_EQ(soundLines, 1);
    EXPECT_EQ(errors, 0);

    bool stopped = false;
    streamer->enqueueControl([&](auto done) {
        streamer->stopOperation([&stopped, done] {
            stopped = true;
            done();
        });
    });
    ASSERT_TRUE(main.runUntil([&] { return stopped; }, 20s));
    // The same teardown order as in StreamerOnX: the streamer goes first, then main runs what is
    // left.
    streamer.reset();
    main.runUntilIdle();
}

}  // namespace
}  // namespace kestrune
