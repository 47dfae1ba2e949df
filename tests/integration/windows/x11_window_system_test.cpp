#include "platform/linux/x11windows/x11_window_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "base/poll_executor.hpp"
#include "platform/linux/ewmh_apps/ewmh_connection.hpp"
#include "streaming/fitter/window_fitter.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::XvfbDisplay;
using testing::XvfbOptions;

template <class F>
bool eventually(F pred, std::chrono::milliseconds timeout = 20000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// The fixed position 60, 70 is what the test without a manager expects to read back as the
// window's origin.
ChildProcess openWindow(const XvfbDisplay& x, const char* title, int w = 640, int h = 480) {
    return ChildProcess({KESTRUNE_TEST_WINDOW, "60", "70", std::to_string(w), std::to_string(h), title},
                        x.spawnOptions());
}

// A window of this process, on a connection of its own that closes with it.
struct OwnWindow {
    // Creates the window but does not map it, and the requests stay in the connection's buffer.
    // The caller maps it and then flushes or syncs, or the server may not see it.
    OwnWindow(const XvfbDisplay& x, Rect r, std::uint16_t border = 0,
              std::uint16_t windowClass = XCB_WINDOW_CLASS_INPUT_OUTPUT)
        : connection(xcb_connect(x.display().c_str(), nullptr)),
          screen(xcb_setup_roots_iterator(xcb_get_setup(connection)).data),
          window(xcb_generate_id(connection)) {
        // An InputOnly window has no depth and takes no border: with a border other than 0 the
        // server refuses the request. That is why the class also selects the visual here.
        xcb_create_window(
            connection, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(r.x),
            static_cast<std::int16_t>(r.y), static_cast<std::uint16_t>(r.width),
            static_cast<std::uint16_t>(r.height), border, windowClass,
            windowClass == XCB_WINDOW_CLASS_INPUT_ONLY ? XCB_COPY_FROM_PARENT : screen->root_visual, 0,
            nullptr);
    }
    ~OwnWindow() { xcb_disconnect(connection); }
    // A copy would disconnect the same connection a second time in its destructor.
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;
    // Returns once the server has handled every request sent so far.
    void sync() { free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    // The order of these three is part of the constructor: screen and window are both initialised
    // from connection, so it has to be declared first.
    xcb_connection_t* connection;
    xcb_screen_t* screen;
    xcb_window_t window;
};

// Fits on the real loop and runs it until the fit has answered (generously bounded).
std::optional<Rect> fitNow(PollExecutor& main, WindowFitter& fitter, const WindowRecord& w, double aspect) {
    std::optional<std::optional<Rect>> answer;
    fitter.fit(w, aspect, [&](std::optional<Rect> r) { answer = r; });
    EXPECT_TRUE(main.runUntil([&] { return answer.has_value(); }, std::chrono::seconds(20)))
        << "the fit never answered";
    return answer.value_or(std::nullopt);
}

void restoreNow(PollExecutor& main, WindowFitter& fitter) {
    bool done = false;
    fitter.restoreAll(std::nullopt, [&] { done = true; });
    EXPECT_TRUE(main.runUntil([&] { return done; }, std::chrono::seconds(20)))
        << "the restore never finished";
}

class X11WindowSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_DISPLAY(xvfb);
        system = X11WindowSystem::connect(main, xvfb.display());
        ASSERT_TRUE(system);
    }

    PollExecutor main;
    XvfbDisplay xvfb{XvfbOptions{1280, 800, true}};
    std::shared_ptr<X11WindowSystem> system;
};

TEST_F(X11WindowSystemTest, FitsAnotherProgramsWindowAndPutsItBack) {
    WindowFitter fitter(system, main);
    ChildProcess app = openWindow(xvfb, "fit me");
    std::optional<WindowRecord> found;
    // The manager lists the window before it marks it active: wait for both.
    ASSERT_TRUE(eventually(
        [&] {
            found = fitter.frontmostWindow();
            return found && found->pid == app.pid() && system->frontmostProcess() == app.pid();
        },
        20'000ms))
        << "the test window never became the frontmost window";
    const Rect original = found->frame;
    // The frame is the client plus the manager's decorations.
    EXPECT_GT(original.width, 640 - 1);
    EXPECT_GT(original.height, 480);
    EXPECT_EQ(system->frontmostProcess(), app.pid());

    const auto screens = system->screens();
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(screens.front().frame, (Rect{0, 0, 1280, 800}));

    // A bare screen: the whole of it is usable, so aspect 0.5 gives 400 x 800 in the middle.
    const auto fitted = fitNow(main, fitter, *found, 0.5);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(*fitted, (Rect{440, 0, 400, 800}));
    EXPECT_EQ(fitter.windowBounds(found->number), fitted);

    restoreNow(main, fitter);
    EXPECT_EQ(fitter.windowBounds(found->number), original);
    EXPECT_TRUE(fitter.originals().empty());

    app.stop();
    EXPECT_TRUE(eventually([&] { return !fitter.windowBounds(found->number); }));
}

TEST_F(X11WindowSystemTest, OwnWindowsAreSkippedEvenWhenActive) {
    WindowFitter fitter(system, main);
    ChildProcess app = openWindow(xvfb, "other");
    ASSERT_TRUE(eventually([&] { return system->frontmostProcess() == app.pid(); }));

    // A window of this process opened later is in front and active, yet never chosen.
    OwnWindow own(xvfb, {0, 0, 900, 700});
    xcb_map_window(own.connection, own.window);
    xcb_flush(own.connection);
    // Waiting for the activation matters: before it the other program would still be the frontmost
    // process, and the choice below would prove nothing about skipping.
    EXPECT_TRUE(eventually([&] { return system->frontmostProcess() == system->currentProcess(); }));
    const auto windows = system->onScreenWindows();
    ASSERT_GE(windows.size(), 2u);
    // The list runs from the top of the stack downwards, so the window activated last comes first.
    EXPECT_EQ(windows.front().number, own.window);
    EXPECT_EQ(windows.front().layer, 0);

    const auto found = fitter.frontmostWindow();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, app.pid());
    const auto elements = system->processWindows(app.pid());
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->size(), 1u);
    // A window element and a window record carry the same identifier, which lets one be matched
    // with the other.
    EXPECT_EQ(elements->front().window, found->number);
}

TEST_F(X11WindowSystemTest, DocksShrinkTheVisibleFrameAndAreNeverChosen) {
    ChildProcess dock({KESTRUNE_TEST_WINDOW, "0", "0", "1280", "30", "panel", "dock"}, xvfb.spawnOptions());
    ASSERT_TRUE(eventually([&] { return system->screens().front().visibleFrame.y == 30; }))
        << "the manager never reserved the dock's strip";
    EXPECT_EQ(system->screens().front().visibleFrame, (Rect{0, 30, 1280, 770}));
    EXPECT_EQ(system->screens().front().frame, (Rect{0, 0, 1280, 800}));

    WindowFitter fitter(system, main);
    ChildProcess app = openWindow(xvfb, "app");
    std::optional<WindowRecord> found;
    ASSERT_TRUE(eventually([&] {
        found = fitter.frontmostWindow();
        return found && found->pid == app.pid();
    }));
    for (const auto& w : system->onScreenWindows()) {
        if (w.ownerPid == dock.pid()) {
            EXPECT_NE(w.layer, 0);
        }
    }
    // Aspect 1 below the dock: 770 x 770, centred in the strip left free.
    EXPECT_EQ(fitNow(main, fitter, *found, 1.0), (Rect{255, 30, 770, 770}));
    restoreNow(main, fitter);
}

TEST_F(X11WindowSystemTest, WindowTypesDecideTheLayer) {
    struct Case {
        const char* types;  // in order of preference
        bool ordinary;
    };
    // An empty string makes the child set no type at all, which counts as ordinary. With
    // "toolbar,normal" the first entry is already a defined type, so the later "normal" changes
    // nothing.
    const Case cases[] = {
        {"", true},
        {"normal", true},
        {"dialog", true},
        {"utility", false},
        {"splash", false},
        {"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE,normal", true},  // the first type EWMH defines decides
        {"toolbar,normal", false},
    };
    std::vector<ChildProcess> apps;
    for (const auto& c : cases) {
        apps.emplace_back(
            std::vector<std::string>{KESTRUNE_TEST_WINDOW, "60", "70", "640", "480", "typed", c.types},
            xvfb.spawnOptions());
    }
    std::map<ProcessID, int> layers;
    ASSERT_TRUE(eventually([&] {
        // Each poll builds the map anew, so it describes one listing and not a mixture of several.
        layers.clear();
        for (const auto& w : system->onScreenWindows()) {
            if (w.ownerPid && w.layer) layers[*w.ownerPid] = *w.layer;
        }
        return std::all_of(apps.begin(), apps.end(),
                           [&](const ChildProcess& a) { return layers.count(a.pid()); });
    })) << "not every test window came up";
    // Every pid is known to be in the map here. Without the assertion above, operator[] would
    // insert 0 for a missing one and it would pass as ordinary.
    for (std::size_t i = 0; i < apps.size(); ++i) {
        SCOPED_TRACE(cases[i].types);
        EXPECT_EQ(layers[apps[i].pid()] == 0, cases[i].ordinary);
    }

    // The active application's dialog is the window to follow.
    WindowFitter fitter(system, main);
    ChildProcess dialog({KESTRUNE_TEST_WINDOW, "100", "100", "400", "300", "a dialog", "dialog"},
                        xvfb.spawnOptions());
    EXPECT_TRUE(eventually([&] {
        const auto found = fitter.frontmostWindow();
        return found && found->pid == dialog.pid();
    }));
}

// The root names a check window that is gone, as after a window manager died. The connection stays
// open: a server with no clients left may drop the root's properties.
std::unique_ptr<OwnWindow> leaveStaleManagerCheck(const XvfbDisplay& x) {
    auto check = std::make_unique<OwnWindow>(x, Rect{0, 0, 1, 1}, 0, XCB_WINDOW_CLASS_INPUT_ONLY);
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    // The length leaves out the terminating zero: the array has 25 bytes, the atom name 24.
    auto* atom = xcb_intern_atom_reply(check->connection,
                                       xcb_intern_atom(check->connection, 0, sizeof name - 1, name), nullptr);
    if (atom) {
        xcb_change_property(check->connection, XCB_PROP_MODE_REPLACE, check->screen->root, atom->atom,
                            XCB_ATOM_WINDOW, 32, 1, &check->window);
    }
    free(atom);
    // The property is written before the window is destroyed, and the sync afterwards makes sure
    // that both are done when the caller connects. The returned object is then useful only for its
    // open connection.
    xcb_destroy_window(check->connection, check->window);
    check->sync();
    return check;
}

TEST(X11WindowSystemBare, WorksWithoutAWindowManager) {
    for (const bool staleCheck : {false, true}) {
        SCOPED_TRACE(staleCheck ? "a dead manager's check on the root" : "never a manager");
        XvfbDisplay bare{XvfbOptions{1280, 800, false}};
        KESTRUNE_REQUIRE_DISPLAY(bare);
        auto stale = staleCheck ? leaveStaleManagerCheck(bare) : nullptr;
        PollExecutor main;
        std::shared_ptr<X11WindowSystem> system = X11WindowSystem::connect(main, bare.display());
        ASSERT_TRUE(system);
        WindowFitter fitter(system, main);
        ChildProcess app = openWindow(bare, "bare", 600, 400);
        std::optional<WindowRecord> found;
        // Nothing has the focus, so the first usable window is taken.
        ASSERT_TRUE(eventually([&] {
            found = fitter.frontmostWindow();
            return found.has_value();
        }));
        EXPECT_EQ(found->pid, app.pid());
        EXPECT_EQ(found->frame, (Rect{60, 70, 600, 400}));
        EXPECT_EQ(fitNow(main, fitter, *found, 0.5), (Rect{440, 0, 400, 800}));
        restoreNow(main, fitter);
        EXPECT_EQ(fitter.windowBounds(found->number), (Rect{60, 70, 600, 400}));
    }
}

TEST(X11WindowSystemBare, AskedSizeIncludesTheBorder) {
    XvfbDisplay bare{XvfbOptions{1280, 800, false}};
    KESTRUNE_REQUIRE_DISPLAY(bare);
    PollExecutor main;
    std::shared_ptr<X11WindowSystem> system = X11WindowSystem::connect(main, bare.display());
    ASSERT_TRUE(system);
    OwnWindow own(bare, {10, 20, 300, 200}, 5);
    xcb_map_window(own.connection, own.window);
    own.sync();
    const WindowElement w{own.window};

    EXPECT_EQ(system->elementFrame(w), (Rect{10, 20, 310, 210}));
    std::vector<bool> answers;
    system->setElementSize(w, 400, 300, [&](bool ok) {
        answers.push_back(ok);
        system->setElementPosition(w, 50, 60, [&](bool ok2) { answers.push_back(ok2); });
    });
    ASSERT_TRUE(main.runUntil([&] { return answers.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(system->elementFrame(w), (Rect{50, 60, 400, 300}));
}

TEST_F(X11WindowSystemTest, TheLoopRunsOnWhileAFitWaitsForTheManager) {
    WindowFitter fitter(system, main);
    ChildProcess app = openWindow(xvfb, "slow to settle");
    std::optional<WindowRecord> found;
    ASSERT_TRUE(eventually([&] {
        found = fitter.frontmostWindow();
        return found && found->pid == app.pid();
    }));
    std::optional<std::optional<Rect>> answer;
    fitter.fit(*found, 0.5, [&](std::optional<Rect> r) { answer = r; });
    EXPECT_FALSE(answer) << "the fit returned only once the manager had answered";
    // A task posted behind the fit runs before the fit is done: the loop never stood still.
    bool fitPendingWhenTaskRan = false;
    main.post([&] { fitPendingWhenTaskRan = !answer.has_value(); });
    ASSERT_TRUE(main.runUntil([&] { return answer.has_value(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(fitPendingWhenTaskRan);
    EXPECT_EQ(*answer, (Rect{440, 0, 400, 800}));
    restoreNow(main, fitter);
}

TEST_F(X11WindowSystemTest, AlwaysOnTopWindowsAreNotOrdinary) {
    ChildProcess above({KESTRUNE_TEST_WINDOW, "60", "70", "640", "480", "on top", "normal,above"},
                       xvfb.spawnOptions());
    ChildProcess plain = openWindow(xvfb, "plain");
    std::map<ProcessID, int> layers;
    ASSERT_TRUE(eventually([&] {
        layers.clear();
        for (const auto& w : system->onScreenWindows())
            if (w.ownerPid && w.layer) layers[*w.ownerPid] = *w.layer;
        return layers.count(above.pid()) && layers.count(plain.pid());
    }));
    EXPECT_NE(layers[above.pid()], 0);
    EXPECT_EQ(layers[plain.pid()], 0);
    // The app list reads them by the same rule.
    auto apps = ewmh::EwmhConnection::open(xvfb.display());
    ASSERT_TRUE(apps);
    std::map<ProcessID, int> appLayers;
    for (const auto& w : apps->clients())
        if (w.pid && w.layer) appLayers[*w.pid] = *w.layer;
    EXPECT_EQ(appLayers[above.pid()], layers[above.pid()]);
    EXPECT_EQ(appLayers[plain.pid()], 0);
    WindowFitter fitter(system, main);
    const auto found = fitter.frontmostWindow();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, plain.pid()) << "the window on top is never followed";
}

// Every call after the server went away answers "nothing" instead of crashing the host.
TEST(X11WindowSystemLost, ALostServerLeavesEveryCallAnsweringNothing) {
    PollExecutor main;
    XvfbDisplay x{XvfbOptions{640, 480, true}};
    KESTRUNE_REQUIRE_DISPLAY(x);
    std::shared_ptr<X11WindowSystem> system = X11WindowSystem::connect(main, x.display());
    ASSERT_TRUE(system);
    ChildProcess app = openWindow(x, "doomed", 300, 200);
    std::optional<WindowInfo> window;
    ASSERT_TRUE(eventually([&] {
        for (const auto& w : system->onScreenWindows())
            if (w.ownerPid == app.pid()) window = w;
        return window.has_value();
    }));
    // A move in flight when the server goes: it ends, failed, instead of waiting on a dead socket.
    std::optional<bool> pendingMove;
    system->setSettleTimeout(std::chrono::seconds(30));
    system->setElementSize({*window->number}, 500, 400, [&](bool ok) { pendingMove = ok; });
    x.stopServer();
    ASSERT_TRUE(main.runUntil([&] { return pendingMove.has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(pendingMove, false);
    // The connection notices only on its next use.
    ASSERT_TRUE(eventually([&] {
        system->onScreenWindows();
        return !system->connected();
    }));
    EXPECT_TRUE(system->onScreenWindows().empty());
    EXPECT_EQ(system->windowInfo(*window->number), std::nullopt);
    EXPECT_TRUE(system->screens().empty());
    EXPECT_EQ(system->frontmostProcess(), std::nullopt);
    EXPECT_EQ(system->processWindows(app.pid()), std::nullopt);
    EXPECT_EQ(system->elementFrame({*window->number}), std::nullopt);
    std::optional<bool> moved;
    system->setElementPosition({*window->number}, 10, 10, [&](bool ok) { moved = ok; });
    ASSERT_TRUE(main.runUntil([&] { return moved.has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(moved, false);
    WindowFitter fitter(system, main);
    EXPECT_EQ(fitter.frontmostWindow(), std::nullopt);
    EXPECT_EQ(fitNow(main, fitter, {*window->number, app.pid(), *window->bounds}, 0.5), std::nullopt);
}

}  // namespace
}  // namespace kestrune
