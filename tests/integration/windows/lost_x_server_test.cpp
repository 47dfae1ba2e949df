// Every X path of the host against a server that goes away under it: each answers "nothing" or
// fails its call, and none crashes the host.
#include <gtest/gtest.h>

#include <chrono>

#include "base/poll_executor.hpp"
#include "platform/linux/ewmh_apps/ewmh_connection.hpp"
#include "platform/linux/x11windows/x11_window_system.hpp"
#include "platform/linux/xcapture/xcb_screen_capture.hpp"
#include "platform/linux/xkb/xkb_layout_source.hpp"
#include "platform/linux/xsystem/x_desktop_controls.hpp"
#include "platform/linux/xtest/xtest_event_poster.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using testing::XvfbDisplay;
using testing::XvfbOptions;

TEST(LostXServer, EveryPathFailsItsCallsWithoutCrashing) {
    PollExecutor main;
    XvfbDisplay x{XvfbOptions{640, 480, true}};
    KESTRUNE_REQUIRE_DISPLAY(x);
    auto windows = X11WindowSystem::connect(main, x.display());
    auto apps = ewmh::EwmhConnection::open(x.display());
    auto poster = XTestEventPoster::open(main, x.display());
    auto controls = XDesktopControls::open(x.display());
    auto layouts = XkbLayoutSource::connect(main, x.display());
    XcbScreenCapture capture(XcbCaptureOptions::forDisplay(x.display()));
    ASSERT_TRUE(windows);
    ASSERT_TRUE(apps);
    ASSERT_TRUE(poster) << poster.error();
    ASSERT_TRUE(controls) << controls.error();
    ASSERT_TRUE(layouts);
    ASSERT_TRUE(capture.mainDisplayID());
    ASSERT_FALSE(windows->screens().empty());
    ASSERT_TRUE(layouts->current());

    x.stopServer();
    // Each connection notices at its next use; the loop keeps running meanwhile.
    main.runUntil([] { return false; }, std::chrono::milliseconds(200));

    EXPECT_TRUE(windows->onScreenWindows().empty());
    EXPECT_TRUE(windows->screens().empty());
    EXPECT_EQ(windows->frontmostProcess(), std::nullopt);
    EXPECT_FALSE(windows->connected());

    EXPECT_TRUE(apps->clients().empty());
    EXPECT_EQ(apps->activeWindow(), std::nullopt);
    EXPECT_FALSE(apps->postControlChord(0x61));
    apps->activate(1);
    EXPECT_FALSE(apps->dispatch([](ewmh::EventKind) {}));

    (*poster)->postKey(0, true, 0);
    (*poster)->postKey(0, false, 0);
    (*poster)->postMouse({});
    EXPECT_EQ((*poster)->pointerLocation(), std::nullopt);
    EXPECT_TRUE((*poster)->displayBounds().empty());
    EXPECT_FALSE((*poster)->isCapsLockOn());

    EXPECT_EQ((*controls)->isCapsLockOn(), std::nullopt);
    (*controls)->tapKey(DesktopKey::playPause);
    (*controls)->wakeDisplay();
    EXPECT_FALSE((*controls)->switchDesktop(1));

    EXPECT_EQ(layouts->current(), std::nullopt);
    EXPECT_EQ(capture.mainDisplayID(), std::nullopt);
    main.runUntil([] { return false; }, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace kestrune
