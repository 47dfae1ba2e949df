// The unlock sequence on a virtual clock: what is typed, when, and what the answer is.
#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "fakes/fake_desktop_controls.hpp"
#include "fakes/fake_event_poster.hpp"
#include "fakes/fake_session_lock.hpp"
#include "services/system/screen_lock.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The password goes through a real InputInjector into a fake poster, so the tests compare logged
// key events. The lock state comes from a fake session that each test sets by hand.
struct ScreenLockTest : ::testing::Test {
    ManualExecutor executor;
    std::shared_ptr<testing::FakeEventPoster> poster = std::make_shared<testing::FakeEventPoster>();
    std::shared_ptr<testing::FakeSessionLock> session = std::make_shared<testing::FakeSessionLock>();
    std::shared_ptr<testing::FakeDesktopControls> desktop = std::make_shared<testing::FakeDesktopControls>();
    std::shared_ptr<InputInjector> injector;
    std::shared_ptr<ScreenLock> screenLock;
    // Empty until the callback runs, which lets a test tell "no answer yet" from the answer false.
    std::optional<bool> result;
    TimePoint answeredAt;

    void SetUp() override {
        // a, s and d with their capitals.
        const char16_t keys[][2] = {{u'a', u'A'}, {u's', u'S'}, {u'd', u'D'}};
        // Codes 0, 1 and 2 type a, s and d; modifier state 2 is Shift. No other character has a
        // key here.
        for (std::uint16_t code = 0; code < 3; ++code) {
            poster->layout[{code, 0}] = KeyTranslation{std::u16string(1, keys[code][0])};
            poster->layout[{code, 2}] = KeyTranslation{std::u16string(1, keys[code][1])};
        }
        injector = InputInjector::create(executor, poster);
        screenLock = ScreenLock::create(executor, session, desktop);
    }

    // Taken by value, so that takeFrom works on a string of its own and not on the constant one in
    // a case table.
    void unlock(std::string password) {
        screenLock->unlock(SecureString::takeFrom(password), injector, [this](bool unlocked) {
            result = unlocked;
            answeredAt = executor.now();
        });
    }
    // Keeps only lines that start with "key" or "flags", dropping begin, end and pause, for tests
    // that care about which keys were pressed and not about pacing.
    std::vector<std::string> keyLines() const {
        Lines out;
        for (const auto& line : poster->log)
            if (line.rfind("key", 0) == 0 || line.rfind("flags", 0) == 0) out.push_back(line);
        return out;
    }
};

// The steps, counted from the request: wake the screen at 0 ms, tap Shift at 600, type the
// password at 1300, press Return at 1450, and check the lock for the first time at 1700.
TEST_F(ScreenLockTest, TypesShiftThePasswordAndReturnThenAnswersWhenTheLockGoes) {
    const auto start = executor.now();
    unlock("aS");
    EXPECT_EQ(desktop->log, Lines{"wake"});
    EXPECT_TRUE(screenLock->isUnlocking());
    // Stopping 1 ms short and then adding it pins the delay from both sides: a step that came
    // early or late would fail.
    executor.advance(599ms);
    EXPECT_TRUE(poster->log.empty());
    executor.advance(1ms);
    // This Shift is a tap of its own with no modifier flag set. The capital S below instead holds
    // Shift through "flags 56" lines around key 1.
    EXPECT_EQ(poster->log, (Lines{"key 56 down 0x0", "key 56 up 0x0"}));
    executor.advance(700ms);
    EXPECT_EQ(poster->log, (Lines{"key 56 down 0x0", "key 56 up 0x0", "begin", "key 0 down 0x0",
                                  "key 0 up 0x0", "pause 14", "flags 56 down 0x20000", "key 1 down 0x20000",
                                  "key 1 up 0x20000", "flags 56 up 0x0", "pause 14", "end"}));
    poster->clear();
    executor.advance(149ms);
    EXPECT_TRUE(poster->log.empty());
    executor.advance(1ms);
    EXPECT_EQ(poster->log, (Lines{"key 36 down 0x0", "key 36 up 0x0"}));

    // The lock goes before the first check, so that check, 250 ms after Return, already answers
    // true.
    session->locked = false;
    executor.advance(250ms);
    EXPECT_EQ(result, true);
    EXPECT_EQ(answeredAt - start, 600ms + 700ms + 150ms + 250ms);
    EXPECT_FALSE(screenLock->isUnlocking());
}

TEST_F(ScreenLockTest, AWrongPasswordAnswersFalseAfterTwelveChecks) {
    unlock("sad");
    // 600 + 700 + 150 ms, the three waits before Return.
    executor.advance(1450ms);  // Return is posted
    ASSERT_EQ(keyLines().back(), "key 36 up 0x0");
    const auto returned = executor.now();
    // Checks come every 250 ms, so twelve of them take 3000 ms. At 2999 ms eleven have found the
    // screen locked, and none of those may answer.
    executor.advance(2999ms);
    EXPECT_EQ(result, std::nullopt);
    executor.advance(1ms);
    EXPECT_EQ(result, false);
    EXPECT_EQ(answeredAt - returned, 3s);
    EXPECT_FALSE(screenLock->isUnlocking());
}

TEST_F(ScreenLockTest, RefusedRequestsTypeNothingAndAnswerAtOnce) {
    struct Case {
        const char* name;
        std::string password;
        // An empty optional here and in onConsole means that the state could not be read.
        std::optional<bool> locked;
        std::optional<bool> onConsole;
        bool answer;
    };
    // Only the session that is not locked answers true, since there is nothing left to unlock. An
    // unreadable state counts against the request in both columns. The C1 case is valid UTF-8 for
    // U+0085, so it has to be refused as a control character and not as broken text.
    const Case cases[] = {
        {"empty password", "", true, true, false},
        {"newline in the password", "sa\nd", true, true, false},
        {"tab in the password", "sa\td", true, true, false},
        {"DEL in the password", "sa\x7f", true, true, false},
        {"C1 control in the password", "sa\xc2\x85", true, true, false},
        {"not UTF-8", "sa\xff", true, true, false},
        {"not on the console", "sad", true, false, false},
        {"console state unreadable", "sad", true, std::nullopt, false},
        {"not locked", "sad", false, true, true},
        // The lock state cannot be read: not reported as unlocked.
        {"lock state unreadable", "sad", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        // Builds a new injector and ScreenLock for each case. The fakes stay the same, so anything
        // a case logged would also fail the cases after it.
        SetUp();
        // Without this, an answer left from the case before could pass for this one.
        result.reset();
        session->locked = c.locked;
        session->onConsole = c.onConsole;
        unlock(c.password);
        // The executor has not been advanced, so the answer must come from within unlock() itself.
        EXPECT_EQ(result, c.answer) << c.name;
        EXPECT_TRUE(poster->log.empty()) << c.name;
        // Even the wake call is left out for a refused request.
        EXPECT_TRUE(desktop->log.empty()) << c.name;
        EXPECT_FALSE(screenLock->isUnlocking()) << c.name;
    }
}

TEST_F(ScreenLockTest, ASecondRequestDuringTheSequenceAnswersAtOnceWithoutTyping) {
    unlock("sad");
    executor.advance(600ms);  // in the pause after Shift
    std::optional<bool> second;
    std::string password = "dad";
    screenLock->unlock(SecureString::takeFrom(password), injector, [&](bool unlocked) { second = unlocked; });
    EXPECT_EQ(second, false);
    // The first request carries on undisturbed: the keys are 1, 0, 2 for "sad", with nothing from
    // "dad".
    executor.advance(700ms);
    EXPECT_EQ(keyLines(), (Lines{"key 56 down 0x0", "key 56 up 0x0", "key 1 down 0x0", "key 1 up 0x0",
                                 "key 0 down 0x0", "key 0 up 0x0", "key 2 down 0x0", "key 2 up 0x0"}));
}

TEST_F(ScreenLockTest, TypingStopsAtTheNextCharacterOnceTheLockGoes) {
    unlock("sad");
    executor.advance(600ms);
    // Reads so far: the start, before Shift; each character and the step before typing read once more.
    session->unlocksAtRead = session->reads + 3;
    // The three reads are the step before typing, then s, then a. The third finds the screen
    // unlocked, so s is typed and a is not. The answer true comes within this step, with no Return
    // and no wait for the later checks.
    executor.advance(700ms);
    EXPECT_EQ(keyLines(), (Lines{"key 56 down 0x0", "key 56 up 0x0", "key 1 down 0x0", "key 1 up 0x0"}));
    EXPECT_EQ(result, true);
    EXPECT_FALSE(screenLock->isUnlocking());
}

TEST_F(ScreenLockTest, APasswordTheLayoutCannotTypeIsNotTypedAtAll) {
    unlock("sa\xc3\xa9");  // é has no key here, and the keymap is never changed for a password
    // Reaches the typing step at 600 + 700 ms. The whole password is checked before its first key,
    // so s and a are not typed either, and the answer is false without pressing Return.
    executor.advance(1300ms);
    EXPECT_EQ(keyLines(), (Lines{"key 56 down 0x0", "key 56 up 0x0"}));
    EXPECT_EQ(result, false);
    EXPECT_FALSE(screenLock->isUnlocking());
}

TEST_F(ScreenLockTest, AnUnreadableStateWhilePollingIsNotSuccess) {
    unlock("sad");
    executor.advance(1450ms);
    // From here each check reads no state at all. That counts as still locked, so the checks run
    // out after 3 s and the answer is false.
    session->locked = std::nullopt;
    executor.advance(3s);
    EXPECT_EQ(result, false);
}

}  // namespace
}  // namespace kestrune
