// A whole unlock against a stand-in lock screen: a focused X client that takes the keys, and a
// logind session (dbusmock) whose LockedHint it clears when the right password and Return arrive.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

// The XCB header has a struct member called explicit, a keyword in C++, so the word is renamed
// while it is read. The define is removed straight afterwards so that the headers below can use
// the keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "base/poll_executor.hpp"
#include "integration/input/input_recorder.hpp"
#include "platform/linux/logind/logind_session_lock.hpp"
#include "platform/linux/xsystem/x_desktop_controls.hpp"
#include "platform/linux/xtest/xtest_event_poster.hpp"
#include "services/system/screen_lock.hpp"
#include "support/dbus_mock.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::DbusMock;
using testing::DbusMockSpec;
using testing::InputRecorder;

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";

// The keys go from the screen lock through the injector and the X server to the recorder, while
// the lock state comes back from the mocked session. The test closes the loop between them by
// clearing the session's hint in unlock().
class Unlock : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_DISPLAY(xvfb);
        KESTRUNE_REQUIRE_DBUS(bus);
        logind =
            std::make_unique<DbusMock>(bus, DbusMockSpec::fromTemplate("org.freedesktop.login1", "logind"));
        KESTRUNE_REQUIRE_DBUSMOCK(*logind);
        ASSERT_EQ(logind
                      ->mock("/org/freedesktop/login1", "AddSession",
                             {"c1", "seat0", "uint32 1000", "user", "true"})
                      .status,
                  0);
        // Every test starts locked, since on an unlocked screen an unlock answers true without
        // typing anything.
        setLocked(true);
        // The recorder is ready before anything can post keys, so it misses none.
        recorder = std::make_unique<InputRecorder>(xvfb.display());
        ASSERT_TRUE(recorder->ok()) << recorder->error();
        auto poster = XTestEventPoster::open(executor, xvfb.display());
        ASSERT_TRUE(poster) << poster.error();
        injector = InputInjector::create(executor, *poster);
        auto desktop = XDesktopControls::open(xvfb.display());
        ASSERT_TRUE(desktop) << desktop.error();
        controls = *desktop;
        screenLock = ScreenLock::create(
            executor,
            std::make_shared<LogindSessionLock>(LogindOptions{bus.address(), bus.address(), "c1", 3000ms}),
            controls);
    }

    void setLocked(bool locked) {
        ASSERT_EQ(logind
                      ->call(kSessionPath, "org.freedesktop.login1.Session.SetLockedHint",
                             {locked ? "true" : "false"})
                      .status,
                  0);
    }

    // Runs an unlock while playing the lock screen: on Return it checks what was typed.
    std::optional<bool> unlock(std::string password, const std::string& accepted) {
        // Stays empty if no answer comes within ten seconds, which then equals neither true nor
        // false in the tests.
        std::optional<bool> result;
        bool answered = false;
        // The password parameter is a copy, so taking its contents leaves the caller's string
        // intact for later comparison.
        screenLock->unlock(SecureString::takeFrom(password), injector,
                           [&](bool unlocked) { result = unlocked; });
        executor.runUntil(
            [&] {
                if (result) return true;
                // The zero time-out only looks at what has already arrived. Blocking here would
                // hold up the executor, which also has to run the unlock itself.
                if (!answered &&
                    recorder->waitFor(
                        [](const auto& events) { return testing::typedText(events).ends_with("\r"); }, 0ms)) {
                    // Return is acted on once, even though the predicate keeps running until the
                    // result is in.
                    answered = true;
                    const auto typed = recorder->typedText();
                    // Only an exact match clears the hint. Otherwise the session stays locked and
                    // the screen lock has to reach its answer unaided.
                    if (typed == accepted + "\r") setLocked(false);
                }
                return false;
            },
            10s);
        return result;
    }

    // The display and the bus come first so that they outlive everything below that connects to
    // them.
    testing::XvfbDisplay xvfb;
    testing::DbusSession bus;
    std::unique_ptr<DbusMock> logind;
    std::unique_ptr<InputRecorder> recorder;
    PollExecutor executor;
    std::shared_ptr<InputInjector> injector;
    std::shared_ptr<XDesktopControls> controls;
    std::shared_ptr<ScreenLock> screenLock;
};

TEST_F(Unlock, TheLockScreenReceivesExactlyThePasswordAndReturn) {
    // With caps lock on, the password must still arrive as it is; the lock is put back afterwards.
    controls->setCapsLock(true);
    // Mixed case, a space, digits and punctuation: some keys need Shift, and caps lock would swap
    // the case of the letters if it stayed in force.
    const std::string password = "Correct horse-42!";
    EXPECT_EQ(unlock(password, password), true);
    EXPECT_EQ(recorder->typedText(), password + "\r");
    // Shift first, to wake the password field; it types nothing.
    const auto events = recorder->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().keysym, XKB_KEY_Shift_L);
    // Caps lock was turned off for typing at most, so it must be on again by the time the answer
    // is given.
    EXPECT_EQ(controls->isCapsLockOn(), true);
    EXPECT_FALSE(screenLock->isUnlocking());
}

TEST_F(Unlock, AWrongPasswordLeavesTheScreenLockedAndAnswersFalse) {
    const auto start = std::chrono::steady_clock::now();
    // The typed text never equals the accepted one, so the hint stays set throughout.
    EXPECT_EQ(unlock("wrong guess", "Correct horse-42!"), false);
    EXPECT_EQ(recorder->typedText(), "wrong guess\r");
    // About three seconds of checks after Return.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_TRUE(screenLock->isLocked());
}

TEST_F(Unlock, NothingIsPostedForAnEmptyPasswordOrAnUnlockedScreen) {
    // A lone Return would match the empty accepted text and clear the hint, turning the answer
    // into true; false shows that it was not typed.
    EXPECT_EQ(unlock("", ""), false);
    setLocked(false);
    EXPECT_EQ(unlock("Correct horse-42!", ""), true);
    // Gives late keys time to arrive. The recorder is never cleared, so the check below covers
    // both calls.
    executor.runUntil([] { return false; }, 300ms);
    EXPECT_TRUE(recorder->events().empty());
}

}  // namespace
}  // namespace kestrune
