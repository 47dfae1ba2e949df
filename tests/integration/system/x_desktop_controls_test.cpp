// The desktop controls against a private X server: what a client sees, and what xset and the window
// manager report.
#include <gtest/gtest.h>
#include <xcb/screensaver.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "integration/input/input_recorder.hpp"
#include "platform/linux/xsystem/x_desktop_controls.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::InputRecorder;
using testing::RecordedEvent;

// Returns only the output and drops the exit status, so a command that fails shows up in the
// callers as text they can't find.
std::string run(const testing::XvfbDisplay& x, const std::vector<std::string>& argv) {
    return testing::runCommand(argv, x.spawnOptions()).output;
}

// Polls every 50 ms for up to 20 s, because other X clients and the window manager act in their
// own time. The last check after the deadline counts a change that came during the final sleep.
bool eventually(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

// The recorder stands in for the focused client, so the test sees the keysym a program would get,
// whichever keycode carried it. Caps Lock is then switched on and off, with a tapped key at the
// end to show that switching made no events.
TEST(XDesktopControls, KeysArriveAsTheirKeysymsAndCapsLockIsTheLockState) {
    testing::XvfbDisplay x;
    KESTRUNE_REQUIRE_DISPLAY(x);
    InputRecorder recorder(x.display());
    ASSERT_TRUE(recorder.ok()) << recorder.error();
    auto controls = XDesktopControls::open(x.display());
    ASSERT_TRUE(controls) << controls.error();

    const std::pair<DesktopKey, std::uint32_t> keys[] = {
        {DesktopKey::volumeUp, XKB_KEY_XF86AudioRaiseVolume},
        {DesktopKey::volumeDown, XKB_KEY_XF86AudioLowerVolume},
        {DesktopKey::mute, XKB_KEY_XF86AudioMute},
        {DesktopKey::brightnessUp, XKB_KEY_XF86MonBrightnessUp},
        {DesktopKey::brightnessDown, XKB_KEY_XF86MonBrightnessDown},
        {DesktopKey::keyboardBrightnessUp, XKB_KEY_XF86KbdBrightnessUp},
        {DesktopKey::keyboardBrightnessDown, XKB_KEY_XF86KbdBrightnessDown},
        {DesktopKey::playPause, XKB_KEY_XF86AudioPlay},
        {DesktopKey::next, XKB_KEY_XF86AudioNext},
        {DesktopKey::previous, XKB_KEY_XF86AudioPrev},
        {DesktopKey::overview, XKB_KEY_Super_L},
    };
    for (const auto& [key, keysym] : keys) {
        recorder.clear();
        (*controls)->tapKey(key);
        // A release follows its press, so once it is in, both events are. The count of two below
        // then also rules out extra keys, such as a modifier pressed around the tap.
        ASSERT_TRUE(recorder.waitForCount(RecordedEvent::Kind::keyRelease, 1)) << int(key);
        const auto events = recorder.events();
        ASSERT_EQ(events.size(), 2u) << int(key);
        EXPECT_EQ(events[0].kind, RecordedEvent::Kind::keyPress);
        EXPECT_EQ(events[0].keysym, keysym) << int(key);
    }

    // Set through the lock state, not a key press: the focused window sees nothing.
    recorder.clear();
    (*controls)->setCapsLock(true);
    EXPECT_EQ((*controls)->isCapsLockOn(), true);
    // xset is a separate client, so its answer shows that the server's own state changed and not
    // just a value the controls remember.
    EXPECT_NE(run(x, {"xset", "q"}).find("Caps Lock:   on"), std::string::npos);
    (*controls)->setCapsLock(false);
    EXPECT_EQ((*controls)->isCapsLockOn(), false);
    EXPECT_NE(run(x, {"xset", "q"}).find("Caps Lock:   off"), std::string::npos);
    // A key tapped after them arrives after anything they made: only its own two events are there.
    (*controls)->tapKey(DesktopKey::mute);
    ASSERT_TRUE(recorder.waitForCount(RecordedEvent::Kind::keyRelease, 1));
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 2u) << "the lock state was set without key events";
    EXPECT_EQ(events[0].keysym, XKB_KEY_XF86AudioMute);
}

TEST(XDesktopControls, WakeEndsTheScreenSaverWithoutDpms) {
    testing::XvfbDisplay x;
    KESTRUNE_REQUIRE_DISPLAY(x);
    auto controls = XDesktopControls::open(x.display());
    ASSERT_TRUE(controls) << controls.error();
    // The saver state is read over a connection of the test's own, independent of the one under
    // test.
    xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
    const auto root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // A query without a reply gives -1, which equals neither state the test waits for, so it is
    // polled again and never taken for a pass. The reply is allocated by xcb and freed here; free
    // accepts null.
    const auto saverState = [&] {
        auto* info = xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root), nullptr);
        const int state = info ? info->state : -1;
        std::free(info);
        return state;
    };
    run(x, {"xset", "s", "on"});
    run(x, {"xset", "s", "activate"});
    // The saver must be seen on first, or the check for off after wakeDisplay would pass with
    // nothing having been woken.
    ASSERT_TRUE(eventually([&] { return saverState() == XCB_SCREENSAVER_STATE_ON; }));
    (*controls)->wakeDisplay();  // Xvfb has no DPMS: that half is left out
    EXPECT_TRUE(eventually([&] { return saverState() == XCB_SCREENSAVER_STATE_OFF; }));
    xcb_disconnect(c);
}

// Switching and showing the desktop are carried out by a window manager. On a bare server both
// calls must return false and not claim success.
TEST(XDesktopControls, DesktopsNeedAWindowManager) {
    testing::XvfbDisplay bare;
    KESTRUNE_REQUIRE_DISPLAY(bare);
    auto controls = XDesktopControls::open(bare.display());
    ASSERT_TRUE(controls) << controls.error();
    EXPECT_FALSE((*controls)->switchDesktop(1));
    EXPECT_FALSE((*controls)->toggleShowingDesktop());
}

// Each request is checked through the root window properties that the window manager updates, read
// by xprop and not through the controls themselves.
TEST(XDesktopControls, DesktopsSwitchWithinTheirRowAndTheDesktopIsShown) {
    testing::XvfbOptions options;
    options.windowManager = true;
    testing::XvfbDisplay x(options);
    KESTRUNE_REQUIRE_DISPLAY(x);
    auto controls = XDesktopControls::open(x.display());
    ASSERT_TRUE(controls) << controls.error();
    const auto rootProperty = [&](const std::string& name) { return run(x, {"xprop", "-root", name}); };
    // The steps below count on four desktops, numbered 0 to 3.
    ASSERT_NE(rootProperty("_NET_NUMBER_OF_DESKTOPS").find("= 4"), std::string::npos)
        << rootProperty("_NET_NUMBER_OF_DESKTOPS");
    // Matching the start of the number is enough here: with desktops 0 to 3, "= 1" can't be the
    // beginning of "= 10".
    const auto onDesktop = [&](int n) {
        return eventually([&] {
            return rootProperty("_NET_CURRENT_DESKTOP").find("= " + std::to_string(n)) != std::string::npos;
        });
    };

    // The argument is a step relative to the current desktop: 0 + 1 gives 1, then 1 - 1 gives 0.
    EXPECT_TRUE((*controls)->switchDesktop(1));
    EXPECT_TRUE(onDesktop(1));
    EXPECT_TRUE((*controls)->switchDesktop(-1));
    EXPECT_TRUE(onDesktop(0));
    const auto showing = [&](int v) {
        return eventually([&] {
            return rootProperty("_NET_SHOWING_DESKTOP").find("= " + std::to_string(v)) != std::string::npos;
        });
    };
    // The result is true even though nothing moves, so true doesn't mean that the desktop changed.
    EXPECT_TRUE((*controls)->switchDesktop(-1));  // already at the first: stays
    // The manager handles requests in order: once the desktop shows, the switch before it was seen.
    EXPECT_TRUE((*controls)->toggleShowingDesktop());
    EXPECT_TRUE(showing(1));
    // A switch that wrapped round from the first desktop would show 3 here.
    EXPECT_NE(rootProperty("_NET_CURRENT_DESKTOP").find("= 0"), std::string::npos);
    EXPECT_TRUE((*controls)->toggleShowingDesktop());
    EXPECT_TRUE(showing(0));
}

}  // namespace
}  // namespace kestrune
