// What every system action and media key does on the desktop.
#include <gtest/gtest.h>

#include "fakes/fake_desktop_controls.hpp"
#include "fakes/fake_session_lock.hpp"
#include "services/system/system_controls.hpp"

namespace kestrune {
namespace {

using testing::FakeDesktopControls;
using testing::FakeSessionLock;
using Kind = SystemAction::Kind;
using Lines = std::vector<std::string>;

// Builds the same text that FakeDesktopControls::tapKey logs, so expected lines compare directly;
// the two formats must change together.
std::string key(DesktopKey k) {
    return "key " + std::to_string(int(k));
}

// Wires real SystemControls to the fakes. The launcher captures this, so a Harness must stay at
// the address where it was built; the tests create it in place and don't copy or move it.
struct Harness {
    std::shared_ptr<FakeDesktopControls> desktop = std::make_shared<FakeDesktopControls>();
    std::shared_ptr<FakeSessionLock> session = std::make_shared<FakeSessionLock>();
    std::vector<std::vector<std::string>> launched;
    // What the launcher answers; false plays a program that could not be started.
    bool launches = true;
    // Declared last, so the fakes and the launch record it uses are built before it and destroyed
    // after it.
    SystemControls controls;

    explicit Harness(SystemControlsOptions options = {})
        : controls(
              desktop, session,
              [this](const std::vector<std::string>& argv) {
                  // Recorded even when launches is false, so launched counts tries, not successes.
                  launched.push_back(argv);
                  return launches;
              },
              std::move(options)) {}
};

// Mission control, app expose and spotlight share the overview key, and the space switches become
// steps of -1 and 1. Caps lock gives "caps on" because the fake starts with it off. Both logs are
// compared whole, so an extra call fails the case as well.
TEST(SystemControls, EachActionPostsOrCallsItsDesktopCounterpart) {
    struct Case {
        SystemAction action;
        Lines desktop;
        Lines session;
    };
    const Case cases[] = {
        {SystemAction::media(MediaKey::keyboardBrightnessDown),
         {key(DesktopKey::keyboardBrightnessDown)},
         {}},
        {{Kind::missionControl, {}}, {key(DesktopKey::overview)}, {}},
        {{Kind::appExpose, {}}, {key(DesktopKey::overview)}, {}},
        {{Kind::previousSpace, {}}, {"desktop -1"}, {}},
        {{Kind::nextSpace, {}}, {"desktop 1"}, {}},
        {{Kind::showDesktop, {}}, {"show desktop"}, {}},
        {{Kind::spotlight, {}}, {key(DesktopKey::overview)}, {}},
        {{Kind::lockScreen, {}}, {}, {"lock"}},
        {{Kind::toggleCapsLock, {}}, {"caps on"}, {}},
        {{Kind::wakeDisplay, {}}, {"wake"}, {}},
    };
    for (const auto& c : cases) {
        // Fresh fakes per action, so no caps lock state or log line carries over.
        Harness h;
        h.controls.perform(c.action);
        const auto name = std::string(rawValue(c.action.kind));
        EXPECT_EQ(h.desktop->log, c.desktop) << name;
        EXPECT_EQ(h.session->log, c.session) << name;
        // No overview program is configured: nothing is ever started.
        EXPECT_TRUE(h.launched.empty()) << name;
    }
}

TEST(SystemControls, MediaKeysPressTheSameDesktopKeys) {
    for (const auto& [media, name] : EnumNames<MediaKey>::names) {
        Harness h;
        h.controls.pressMediaKey(media);
        EXPECT_EQ(h.desktop->log, Lines{key(media)}) << name;
    }
}

// The toggle reads the state and sets the opposite. The fake stores what it is told, so starting
// from on, the first call logs "caps off", and the second reads false and logs "caps on".
TEST(SystemControls, CapsLockToggleFollowsTheKeyboardState) {
    Harness h;
    h.desktop->capsLock = true;
    h.controls.perform({Kind::toggleCapsLock, {}});
    h.controls.perform({Kind::toggleCapsLock, {}});
    EXPECT_EQ(h.desktop->log, (Lines{"caps off", "caps on"}));

    // An unreadable state is not guessed at.
    Harness unknown;
    unknown.desktop->capsLock = std::nullopt;
    unknown.controls.perform({Kind::toggleCapsLock, {}});
    EXPECT_TRUE(unknown.desktop->log.empty());
}

TEST(SystemControls, OverviewProgramRunsInPlaceOfTheKeyWhenItStarts) {
    const std::vector<std::string> overview{"/usr/bin/overview-tool", "--toggle"};
    // The configured argv must reach the launcher unchanged, arguments included.
    Harness h(SystemControlsOptions{overview});
    h.controls.perform({Kind::missionControl, {}});
    EXPECT_EQ(h.launched, std::vector<std::vector<std::string>>{overview});
    EXPECT_TRUE(h.desktop->log.empty());

    // The launch now fails, so the same action falls back to the overview key. The log was empty
    // until here, so its one line comes from this second call.
    h.launches = false;
    h.controls.perform({Kind::missionControl, {}});
    EXPECT_EQ(h.desktop->log, Lines{key(DesktopKey::overview)});
}

// The fakes answer false here but still log what they were asked, so a substitute action would
// show up as an extra line.
TEST(SystemControls, MissingDesktopsOrLockerChangeNothingElse) {
    Harness h;
    h.desktop->hasDesktops = false;
    h.session->locks = false;
    h.controls.perform({Kind::nextSpace, {}});
    h.controls.perform({Kind::showDesktop, {}});
    h.controls.perform({Kind::lockScreen, {}});
    // No key goes to the focused app in their place.
    EXPECT_EQ(h.desktop->log, (Lines{"desktop 1", "show desktop"}));
    EXPECT_EQ(h.session->log, Lines{"lock"});
}

}  // namespace
}  // namespace kestrune
