// The main loop keeps its one-second tick while the lock state's D-Bus peer is stopped (SIGSTOP) and
// the X server is held by a grab, as a hung window manager holds it: the tick reads the caches, only
// their workers wait. A behaviour check under load, so the bound is generous (50 ms on a busy CI
// machine); the design goal is a few milliseconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/poll_executor.hpp"
#include "platform/linux/logind/logind_session_lock.hpp"
#include "platform/linux/make_linux_platform.hpp"
#include "steady_ticks.hpp"
#include "streaming/fitter/window_fitter.hpp"
#include "support/dbus_mock.hpp"
#include "support/dbus_session.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::DbusMock;
using testing::DbusMockSpec;
using testing::DbusSession;
using testing::XvfbDisplay;

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";
constexpr auto kBound = 50ms;

TEST(LoopKeepsTime, AStoppedBusPeerAndAGrabbedServerDoNotDelayTheTick) {
    XvfbDisplay xvfb;
    KESTRUNE_REQUIRE_DISPLAY(xvfb);
    DbusSession bus;
    KESTRUNE_REQUIRE_DBUS(bus);
    DbusMock logind(bus, DbusMockSpec::fromTemplate("org.freedesktop.login1", "logind"));
    KESTRUNE_REQUIRE_DBUSMOCK(logind);
    ASSERT_EQ(
        logind.mock("/org/freedesktop/login1", "AddSession", {"c1", "seat0", "uint32 1000", "user", "true"})
            .status,
        0);
    ASSERT_EQ(logind.call(kSessionPath, "org.freedesktop.login1.Session.SetLockedHint", {"true"}).status, 0);

    // A window of our own to follow.
    xcb_connection_t* x = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t window = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 10, 20, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(x, window);
    xcb_flush(x);

    PollExecutor main;
    const LogindOptions logindOptions{bus.address(), bus.address(), "c1", 500ms};
    LinuxPlatformOptions options;
    options.parts = kPlatformWindows | kPlatformSystem;
    options.display = xvfb.display();
    options.logind = logindOptions;
    auto platform = makeLinuxPlatform(main, options);
    ASSERT_TRUE(platform) << platform.error();
    WindowFitter fitter(platform->windows, main);
    ASSERT_TRUE(main.runUntil(
        [&] { return platform->sessionLock->isLocked() == true && fitter.windowBounds(window).has_value(); },
        20s));

    // The tick as the controller runs it: at whole seconds, reading what the session's tick reads.
    std::optional<bool> lastLocked;
    std::optional<Rect> lastBounds;
    testing::SteadyTicks ticks(main, [&] {
        lastLocked = platform->sessionLock->isLocked();
        (void)platform->sessionLock->isOnConsole();
        (void)fitter.frontmostWindow();
        lastBounds = fitter.windowBounds(window);
        (void)platform->windows->screens();
    });
    ticks.start();
    ASSERT_TRUE(main.runUntil([&] { return ticks.count() == 2; }, 10s));

    // The peer stops answering, and the server serves nobody but the grabbing client.
    ASSERT_EQ(::kill(logind.pid(), SIGSTOP), 0);
    xcb_grab_server(x);
    xcb_flush(x);
    // Both really stall: a direct read times out, another client's request waits.
    EXPECT_EQ(LogindSessionLock(logindOptions).isLocked(), std::nullopt);
    std::atomic<bool> otherClientAnswered = false;
    std::thread otherClient = testing::otherXClientRoundTrip(xvfb.display(), otherClientAnswered);

    ticks.clear();
    ASSERT_TRUE(main.runUntil([&] { return ticks.count() == 30; }, 60s));
    EXPECT_FALSE(otherClientAnswered);
    ticks.expectOnTime("with the peer stopped and the server grabbed", kBound);
    // The window cache still answers with what it last read; the lock cache with what its reader
    // says of a peer that does not answer within the time-out: nothing, as the direct read above.
    EXPECT_EQ(lastBounds, (Rect{10, 20, 300, 200}));
    EXPECT_EQ(lastLocked, std::nullopt);

    // Once both answer again, the caches follow them.
    xcb_ungrab_server(x);
    xcb_flush(x);
    ASSERT_EQ(::kill(logind.pid(), SIGCONT), 0);
    otherClient.join();
    ASSERT_EQ(logind.call(kSessionPath, "org.freedesktop.login1.Session.SetLockedHint", {"false"}).status, 0);
    const std::uint32_t moved[] = {50, 60};
    xcb_configure_window(x, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, moved);
    xcb_flush(x);
    EXPECT_TRUE(main.runUntil(
        [&] { return lastLocked == false && lastBounds && lastBounds->x == 50 && lastBounds->y == 60; },
        20s));
    ticks.stop();
    *platform = Platform{};
    xcb_disconnect(x);
}

}  // namespace
}  // namespace kestrune
