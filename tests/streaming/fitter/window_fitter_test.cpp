#include "streaming/fitter/window_fitter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/manual_executor.hpp"
#include "fakes/fake_window_system.hpp"

namespace kestrune {
namespace {

using testing::FakeWindowSystem;
using SetCall = FakeWindowSystem::SetCall;

// Differs from the fake's own process, 100, whose windows the selection passes over.
constexpr ProcessID kApp = 200;
constexpr WindowNumber kWindow = 7;

// The main display: 1440 x 900 with a 25-point bar on top.
Screen mainScreen() {
    // The first rectangle is the whole display and the second the part below the bar. Fitted
    // windows are placed within the second, so their y starts at 25 and not at 0.
    return {"main", {0, 0, 1440, 900}, {0, 25, 1440, 875}};
}

// The set sequence that puts a window at r.
std::vector<SetCall> setSequence(WindowNumber n, const Rect& r) {
    // The size is set both before and after the move. Call lists are compared whole, so a missing,
    // extra or reordered step fails.
    return {{"size", n, r.width, r.height}, {"position", n, r.x, r.y}, {"size", n, r.width, r.height}};
}

// The answer of a fit, once the main executor has run everything it can.
std::optional<Rect> fitNow(WindowFitter& f, ManualExecutor& main, const WindowRecord& w, double aspect) {
    std::optional<std::optional<Rect>> answer;
    f.fit(w, aspect, [&](std::optional<Rect> r) { answer = r; });
    main.runUntilIdle();
    EXPECT_TRUE(answer) << "the fit never answered";
    return answer.value_or(std::nullopt);
}

void restoreNow(WindowFitter& f, ManualExecutor& main, std::optional<WindowNumber> except = std::nullopt) {
    bool done = false;
    f.restoreAll(except, [&] { done = true; });
    main.runUntilIdle();
    EXPECT_TRUE(done) << "the restore never finished";
}

class WindowFitterTest : public ::testing::Test {
  protected:
    std::optional<Rect> fit(const WindowRecord& w, double aspect) { return fitNow(fitter, main, w, aspect); }
    void restoreAll(std::optional<WindowNumber> except = std::nullopt) { restoreNow(fitter, main, except); }

    std::shared_ptr<FakeWindowSystem> desktop = std::make_shared<FakeWindowSystem>();
    ManualExecutor main;
    WindowFitter fitter{desktop, main};
};

// target and result are separate because a window that is already close enough is not touched, yet
// the fit succeeds and returns its frame.
struct GeometryCase {
    const char* name;
    Rect window;
    std::vector<Screen> screens;
    double aspect;
    std::optional<Rect> target;  // where the window is put; none: nothing is set
    std::optional<Rect> result;
};

TEST_F(WindowFitterTest, GeometryTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Rect window{100, 100, 1000, 600};
    const Screen side{"side", {1440, 0, 1000, 800}, {1440, 0, 1000, 760}};
    const GeometryCase cases[] = {
        // 437.5 wide from x 501.25: the edges round outwards to 501 and 939.
        {"tall aspect fills the height",
         window,
         {mainScreen()},
         0.5,
         Rect{501, 25, 438, 875},
         Rect{501, 25, 438, 875}},
        // 1750 wide does not fit: 1440 x 720 from y 102.5 becomes y 102 to 823.
        {"wide aspect fills the width",
         window,
         {mainScreen()},
         2.0,
         Rect{0, 102, 1440, 721},
         Rect{0, 102, 1440, 721}},
        {"within 4 points stays",
         {501, 25, 441, 871},
         {mainScreen()},
         0.5,
         std::nullopt,
         Rect{501, 25, 441, 871}},
        {"5 points off is resized",
         {501, 25, 443, 875},
         {mainScreen()},
         0.5,
         Rect{501, 25, 438, 875},
         Rect{501, 25, 438, 875}},
        {"the screen with most of the window",
         {1600, 100, 600, 400},
         {mainScreen(), side},
         1.0,
         Rect{1560, 0, 760, 760},
         Rect{1560, 0, 760, 760}},
        {"off every screen takes the first",
         {5000, 5000, 600, 400},
         {mainScreen(), side},
         1.0,
         Rect{282, 25, 876, 875},
         Rect{282, 25, 876, 875}},
        {"no screens: the window's own frame",
         window,
         {},
         1.0,
         Rect{300, 100, 600, 600},
         Rect{300, 100, 600, 600}},
        {"aspect 0.2 is out of range", window, {mainScreen()}, 0.2, std::nullopt, std::nullopt},
        {"aspect 5 is out of range", window, {mainScreen()}, 5.0, std::nullopt, std::nullopt},
        {"zero aspect", window, {mainScreen()}, 0.0, std::nullopt, std::nullopt},
        {"negative aspect", window, {mainScreen()}, -1.0, std::nullopt, std::nullopt},
        {"NaN aspect", window, {mainScreen()}, nan, std::nullopt, std::nullopt},
        {"infinite aspect", window, {mainScreen()}, inf, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<FakeWindowSystem>();
        fake->screenList = c.screens;
        fake->addWindow(kWindow, kApp, c.window);
        WindowFitter f(fake, main);
        EXPECT_EQ(fitNow(f, main, {kWindow, kApp, c.window}, c.aspect), c.result);
        EXPECT_EQ(fake->calls, c.target ? setSequence(kWindow, *c.target) : std::vector<SetCall>{});
        EXPECT_EQ(f.originals().count(kWindow), c.target ? 1u : 0u);
        EXPECT_EQ(f.fittedAspect().count(kWindow), c.target ? 1u : 0u);
    }
}

TEST_F(WindowFitterTest, AspectWithinTwoPercentOfTheLastFitIsLeftAlone) {
    desktop->screenList = {mainScreen()};
    const Rect before{100, 100, 1000, 600};
    desktop->addWindow(kWindow, kApp, before);
    auto first = fit({kWindow, kApp, before}, 0.75);
    ASSERT_TRUE(first);

    desktop->calls.clear();
    // 0.76 is 1.3 % away: the frame given comes back and nothing is read or set.
    const Rect asGiven{1, 2, 3, 4};
    EXPECT_EQ(fit({kWindow, kApp, asGiven}, 0.76), asGiven);
    EXPECT_TRUE(desktop->calls.empty());

    auto refitted = fit({kWindow, kApp, *first}, 0.8);
    ASSERT_TRUE(refitted);
    EXPECT_EQ(refitted->width, 700);
    EXPECT_EQ(fitter.fittedAspect().at(kWindow), 0.8);
    EXPECT_EQ(fitter.originals().at(kWindow).frame, before);

    // A negative aspect is refused even though |e - a| / a is negative.
    desktop->calls.clear();
    EXPECT_EQ(fit({kWindow, kApp, *refitted}, -0.8), std::nullopt);
    EXPECT_TRUE(desktop->calls.empty());
}

TEST_F(WindowFitterTest, RestoreAllKeepsTheException) {
    desktop->screenList = {mainScreen()};
    const Rect a{10, 30, 800, 600}, b{50, 60, 900, 500};
    desktop->addWindow(1, kApp, a);
    desktop->addWindow(2, kApp + 1, b);
    ASSERT_TRUE(fit({1, kApp, a}, 0.5));
    ASSERT_TRUE(fit({2, kApp + 1, b}, 0.5));

    desktop->calls.clear();
    restoreAll(1);
    EXPECT_EQ(desktop->calls, setSequence(2, b));
    EXPECT_EQ(fitter.windowBounds(2), b);
    EXPECT_EQ(fitter.originals().size(), 1u);
    EXPECT_EQ(fitter.originals().count(1), 1u);
    EXPECT_EQ(fitter.fittedAspect().at(1), 0.5);

    desktop->calls.clear();
    restoreAll();
    EXPECT_EQ(desktop->calls, setSequence(1, a));
    EXPECT_TRUE(fitter.originals().empty());
    EXPECT_TRUE(fitter.fittedAspect().empty());
}

TEST_F(WindowFitterTest, FitOfAWindowThatLeftTheScreenGivesNone) {
    desktop->screenList = {mainScreen()};
    const Rect frame{100, 100, 1000, 600};
    desktop->addWindow(kWindow, kApp, frame);
    desktop->windows[0].onScreen = false;
    EXPECT_EQ(fit({kWindow, kApp, frame}, 0.5), std::nullopt);
    // It was resized all the same, so it is remembered for the restore.
    EXPECT_EQ(fitter.originals().count(kWindow), 1u);
    EXPECT_EQ(fitter.windowBounds(kWindow), std::nullopt);
    EXPECT_EQ(fitter.windowBounds(99), std::nullopt);
}

TEST_F(WindowFitterTest, SelectionFilter) {
    // Every field is optional because a listed window may lack any of them, and the filter has to
    // cope with each gap.
    struct Entry {
        std::optional<WindowNumber> number;
        std::optional<ProcessID> pid;
        std::optional<int> layer;
        std::optional<Rect> bounds;
        std::optional<double> alpha;
    };
    // One point above both size limits: the entries below show that a width of 160 or a height of
    // 100 is already too small.
    const Rect ok{0, 0, 161, 101};
    // Each entry breaks exactly one rule. They are listed in front of the usable windows, so if a
    // rule were not applied its entry would be chosen first.
    const Entry excluded[] = {
        {1, 100, 0, ok, std::nullopt},                    // this process
        {2, 201, 1, ok, std::nullopt},                    // another layer
        {3, 201, std::nullopt, ok, std::nullopt},         // no layer
        {4, 201, 0, Rect{0, 0, 160, 500}, std::nullopt},  // too narrow
        {5, 201, 0, Rect{0, 0, 500, 100}, std::nullopt},  // too low
        {6, 201, 0, ok, 0.05},                            // nearly transparent
        {std::nullopt, 201, 0, ok, std::nullopt},         // no number
        {8, std::nullopt, 0, ok, std::nullopt},           // no owner
        {9, 201, 0, std::nullopt, std::nullopt},          // no bounds
    };
    struct Case {
        const char* name;
        std::vector<Entry> after;  // listed behind the excluded ones
        std::optional<ProcessID> frontmost;
        std::optional<WindowNumber> chosen;
    };
    // Most of the excluded entries belong to process 201, so making it frontmost shows that the
    // preference does not override the filter. Without a usable window there, the first usable one
    // is taken. Alpha 0.06 passes where 0.05 did not, and a missing alpha passes too.
    const Case cases[] = {
        {"nothing usable", {}, 201, std::nullopt},
        {"first that passes", {{20, 300, 0, ok, 0.06}, {21, 301, 0, ok, std::nullopt}}, std::nullopt, 20},
        {"the frontmost app's window wins",
         {{20, 300, 0, ok, std::nullopt}, {21, 301, 0, ok, std::nullopt}},
         301,
         21},
        {"frontmost app without a usable window", {{20, 300, 0, ok, std::nullopt}}, 201, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop->windows.clear();
        // The fitter is shared between the cases, which works because nothing is fitted here and
        // each case replaces the list and the frontmost process.
        desktop->frontmost = c.frontmost;
        std::vector<Entry> listed(std::begin(excluded), std::end(excluded));
        listed.insert(listed.end(), c.after.begin(), c.after.end());
        {
            for (const auto& e : listed) {
                WindowInfo info;
                info.number = e.number;
                info.ownerPid = e.pid;
                info.layer = e.layer;
                info.bounds = e.bounds;
                info.alpha = e.alpha;
                desktop->windows.push_back(info);
            }
        }
        const auto found = fitter.frontmostWindow();
        EXPECT_EQ(found ? std::optional(found->number) : std::nullopt, c.chosen);
        if (found) {
            EXPECT_EQ(found->frame, ok);
        }
    }
}

TEST_F(WindowFitterTest, DistanceMatcher) {
    desktop->screenList = {mainScreen()};
    const Rect listed{100, 100, 1000, 600};
    struct Case {
        const char* name;
        std::vector<std::pair<WindowNumber, std::optional<Rect>>> elements;
        std::optional<WindowNumber> used;
    };
    const Case cases[] = {
        {"equal distances: the first wins",
         {{1, Rect{103, 100, 1000, 600}}, {2, Rect{100, 100, 1003, 600}}},
         1},
        {"the nearest wins", {{1, Rect{105, 100, 1000, 600}}, {2, Rect{101, 101, 1000, 600}}}, 2},
        {"distance 8 is too far", {{1, Rect{104, 104, 1000, 600}}}, std::nullopt},
        {"an element without a frame is never nearest",
         {{1, std::nullopt}, {2, Rect{100, 100, 1007, 600}}},
         2},
        {"no elements", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<FakeWindowSystem>();
        fake->screenList = {mainScreen()};
        fake->elements[kApp];
        for (const auto& [n, frame] : c.elements) {
            fake->elements[kApp].push_back({n});
            if (frame) fake->elementFrames[n] = *frame;
        }
        WindowFitter f(fake, main);
        fitNow(f, main, {kWindow, kApp, listed}, 0.5);
        if (c.used) {
            ASSERT_EQ(fake->calls.size(), 3u);
            EXPECT_EQ(fake->calls[0].window, *c.used);
        } else {
            EXPECT_TRUE(fake->calls.empty());
            EXPECT_TRUE(f.originals().empty());
        }
    }
    // A process whose windows cannot be read fits nothing.
    EXPECT_EQ(fit({kWindow, 999, listed}, 0.5), std::nullopt);
}

TEST_F(WindowFitterTest, TheLoopGoesOnWhileTheWindowManagerAnswers) {
    desktop->screenList = {mainScreen()};
    const Rect before{100, 100, 1000, 600};
    desktop->addWindow(kWindow, kApp, before);
    desktop->holdAnswers = true;
    std::optional<std::optional<Rect>> answer;
    fitter.fit({kWindow, kApp, before}, 0.5, [&](std::optional<Rect> r) { answer = r; });
    // Remembered at once, so a restore asked meanwhile knows the window.
    EXPECT_EQ(fitter.originals().count(kWindow), 1u);
    bool ran = false;
    main.post([&] { ran = true; });
    main.runUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(answer) << "no answer before the manager's";
    // One step at a time: the next request goes out only once the last was answered.
    EXPECT_EQ(desktop->calls.size(), 1u);
    while (desktop->releaseOne()) main.runUntilIdle();
    EXPECT_EQ(desktop->calls, setSequence(kWindow, {501, 25, 438, 875}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Rect{501, 25, 438, 875}));
}

TEST_F(WindowFitterTest, AnswersArriveAfterTheFitterIsGoneAreDropped) {
    desktop->screenList = {mainScreen()};
    const Rect before{100, 100, 1000, 600};
    desktop->addWindow(kWindow, kApp, before);
    desktop->holdAnswers = true;
    bool answered = false;
    {
        WindowFitter gone(desktop, main);
        gone.fit({kWindow, kApp, before}, 0.5, [&](std::optional<Rect>) { answered = true; });
    }
    while (desktop->releaseOne()) main.runUntilIdle();
    EXPECT_FALSE(answered);
    EXPECT_EQ(desktop->calls.size(), 1u) << "the chain stops with its fitter";
}

}  // namespace
}  // namespace kestrune
