/*
 * Drives a session through its control messages against a fake streamer and window manager, and
 * judges it mainly by the log of starts and stops the streamer keeps. The first test checks the
 * size comparison alone; the others send stream requests and count the starts that follow. Time
 * moves only when a test advances the main loop, so a delay can be pinned to the millisecond. The
 * window tests add a followed window whose frame the test changes behind the session's back.
 */
#include <gtest/gtest.h>

#include <climits>

#include "session/session_fixture.hpp"
#include "session/stream_decisions.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;

// An enabled request with both flags off and the optionals empty, so a test spells out only the
// field it is about.
StreamRequest request(std::int64_t w, std::int64_t h, std::int64_t fps = 60) {
    return StreamRequest{true, w, h, fps, false, std::nullopt, std::nullopt, std::nullopt};
}
StreamRequest windowed(StreamRequest r, std::optional<double> aspect = std::nullopt) {
    r.windowMode = true;
    r.viewAspect = aspect;
    return r;
}

class StreamControlTest : public SessionFixture {
  public:
    // The greeting goes through the same path as the requests, and clearing the log afterwards
    // lets starts() count from zero in each test.
    void SetUp() override {
        receive(first, hello(false));
        streamer->log.clear();
    }
    ClientSession& session() { return *first.session; }
    // The request, and whatever the window manager's answers let follow.
    void stream(const StreamRequest& r) {
        receive(first, control::Stream{r});
        main.runUntilIdle();
    }
    // rfind with position 0 matches only at the front, so it is a prefix test: "start
    // 1920x1080@60" counts and "stop" does not.
    int starts() const {
        int n = 0;
        for (const auto& e : streamer->log) n += e.rfind("start", 0) == 0;
        return n;
    }
};

TEST(StreamDecisions, CloseInSizeTable) {
    struct Case {
        std::int64_t w1, h1, w2, h2;
        bool close;
    };
    // Each side may differ by an eighth of the larger value, rounded down, and both sides must
    // pass. For 7 against 8 the difference is 1 and 8 / 8 = 1, so it is close; 6 against 8 differs
    // by 2 and is not.
    const Case cases[] = {
        {1170, 2532, 1290, 2796, true},   // 120 <= 161, 264 <= 349
        {1200, 1200, 1000, 1200, false},  // 200 > 150
        {1600, 800, 1800, 800, true},     // exactly 1800 / 8 = 225 > 200
        {800, 800, 900, 800, true},       // 100 <= 112
        {8, 8, 9, 8, true},               // 1 <= 1
        {7, 8, 8, 8, true},
        {6, 8, 8, 8, false},
        {INT64_MAX, 10, -1, 10, false},  // the difference does not fit
        {INT64_MIN, 10, 1, 10, false},
        {0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w1) + "x" + std::to_string(c.h1) + " vs " + std::to_string(c.w2) + "x" +
                     std::to_string(c.h2));
        EXPECT_EQ(isCloseInSize(request(c.w1, c.h1), request(c.w2, c.h2)), c.close);
        // The answer must not depend on the order. Taking the eighth from the first argument would
        // turn 7 against 8 down, as 7 / 8 is 0, yet accept 8 against 7.
        EXPECT_EQ(isCloseInSize(request(c.w2, c.h2), request(c.w1, c.h1)), c.close);
    }
}

// A running stream, then a second request: does it restart?
TEST_F(StreamControlTest, RequestPairTable) {
    struct Case {
        const char* name;
        StreamRequest first;
        StreamRequest second;
        bool restarts;
    };
    // These helpers take the request by value, change one field of the copy and return it through
    // the comma operator, so each pair differs only in what its row names.
    auto withFps = [](StreamRequest r, std::int64_t fps) { return r.framesPerSecond = fps, r; };
    auto remote = [](StreamRequest r) { return r.isRemote = true, r; };
    auto audio = [](StreamRequest r) { return r.includesAudio = true, r; };
    auto aspect = [](StreamRequest r, double a) { return r.viewAspect = a, r; };
    // The last row also changes the height from 1080 to 1100. That is 20 against an allowance of
    // 137, so neither the size nor an aspect outside window mode may cause a restart.
    const Case cases[] = {
        {"identical", request(1170, 2532), request(1170, 2532), false},
        {"an eighth bigger", request(1170, 2532), request(1290, 2796), false},
        {"a sixth smaller", request(1200, 1200), request(1000, 1200), true},
        {"frames per second", request(1920, 1080), withFps(request(1920, 1080), 30), true},
        {"remote", request(1920, 1080), remote(request(1920, 1080)), true},
        {"audio", request(1920, 1080), audio(request(1920, 1080)), true},
        {"into window mode", request(1920, 1080), windowed(request(1920, 1080)), true},
        {"out of window mode", windowed(request(1920, 1080)), request(1920, 1080), true},
        {"view aspect in window mode", windowed(request(1920, 1080), 0.5), windowed(request(1920, 1080), 0.6),
         true},
        {"view aspect outside it", aspect(request(1920, 1080), 0.5), aspect(request(1920, 1100), 0.6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stream(c.first);
        // Counted after the first request has settled, so only starts caused by the second one
        // show in the difference.
        const int before = starts();
        stream(c.second);
        EXPECT_EQ(starts() - before, c.restarts ? 1 : 0);
        // Turns the stream off so that the next row begins without one; the two seconds let
        // delayed work run out instead of leaking into that row.
        StreamRequest off = c.second;
        off.isEnabled = false;
        stream(off);
        main.advance(2s);
    }
}

TEST_F(StreamControlTest, DisablingWhileIdleStopsNothingButStoresAndRestores) {
    // A window has to be fitted first, or the check for empty originals below would hold without
    // anything being restored.
    ASSERT_TRUE(fitWindow());
    StreamRequest off = request(1920, 1080);
    off.isEnabled = false;
    stream(off);
    EXPECT_EQ(streamer->count("stop"), 0);
    EXPECT_EQ(session().lastStreamRequest(), off);
    EXPECT_TRUE(services.windowFitter->originals().empty());

    // The counterpart: the same disabling request stops the streamer exactly once when a stream is
    // running.
    stream(request(1920, 1080));
    stream(off);
    EXPECT_EQ(streamer->count("stop"), 1);
    EXPECT_FALSE(session().isStreaming());
}

TEST_F(StreamControlTest, OnlyThePrimaryControlsTheStream) {
    Phone quick = connect();
    receive(quick, hello(true));
    receive(quick, control::Stream{request(1920, 1080)});
    EXPECT_EQ(starts(), 0);
    // Unlike a request made while sharing is off, this one is not even stored, so it cannot be
    // reapplied later.
    EXPECT_FALSE(quick.session->lastStreamRequest());
}

TEST_F(StreamControlTest, SharingOffStoresTheRequestAndTheForcedReapplyStartsIt) {
    allowsScreenSharing = false;
    stream(request(1920, 1080));
    EXPECT_EQ(starts(), 0);
    EXPECT_EQ(session().lastStreamRequest(), request(1920, 1080));
    allowsScreenSharing = true;
    session().handleStream(session().lastStreamRequest(), true);
    // Comparing the whole log also rules out a stray stop or a second start.
    EXPECT_EQ(streamer->log, (std::vector<std::string>{"start 1920x1080@60"}));
}

TEST_F(StreamControlTest, TwoUnexpectedStopsAreRestartedAndThenTheSameRequestStartsAgain) {
    stream(request(1920, 1080));
    // A restart comes exactly one second after the stop: nothing at 999 ms, one start at 1000 ms.
    // The third stop gets none, so the loop ends with 1 + 2 = 3 starts and the identical request
    // below makes the fourth.
    for (int stop = 1; stop <= 3; ++stop) {
        SCOPED_TRACE(stop);
        const int before = starts();
        streamer->onUnexpectedStop();
        main.advance(999ms);
        EXPECT_EQ(starts(), before);
        main.advance(1ms);
        EXPECT_EQ(starts(), before + (stop <= 2 ? 1 : 0));
    }
    EXPECT_EQ(session().unexpectedStops(), 2);
    // The restarts are spent and the phone's identical retry is not ignored.
    EXPECT_FALSE(session().isStreaming());
    stream(request(1920, 1080));
    EXPECT_EQ(starts(), 4);
}

TEST_F(StreamControlTest, AStartThatFailsInsideTheStreamerIsRetried) {
    streamer->startsSucceed = false;
    stream(request(1920, 1080));
    // Restored before the second is up, so the retry succeeds and the later wait can show that no
    // further retry follows.
    streamer->startsSucceed = true;
    main.advance(1s);
    EXPECT_EQ(starts(), 2);
    main.advance(2s);
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(session().unexpectedStops(), 1);
}

TEST_F(StreamControlTest, AStartAnsweredAfterANewerRequestIsNotItsOwn) {
    // Held starts leave their completions in streamer->starts, so the test can answer the first
    // one after the second request has replaced it.
    streamer->holdStarts = true;
    stream(request(1920, 1080));
    stream(request(1280, 720));
    streamer->starts.front()(false);  // the first start failed, but it was replaced already
    // Longer than the one-second retry delay, so a retry wrongly charged to the newer request
    // would show as a third start.
    main.advance(2s);
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(session().unexpectedStops(), 0);
}

TEST_F(StreamControlTest, AWindowModeStartWaitsForTheFitAndANewerRequestDropsIt) {
    // Held answers keep the fit pending although stream() runs the loop until idle. They are
    // released one at a time with the loop run in between, since one answer may lead to the next
    // question.
    windows->holdAnswers = true;
    stream(windowed(request(1000, 1000)));
    EXPECT_EQ(starts(), 0) << "started before the window manager answered";
    while (windows->releaseOne()) main.runUntilIdle();
    EXPECT_EQ(starts(), 1);

    stream(windowed(request(1000, 1000), 0.5));
    stream(request(1920, 1080));  // while the fit for the first is still out
    while (windows->releaseOne()) main.runUntilIdle();
    EXPECT_EQ(streamer->log.back(), "start 1920x1080@60");
    EXPECT_EQ(starts(), 2) << "the dropped window-mode request started too";
}

// Begins each test with a window-mode stream that follows window 5 and confines input to it.
class WindowFollowTest : public StreamControlTest {
  public:
    void SetUp() override {
        StreamControlTest::SetUp();
        follow();
    }
    // Starts window mode afresh on window 5.
    void follow() {
        // Switching off first makes the next request a fresh start whatever the previous table row
        // left behind; the log is cleared after that, so exactly one start is expected.
        StreamRequest off = request(1000, 1000);
        off.isEnabled = false;
        stream(off);
        streamer->log.clear();
        stream(windowed(request(1000, 1000)));
        ASSERT_EQ(starts(), 1);
        // The capture follows the window the fitter made.
        ASSERT_TRUE(session().followedWindow());
        // The fake streamer is told what it captures, and 600 ms is enough for the delayed
        // confinement to take hold.
        streamer->window = 5;
        streamer->bounds = session().followedWindow()->frame;
        main.advance(600ms);
        ASSERT_EQ(services.injector->confinement(), streamer->bounds);
    }
    // The frame lives in two places, the window's element and the window list, and both must agree
    // for the move to look real.
    void moveWindowTo(Rect r) {
        windows->elementFrames[5] = r;
        windows->windows[0].bounds = r;
    }
};

TEST_F(WindowFollowTest, FittedToTheViewAndConfinedAfterTheDelay) {
    EXPECT_EQ(session().followedWindow()->id, 5u);
    const Rect frame = session().followedWindow()->frame;
    EXPECT_DOUBLE_EQ(frame.width / frame.height, 1.0);
}

TEST_F(WindowFollowTest, MovedResizedClosedAndNewFrontTable) {
    const Rect fitted = session().followedWindow()->frame;
    struct Case {
        const char* name;
        std::function<void(WindowFollowTest&)> change;
        bool restarts;
    };
    // The first row changes the size by 2 points as well as the position and must not restart; 3
    // points must.
    const Case cases[] = {
        {"moved",
         [&](WindowFollowTest& t) {
             t.moveWindowTo({fitted.x + 40, fitted.y + 10, fitted.width + 2, fitted.height - 2});
         },
         false},
        {"resized by 3 points",
         [&](WindowFollowTest& t) {
             t.moveWindowTo({fitted.x, fitted.y, fitted.width + 3, fitted.height});
         },
         true},
        {"closed", [](WindowFollowTest& t) { t.windows->windows.clear(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        follow();
        const int before = starts();
        c.change(*this);
        session().tick();
        main.runUntilIdle();
        EXPECT_EQ(starts() - before, c.restarts ? 1 : 0);
        // Without a restart the running capture and the input confinement have to move to the new
        // bounds.
        if (!c.restarts) {
            EXPECT_EQ(streamer->bounds, windows->windows[0].bounds.value());
            EXPECT_EQ(services.injector->confinement(), windows->windows[0].bounds);
        }
        // Puts window 5 back, since a row may have moved or closed it and the next follow() needs
        // it.
        windows->windows.clear();
        windows->addWindow(5, 300, {100, 100, 800, 600});
    }
}

TEST_F(WindowFollowTest, AnotherAppInFrontIsFollowedAfterTheRecheckDelay) {
    windows->addWindow(9, 301, {0, 0, 500, 400});
    windows->frontmost = 301;
    // Rotating through reverse iterators by one brings the last entry to the front, so the order
    // 5, 9 becomes 9, 5.
    std::rotate(windows->windows.rbegin(), windows->windows.rbegin() + 1, windows->windows.rend());
    const int before = starts();
    session().recheckFollowedWindow();
    // The recheck is due at 300 ms, so 299 ms must still show the old count.
    main.advance(299ms);
    EXPECT_EQ(starts(), before);
    main.advance(1ms);
    EXPECT_EQ(starts(), before + 1);
    EXPECT_EQ(session().followedWindow()->id, 9u);

    // The same app still in front changes nothing.
    session().recheckFollowedWindow();
    main.advance(1s);
    EXPECT_EQ(starts(), before + 1);
}

}  // namespace
}  // namespace kestrune
