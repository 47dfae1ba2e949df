/*
 * Drives a streamer through starts, stops, frames and failures against a fake capture layer and
 * encoder, checking the order of platform calls and what reaches the sinks. Queued operations move
 * on when a test runs or advances the manual executor, so time-outs pass without real waiting.
 * Frames, encoder outputs and stop reports may come from other threads; an empty inspectVideo
 * waits for the capture queue, and the main executor is drained after it to carry out what
 * follows. Reading the capture log empties it, so an expected list holds the calls made since the
 * previous read.
 */
#include "streaming/streamer/screen_streamer.hpp"

#include <gtest/gtest.h>

#include "streaming/streamer/stream_requests.hpp"

#include <thread>

#include "base/manual_executor.hpp"
#include "fakes/fake_screen_capture.hpp"
#include "fakes/fake_video_encoder.hpp"
#include "support/captured_log.hpp"

namespace kestrune {
namespace {

using testing::CapturedLog;
using testing::FakeCaptureStream;
using testing::FakeScreenCapture;
using testing::FakeVideoEncoder;

using testing::streamRequest;

// What reached one sink, from whichever queue.
struct SinkRecord {
    // Guards messages, since the sink may be called on a different thread from the one that
    // counts.
    std::mutex mutex;
    std::vector<WireMessage> messages;
    // The returned function keeps a pointer to this record, so the record has to outlive any
    // delivery. It stores the message and leaves the completion callback uncalled.
    MediaSink sink() {
        return [this](WireMessage m, std::function<void(bool)>) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(m));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

// The tests look at the kind and number of messages, not at the payload, so a few bytes are
// enough.
std::shared_ptr<const CompressedSample> keyframeSample() {
    auto s = std::make_shared<CompressedSample>();
    s->data = Bytes{0, 0, 0, 1, 0x65};
    return s;
}

class ScreenStreamerTest : public ::testing::Test {
  protected:
    // Display 10 is the main one and lies left of display 20; no pointer display is set, so a
    // plain start captures display 10. The front window and the clock are read through callbacks,
    // so a test can change either field after the streamer exists.
    ScreenStreamerTest() {
        capture->content.displays = {{10, {0, 0, 2880, 1800}, 2880, 1800},
                                     {20, {2880, 0, 1920, 1080}, 1920, 1080}};
        capture->content.windows = {{77, {100, 50, 800, 600}}};
        capture->mainDisplay = 10;
        streamer = ScreenStreamer::make(
            {main, capture, [this] { return front; }, encoder, nullptr, [this] { return clock; }});
    }
    // Queued operations hold their own references to the streamer. Draining the executor after
    // letting go of the fixture's reference runs them while the fakes, the clock and the executor
    // are still alive.
    ~ScreenStreamerTest() override {
        streamer.reset();
        main.runUntilIdle();
    }

    // The operation must call done when it has finished, because the next queued one waits for
    // that. The request and sink are copied into the closure, as nothing runs until the executor
    // does.
    void enqueueStart(const StreamRequest& r, SinkRecord& sink) {
        streamer->enqueueControl(
            [s = streamer, r, sink = sink.sink()](auto done) { s->start(r, sink, done); });
    }
    void enqueueStop() {
        streamer->enqueueControl([s = streamer](auto done) { s->stopOperation(done); });
    }
    // The copy is made inside the inspection, so the caller gets values that belong together and
    // may read them without further locking.
    ScreenStreamer::VideoState::Stats stats() {
        ScreenStreamer::VideoState::Stats out;
        streamer->inspectVideo([&](const auto& v) { out = v.stats; });
        return out;
    }
    // The generation moves on with every stop and every start, and it is what tells a current
    // output from a late one.
    std::int64_t generation() {
        std::int64_t g = 0;
        streamer->inspectVideo([&](const auto& v) { g = v.generation; });
        return g;
    }
    // Video and audio are read in two inspections, one after the other, so the pair is not a
    // single snapshot. The tests ask for it when no start or stop is halfway through on another
    // thread.
    std::pair<bool, bool> sinksSet() {
        bool video = false, audio = false;
        streamer->inspectVideo([&](const auto& v) { video = static_cast<bool>(v.sink); });
        streamer->inspectAudio([&](const auto& a) { audio = static_cast<bool>(a.audioSink); });
        return {video, audio};
    }
    // Delivers a complete frame on the stream's queue and waits until the capture queue took it.
    void emitFrame(FakeCaptureStream& stream) {
        auto frame = std::make_shared<Nv12Frame>(Nv12Frame::make(16, 16));
        stream.emitScreen(ScreenSample{CaptureFrameStatus::complete, frame});
        streamer->inspectVideo([](const auto&) {});
    }

    // Declared first so that it is destroyed last, after the streamer that was built with it.
    ManualExecutor main;
    std::shared_ptr<FakeScreenCapture> capture = std::make_shared<FakeScreenCapture>();
    std::shared_ptr<FakeVideoEncoder> encoder = std::make_shared<FakeVideoEncoder>();
    std::optional<WindowRecord> front;
    double clock = 100.0;
    std::shared_ptr<ScreenStreamer> streamer;
};

TEST_F(ScreenStreamerTest, StartSetsUpInOrderAndStopTearsDownInOrder) {
    SinkRecord sink;
    auto r = streamRequest();
    r.includesAudio = true;
    bool checkedAtStart = false;
    // The hook runs inside startCapture, the one moment at which the state can be seen complete
    // but with no frame delivered yet.
    capture->prepareStream = [&](FakeCaptureStream& stream) {
        stream.onStartCapture = [&] {
            // Bounds, window, audio and video are all set before capture begins.
            EXPECT_EQ(streamer->displayBounds(), (Rect{0, 0, 2880, 1800}));
            EXPECT_EQ(streamer->capturedWindowID(), std::nullopt);
            EXPECT_EQ(sinksSet(), std::make_pair(true, true));
            streamer->inspectVideo([&](const auto& v) {
                EXPECT_EQ(v.generation, 2);  // the stop at the head of the start, then the start
                EXPECT_TRUE(v.session);
                EXPECT_TRUE(v.needsKeyframe);
                // The starting rate is worked out from the fitted output size, 2560 x 1600 for a
                // 2880 x 1800 display, and not from the display's own pixels.
                EXPECT_EQ(v.rate.bitRate, AdaptiveRate::make(false, 2560 * 1600, 60, clock).bitRate);
            });
            checkedAtStart = true;
        };
    };
    enqueueStart(r, sink);
    main.runUntilIdle();
    // Without this flag the test would pass even if the hook, and all the checks in it, never ran.
    ASSERT_TRUE(checkedAtStart);
    // Both outputs are added before startCapture, so no early frame or sound finds its handler
    // missing.
    EXPECT_EQ(capture->log->take(),
              (std::vector<std::string>{"shareableContent", "makeStream 1", "addScreenOutput 1",
                                        "addAudioOutput 1", "startCapture 1"}));
    EXPECT_EQ(capture->last().filter, ContentFilter::display(10));
    EXPECT_EQ(encoder->log->calls.front(), "create 2560x1600 lowLatency");

    enqueueStop();
    main.runUntilIdle();
    EXPECT_EQ(capture->log->take(), (std::vector<std::string>{"stopCapture 1"}));
    // The start accounted for 2, its leading stop included, and this stop adds one more.
    EXPECT_EQ(generation(), 3);
    EXPECT_EQ(sinksSet(), std::make_pair(false, false));
    EXPECT_EQ(streamer->capturedWindowID(), std::nullopt);
    EXPECT_EQ(streamer->displayBounds(), (Rect{0, 0, 2880, 1800}));  // kept for pointer mapping
    streamer->inspectVideo([](const auto& v) {
        EXPECT_FALSE(v.stream);
        EXPECT_FALSE(v.session);
    });
}

// With no stream there is nothing to ask of the capture layer, yet the generation still goes from
// 0 to 1. Bounds set by hand survive the stop as well.
TEST_F(ScreenStreamerTest, StopWithNothingRunningOnlyMovesTheGeneration) {
    streamer->setDisplayBounds({1, 2, 3, 4});
    enqueueStop();
    main.runUntilIdle();
    EXPECT_TRUE(capture->log->take().empty());
    EXPECT_EQ(generation(), 1);
    EXPECT_EQ(streamer->displayBounds(), (Rect{1, 2, 3, 4}));
}

// Size and interval limits shape the capture, while the session is told the rate after the remote
// cap only. A local request for 240 is captured at 120 and one for 5 at 15, but the session hears
// 240 and 5; the remote request for 60 reaches both as 30.
TEST_F(ScreenStreamerTest, CapsGoToTheCaptureAndTheUnclampedRateToTheSession) {
    struct Case {
        StreamRequest request;
        std::int64_t width, height, timescale, sessionFps;
    };
    const Case cases[] = {
        {streamRequest(3000, 2000, 60, true), 1600, 1000, 30, 30},
        {streamRequest(2560, 1600, 240), 2560, 1600, 120, 240},
        {streamRequest(2560, 1600, 5), 2560, 1600, 15, 5},
        {streamRequest(100, 50, 30), 320, 200, 30, 30},
    };
    for (const auto& c : cases) {
        SinkRecord sink;
        // Two of the cases expect a session rate of 30, so entries left from an earlier case could
        // satisfy the search below.
        encoder->log->calls.clear();
        enqueueStart(c.request, sink);
        main.runUntilIdle();
        const auto& config = capture->last().configuration;
        EXPECT_EQ(config.width, c.width);
        EXPECT_EQ(config.height, c.height);
        EXPECT_EQ(config.minimumFrameIntervalTimescale, c.timescale);
        EXPECT_FALSE(config.capturesAudio);
        const auto& calls = encoder->log->calls;
        EXPECT_NE(std::find(calls.begin(), calls.end(), "expectedFrameRate " + std::to_string(c.sessionFps)),
                  calls.end());
    }
}

TEST_F(ScreenStreamerTest, WindowModeFollowsAListedWindowAndElseTheDisplayUnderThePointer) {
    SinkRecord sink;
    auto r = streamRequest();
    r.windowMode = true;
    // The id matches the window in the fixture's content, which is what makes it eligible for
    // capture.
    front = WindowRecord{77, 4242, {100, 50, 800, 600}};
    enqueueStart(r, sink);
    main.runUntilIdle();
    EXPECT_EQ(capture->last().filter, ContentFilter::desktopIndependentWindow(77));
    EXPECT_EQ(streamer->capturedWindowID(), 77u);
    EXPECT_EQ(streamer->displayBounds(), (Rect{100, 50, 800, 600}));
    EXPECT_EQ(capture->last().configuration.width, 800);

    // The second start has no front window to follow. The pointer is on display 20, which wins
    // over main display 10, and the window id and bounds of the first start must both be replaced.
    front.reset();
    capture->pointerDisplay = 20;
    enqueueStart(r, sink);
    main.runUntilIdle();
    EXPECT_EQ(capture->last().filter, ContentFilter::display(20));
    EXPECT_EQ(streamer->capturedWindowID(), std::nullopt);
    EXPECT_EQ(streamer->displayBounds(), (Rect{2880, 0, 1920, 1080}));
}

TEST_F(ScreenStreamerTest, BackToBackStartsStopTheFirstAndDropItsOutputs) {
    SinkRecord first, second;
    enqueueStart(streamRequest(), first);
    enqueueStart(streamRequest(1280, 800), second);
    main.runUntilIdle();
    // The second start begins with a full stop of the first, so stopCapture 1 comes before the
    // content is even queried again. No two streams run side by side.
    EXPECT_EQ(capture->log->take(),
              (std::vector<std::string>{"shareableContent", "makeStream 1", "addScreenOutput 1",
                                        "startCapture 1", "stopCapture 1", "shareableContent", "makeStream 2",
                                        "addScreenOutput 2", "startCapture 2"}));
    ASSERT_EQ(first.count(), 0u);
    EXPECT_EQ(second.count(), 0u);

    // An output of the first capture arrives after the second began: dropped.
    SinkRecord third;
    EncodeOutputHandler stale;
    enqueueStart(streamRequest(), third);
    main.runUntilIdle();
    emitFrame(capture->last());
    ASSERT_EQ(encoder->last->submissions.size(), 1u);
    // The handler is copied out now because encoder->last moves on to the new session with the
    // next start.
    stale = encoder->last->submissions.front().handler;
    // The first frame of a capture has to be a keyframe, since a decoder has nothing earlier to
    // build on.
    EXPECT_TRUE(encoder->last->submissions.front().forceKeyFrame);
    SinkRecord fourth;
    enqueueStart(streamRequest(), fourth);
    main.runUntilIdle();
    // The late output arrives on a foreign thread, as one from an encoder may, and its status is
    // ok: it must be dropped for belonging to an older generation, not for having failed.
    std::thread([&] { stale(EncodeStatus::ok, keyframeSample()); }).join();
    streamer->inspectVideo([](const auto&) {});
    emitFrame(capture->last());
    ASSERT_EQ(encoder->last->submissions.size(), 1u);
    encoder->last->complete(EncodeStatus::ok, keyframeSample());
    streamer->inspectVideo([](const auto&) {});
    EXPECT_EQ(third.count(), 0u);
    ASSERT_EQ(fourth.count(), 1u);  // only the current capture's output reaches its sink
    EXPECT_EQ(fourth.messages.front().kind, WireKind::videoFrame);
    EXPECT_EQ(stats().encoded, 1);
}

// The stop stays open until the stream reports back, and the start queued behind it must not touch
// the capture layer before then. The log therefore ends at stopCapture 1 although the executor has
// run dry.
TEST_F(ScreenStreamerTest, StopWaitsForTheStreamWithoutBlockingTheMainExecutor) {
    SinkRecord first, second;
    capture->prepareStream = [](FakeCaptureStream& s) { s.holdStop = true; };
    enqueueStart(streamRequest(), first);
    enqueueStop();
    enqueueStart(streamRequest(), second);
    main.runUntilIdle();  // returns: the stop waits on the stream, not on the main executor
    EXPECT_EQ(capture->log->take(),
              (std::vector<std::string>{"shareableContent", "makeStream 1", "addScreenOutput 1",
                                        "startCapture 1", "stopCapture 1"}));
    auto pending = std::move(capture->streams[0]->pendingStop);
    ASSERT_TRUE(pending);
    std::thread([&] { pending(std::nullopt); }).join();  // the stream reports from its own thread
    // The report came in on another thread, but the next operation runs on the main executor, so
    // it needs another turn here.
    main.runUntilIdle();
    EXPECT_EQ(capture->log->take(), (std::vector<std::string>{"shareableContent", "makeStream 2",
                                                              "addScreenOutput 2", "startCapture 2"}));
}

// Both waits on the platform, for a start and for a stop, have a limit. Once kPlatformTimeout has
// passed the operation counts as over and the queue moves on, and a late answer must not change
// anything.
TEST_F(ScreenStreamerTest, ACaptureLayerThatNeverAnswersDoesNotStallTheChain) {
    CapturedLog log;
    SinkRecord sink;
    capture->prepareStream = [](FakeCaptureStream& s) { s.holdStart = true; };
    enqueueStart(streamRequest(), sink);
    enqueueStop();
    main.runUntilIdle();
    EXPECT_EQ(capture->log->take().back(), "startCapture 1");
    // The time-out turns the start into a failure, which stops the stream once. The queued stop
    // then finds nothing running, so the log shows a single stopCapture.
    main.advance(ScreenStreamer::kPlatformTimeout);
    EXPECT_EQ(capture->log->take(), (std::vector<std::string>{"stopCapture 1"}));
    EXPECT_EQ(sinksSet(), std::make_pair(false, false));
    EXPECT_EQ(log.messages().back(), "Screen capture failed to start: The capture did not start in time");
    // Accepting this success would bring back a capture that has already been stopped and reported
    // as failed.
    capture->streams[0]->pendingStart(std::nullopt);  // too late: ignored
    main.runUntilIdle();
    EXPECT_EQ(sinksSet(), std::make_pair(false, false));

    // A stop that never reports back lets the next operation run after the time-out.
    capture->prepareStream = [](FakeCaptureStream& s) { s.holdStop = true; };
    enqueueStart(streamRequest(), sink);
    enqueueStop();
    enqueueStart(streamRequest(), sink);
    main.runUntilIdle();
    EXPECT_EQ(capture->log->take().back(), "stopCapture 2");
    // One millisecond short of the limit nothing may happen; the last millisecond releases the
    // third start. This pins the limit from both sides.
    main.advance(ScreenStreamer::kPlatformTimeout - std::chrono::milliseconds(1));
    EXPECT_TRUE(capture->log->take().empty());
    main.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(capture->log->take(), (std::vector<std::string>{"shareableContent", "makeStream 3",
                                                              "addScreenOutput 3", "startCapture 3"}));
    // The stream given up on still delivers: its pictures are not the current capture's.
    emitFrame(*capture->streams[1]);
    EXPECT_TRUE(encoder->last->submissions.empty());
    EXPECT_EQ(stats().captured, 0);
    emitFrame(*capture->streams[2]);
    EXPECT_EQ(encoder->last->submissions.size(), 1u);
}

// The callback is for a stop the host did not ask for. A report from a stream already stopped by
// the host is logged but not counted, so the same kind of report gives 0 the first time and 1 the
// second.
TEST_F(ScreenStreamerTest, OnlyTheCurrentStreamStoppingOnItsOwnCallsUnexpectedStop) {
    CapturedLog log;
    int unexpected = 0;
    streamer->onUnexpectedStop = [&] { ++unexpected; };
    SinkRecord sink;
    enqueueStart(streamRequest(), sink);
    enqueueStop();
    main.runUntilIdle();
    // Reported by the platform after the host's own stop: logged only.
    std::thread([&] { capture->streams[0]->reportStopped("The display went away"); }).join();
    // The order matters: first the capture queue is waited for, then the main executor runs what
    // it was handed. The other way round, the callback could still be on its way when the count is
    // checked.
    streamer->inspectVideo([](const auto&) {});
    main.runUntilIdle();
    EXPECT_EQ(unexpected, 0);

    enqueueStart(streamRequest(), sink);
    main.runUntilIdle();
    std::thread([&] {
        capture->streams[1]->reportStopped("The connection to the X server was lost");
    }).join();
    streamer->inspectVideo([](const auto&) {});
    main.runUntilIdle();
    EXPECT_EQ(unexpected, 1);
    // The stream is forgotten at once, but the sink stays until the next queued operation clears
    // it.
    streamer->inspectVideo([](const auto& v) {
        EXPECT_FALSE(v.stream);
        EXPECT_TRUE(v.sink);  // left for the next start or stop
    });
    const auto lines = log.lines();
    std::vector<std::string> stopped;
    // Other log lines are left out, so the comparison holds only the stop notices, and both stops
    // must appear there whether or not the callback ran.
    for (const auto& l : lines)
        if (l.level == LogLevel::notice && l.category == "stream") stopped.push_back(l.message);
    EXPECT_EQ(stopped,
              (std::vector<std::string>{"Screen capture stopped: The display went away",
                                        "Screen capture stopped: The connection to the X server was lost"}));
    // The next stop tears down the rest without asking the stopped stream again.
    enqueueStop();
    main.runUntilIdle();
    EXPECT_EQ(sinksSet(), std::make_pair(false, false));
}

// If a reporting thread held a strong reference to the streamer, it could become the last owner
// and run the destructor off the main thread. The delegate can be kept alive without keeping the
// streamer alive.
TEST_F(ScreenStreamerTest, AStopReportedOnACaptureThreadNeverOwnsTheStreamer) {
    int unexpected = 0;
    streamer->onUnexpectedStop = [&] { ++unexpected; };
    SinkRecord sink;
    enqueueStart(streamRequest(), sink);
    main.runUntilIdle();
    // The platform holds its delegate while it reports, on its own thread.
    auto held = capture->streams[0]->delegate.lock();
    ASSERT_TRUE(held);
    std::thread([&] {
        held->streamDidStop(*capture->streams[0], CaptureError{"The display went away"});
    }).join();
    streamer->inspectVideo([](const auto&) {});
    main.runUntilIdle();
    EXPECT_EQ(unexpected, 1);

    // The last reference the host lets go of is the last one (cancelled waits let theirs go when
    // their time passes): the streamer ends on the main thread, not later on the thread that still
    // holds the delegate.
    std::weak_ptr<ScreenStreamer> weak = streamer;
    streamer.reset();
    // Pending time-out closures may still refer to the streamer, so time has to pass before the
    // weak pointer can expire.
    main.advance(ScreenStreamer::kPlatformTimeout);
    EXPECT_TRUE(weak.expired());
    // The delegate is still valid after the streamer has gone. Its report must do nothing, and its
    // own last reference is let go on this thread.
    std::thread([&] {
        held->streamDidStop(*capture->streams[0], CaptureError{"The display went away"});
        held.reset();
    }).join();
    main.runUntilIdle();
    EXPECT_EQ(unexpected, 1);
}

// The cases break the start at successive steps. Only the last one gets as far as startCapture, so
// it is the only one in which a stream has to be stopped.
TEST_F(ScreenStreamerTest, AFailedStartIsLoggedAndLeavesBothSinksNone) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string line;
        bool stopsStream;
    };
    const Case cases[] = {
        {"content", [&] { capture->contentError = CaptureError{"Could not connect to the X display"}; },
         "Screen capture failed to start: Could not connect to the X display", false},
        {"no display", [&] { capture->content.displays.clear(); },
         "Screen capture failed to start: No display is available for capture", false},
        {"stream", [&] { capture->makeError = CaptureError{"The display is no longer available"}; },
         "Screen capture failed to start: The display is no longer available", false},
        {"outputs", [&] { capture->prepareStream = [](FakeCaptureStream& s) { s.refuseOutputs = true; }; },
         "Screen capture failed to start: The capture output could not be added", false},
        {"start",
         [&] {
             capture->prepareStream = [](FakeCaptureStream& s) {
                 s.startError = CaptureError{"No shared memory"};
             };
         },
         "Screen capture failed to start: No shared memory", true},
    };
    for (const auto& c : cases) {
        // The fakes are shared between the cases, so the faults of the previous case are taken
        // back before the next one is arranged.
        capture->content = ShareableContent{{{10, {0, 0, 1920, 1080}, 1920, 1080}}, {}};
        capture->contentError.reset();
        capture->makeError.reset();
        capture->prepareStream = nullptr;
        capture->log->take();
        c.arrange();
        CapturedLog log;
        SinkRecord sink;
        auto r = streamRequest();
        // With audio asked for, a failure may lead to a second try without it. There must still be
        // exactly one error line, not one for each try.
        r.includesAudio = true;
        enqueueStart(r, sink);
        main.runUntilIdle();
        EXPECT_EQ(sinksSet(), std::make_pair(false, false)) << c.name;
        EXPECT_EQ(streamer->capturedWindowID(), std::nullopt) << c.name;
        std::vector<std::string> errors;
        for (const auto& l : log.lines())
            if (l.level == LogLevel::error) errors.push_back(l.message);
        EXPECT_EQ(errors, std::vector<std::string>{c.line}) << c.name;
        const auto calls = capture->log->take();
        // nextID is one past the newest stream, so this looks for a stop of the last stream made,
        // the second try where there was one.
        const bool stopped = std::find(calls.begin(), calls.end(),
                                       "stopCapture " + std::to_string(capture->nextID - 1)) != calls.end();
        EXPECT_EQ(stopped, c.stopsStream) << c.name;
        // A frame of the failed attempt reaches nobody.
        if (!capture->streams.empty() && capture->streams.back()->screenHandler)
            emitFrame(*capture->streams.back());
        EXPECT_EQ(sink.count(), 0u) << c.name;
    }
}

// No sound server (or no audio output) must not cost the phone its picture: the start goes on
// without audio, says so once, and only a picture that cannot start either is a failure.
TEST_F(ScreenStreamerTest, AudioThatCannotBeCapturedLeavesThePictureGoing) {
    const CaptureError noSound{"Connection refused"};
    struct Case {
        const char* name;
        std::function<void(FakeCaptureStream&)> prepare;
        std::vector<std::string> calls;
        std::vector<std::string> notices;
        std::vector<std::string> errors;
        bool streaming;
    };
    const Case cases[] = {
        {"no sound server",
         [&](FakeCaptureStream& s) {
             // The fault depends on the configuration, so the second try, which does not capture
             // audio, succeeds.
             if (s.configuration.capturesAudio) s.startError = noSound;
         },
         {"shareableContent", "makeStream 1", "addScreenOutput 1", "addAudioOutput 1", "startCapture 1",
          "stopCapture 1", "shareableContent", "makeStream 2", "addScreenOutput 2", "startCapture 2"},
         {"System audio could not be captured (Connection refused); streaming without sound"},
         {},
         true},
        {"no audio output",
         [](FakeCaptureStream& s) { s.refuseAudioOutput = true; },
         {"shareableContent", "makeStream 1", "addScreenOutput 1", "addAudioOutput 1", "shareableContent",
          "makeStream 2", "addScreenOutput 2", "startCapture 2"},
         {"System audio could not be captured (the audio output could not be added); streaming without "
          "sound"},
         {},
         true},
        {"no picture either",
         [&](FakeCaptureStream& s) { s.startError = CaptureError{"No shared memory"}; },
         {"shareableContent", "makeStream 1", "addScreenOutput 1", "addAudioOutput 1", "startCapture 1",
          "stopCapture 1", "shareableContent", "makeStream 2", "addScreenOutput 2", "startCapture 2",
          "stopCapture 2"},
         {"System audio could not be captured (No shared memory); streaming without sound"},
         {"Screen capture failed to start: No shared memory"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a stream running. It is stopped before the list is
        // cleared and the numbering set back to 1, and the log is emptied afterwards so that this
        // stop does not appear among the expected calls.
        enqueueStop();
        main.runUntilIdle();
        capture->streams.clear();
        capture->nextID = 1;
        capture->prepareStream = c.prepare;
        capture->log->take();
        CapturedLog log;
        SinkRecord sink;
        auto r = streamRequest();
        r.includesAudio = true;
        bool done = false;
        // The wrapper notes that the start has finished and then passes the signal on, since the
        // queue would otherwise wait for ever. It has to be called after a retry and after a
        // failure too.
        streamer->enqueueControl([s = streamer, r, sink = sink.sink(), &done](auto finished) {
            s->start(r, sink, [&done, finished] {
                done = true;
                finished();
            });
        });
        main.runUntilIdle();
        EXPECT_TRUE(done);
        EXPECT_EQ(capture->log->take(), c.calls);
        std::vector<std::string> notices, errors;
        for (const auto& l : log.lines()) {
            if (l.level == LogLevel::error) errors.push_back(l.message);
            if (l.level == LogLevel::notice && l.message.starts_with("System audio"))
                notices.push_back(l.message);
        }
        EXPECT_EQ(notices, c.notices);
        EXPECT_EQ(errors, c.errors);
        // The audio sink is unset even though the request asked for sound, and when the picture
        // fails as well the video sink is unset too.
        EXPECT_EQ(sinksSet(), std::make_pair(c.streaming, false));
        EXPECT_FALSE(capture->last().configuration.capturesAudio);
        if (c.streaming) {
            // The picture flows to the session.
            const auto before = stats().captured;
            emitFrame(capture->last());
            EXPECT_EQ(stats().captured, before + 1);
        }
    }
}

}  // namespace
}  // namespace kestrune
