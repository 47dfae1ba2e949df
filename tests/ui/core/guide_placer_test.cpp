// The placement attempts after a show, on the manual clock with a scripted window list.
#include "ui/core/guide_placer.hpp"

#include <gtest/gtest.h>

#include "base/manual_executor.hpp"

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// A panel on a single screen that is also the main one. Tests set at and shown to play the user's
// drag or close, and read moves to see what the placer did.
class FakeGuideWindow final : public GuideWindow {
  public:
    GuidePoint at{0, 0};
    bool shown = true;
    std::vector<GuidePoint> moves;
    GuideScreen screen{{0, 0, 1440, 900}, {0, 0, 1440, 875}};

    double width() const override { return 404; }
    double height() const override { return 500; }
    GuidePoint origin() const override { return at; }
    bool visible() const override { return shown; }
    void moveTo(GuidePoint origin) override {
        // The next attempt must see the panel where this one put it; otherwise it would still look
        // unplaced and be moved again.
        at = origin;
        moves.push_back(origin);
    }
    std::vector<GuideScreen> screens() const override { return {screen}; }
    std::optional<GuideScreen> mainScreen() const override { return screen; }
};

WindowListEntry settingsWindow() {
    WindowListEntry e;
    e.ownerPid = 4242;
    e.layer = 0;
    e.hasBounds = true;
    // Counted from the top, so the same window has y = 900 - 250 - 400 = 250 in the bottom-left
    // space.
    e.x = 200;
    e.y = 250;
    e.width = 600;
    e.height = 400;
    e.resourceClass = "gnome-control-center";
    return e;
}

class GuidePlacerTest : public ::testing::Test {
  protected:
    ManualExecutor executor;
    std::shared_ptr<FakeGuideWindow> window = std::make_shared<FakeGuideWindow>();
    std::vector<WindowListEntry> list;  // what the window server shows now
    int listings = 0;
    // Declared after the executor and the window, which its initializer uses. Each request is
    // counted when made and answered with a copy of list from that moment, so a test that changes
    // list affects later attempts only.
    std::shared_ptr<GuidePlacer> placer = GuidePlacer::create(
        executor, window,
        [this](std::function<void(GuidePlacer::WindowList)> done) {
            ++listings;
            executor.post([done, l = list] { done(l); });  // answered later, as from another thread
        },
        [](std::int32_t, const WindowListEntry& e) { return e.resourceClass == "gnome-control-center"; });

    const GuidePoint rightEdge{1440 - 404 - 24, 437.5 - 250};
    const GuidePoint beside{816, 200};  // 16 right of x 200 + 600; centred on y 900 - 250 - 400 = 250
};

TEST_F(GuidePlacerTest, WithoutSettingsItGoesToTheRightEdgeAndStopsAfterTwelveAttempts) {
    placer->start();
    executor.runUntilIdle();
    EXPECT_EQ(window->moves, (std::vector<GuidePoint>{rightEdge}));
    // Twelve attempts 250 ms apart, the first at once, end after 2.75 s; the rest of the time
    // would show a thirteenth.
    executor.advance(10s);
    EXPECT_EQ(listings, 12);
    EXPECT_FALSE(placer->running());
    EXPECT_EQ(window->moves.size(), 1u) << "placed somewhere and visible: later attempts leave it";
}

TEST_F(GuidePlacerTest, SettingsAppearingLaterMovesThePanelOnceAndEndsTheTask) {
    placer->start();
    executor.runUntilIdle();
    executor.advance(250ms * 4);  // attempts 2 to 5 see nothing
    list = {settingsWindow()};
    executor.advance(250ms);  // attempt 6
    EXPECT_EQ(window->moves, (std::vector<GuidePoint>{rightEdge, beside}));
    EXPECT_EQ(listings, 6);
    list.front().x = 100;  // the user moves the settings window: the panel does not follow
    executor.advance(10s);
    // Being placed beside the settings window ended the attempts, so the new position is never
    // even listed.
    EXPECT_EQ(listings, 6);
    EXPECT_EQ(window->moves.size(), 2u);
}

TEST_F(GuidePlacerTest, AUserDragIsRespected) {
    // Away from {0, 0} and visible, the panel counts as placed by the user.
    window->at = {300, 300};
    placer->start();
    executor.advance(5s);
    EXPECT_TRUE(window->moves.empty());

    window->shown = false;  // closed with its close button: the next attempt puts it back at the edge
    placer->start();
    executor.runUntilIdle();
    EXPECT_EQ(window->moves, (std::vector<GuidePoint>{rightEdge}));
}

TEST_F(GuidePlacerTest, CancelStopsLaterAttemptsAndAnAnswerInFlight) {
    window->at = {300, 300};
    placer->start();
    executor.runUntilIdle();
    executor.advance(250ms);
    list = {settingsWindow()};
    placer->cancel();
    executor.advance(10s);
    EXPECT_TRUE(window->moves.empty());
    // The attempt at the start and the one at 250 ms, both before the cancel.
    EXPECT_EQ(listings, 2);

    // A listing that was asked for before the cancel and answers after it.
    placer->start();
    placer->cancel();
    executor.runUntilIdle();
    // list holds the settings window by now, so an answer that was still acted on would show as a
    // move to beside.
    EXPECT_TRUE(window->moves.empty());
}

TEST_F(GuidePlacerTest, ANewStartReplacesTheAttemptsBeforeIt) {
    window->at = {300, 300};
    placer->start();
    executor.advance(250ms * 5);
    // One attempt at the start and five on the clock, with six of the twelve still to come. Had
    // they gone on beside the new ones, the total below would be 24 instead of 18.
    EXPECT_EQ(listings, 6);
    placer->start();
    executor.advance(10s);
    EXPECT_EQ(listings, 6 + 12) << "the old attempts ended; the new show gets its own twelve";
}

TEST_F(GuidePlacerTest, AttemptsEndOnceTheWindowIsGone) {
    window->at = {300, 300};
    placer->start();
    executor.runUntilIdle();
    // Drops the test's own reference. The window is destroyed only if the placer does not own it,
    // and the attempts can then notice that it is gone.
    window.reset();
    executor.advance(10s);
    EXPECT_EQ(listings, 1);
    EXPECT_FALSE(placer->running());
}

}  // namespace
