#include "services/input/input_injector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "fakes/fake_event_poster.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class InjectorTest : public ::testing::Test {
  protected:
    // The executor and poster must be declared before the injector, since its initializer uses
    // both and members are built in this order.
    ManualExecutor executor;
    std::shared_ptr<testing::FakeEventPoster> poster = std::make_shared<testing::FakeEventPoster>();
    std::shared_ptr<InputInjector> injector = InputInjector::create(executor, poster);

    // Compares whole lines, so "key 0 down 0x0" does not count its " repeat" variant.
    std::size_t countOf(const std::string& line) const {
        return static_cast<std::size_t>(std::count(poster->log.begin(), poster->log.end(), line));
    }
};

TEST_F(InjectorTest, EventFlagsTable) {
    struct Case {
        std::uint8_t bits;
        std::optional<std::uint16_t> code;
        bool caps;
        EventFlags expected;
    };
    // Flags are a sum of bits: option 0x80000 with caps lock 0x10000 gives 0x90000. In the last
    // row control 0x40000, caps lock 0x10000 and the arrow's 0xA00000 make 0xA50000.
    const Case cases[] = {
        {0, std::nullopt, false, 0},
        {ModifierSet::shift, std::nullopt, false, 0x20000},
        {ModifierSet::control | ModifierSet::command, std::nullopt, false, 0x140000},
        {ModifierSet::option, std::nullopt, true, 0x90000},
        {0xF0, std::nullopt, false, 0},  // bits above command mean nothing
        {0, 124, false, 0xA00000},       // right arrow
        {0, 96, false, 0x800000},        // F5
        {0, 117, false, 0x800000},       // forward delete
        {0, 36, false, 0},               // Return
        {0, 82, false, 0},               // keypad 0: no numeric-pad bit
        {ModifierSet::control, 123, true, 0xA50000},
    };
    for (const auto& c : cases) {
        poster->capsLock = c.caps;
        // 0xFFFF only marks "no key code" in the failure message.
        EXPECT_EQ(injector->eventFlags(ModifierSet{c.bits}, c.code), c.expected)
            << int(c.bits) << " " << c.code.value_or(0xFFFF);
    }
}

// A modifier's own event shows the state after the change: its press already carries the shift bit
// and its release no longer does.
TEST_F(InjectorTest, ShiftThenKeyCarriesHeldShift) {
    injector->key(56, true);
    injector->key(0, true);
    injector->key(0, false);
    injector->key(56, false);
    EXPECT_THAT(poster->log, ElementsAre("flags 56 down 0x20000", "key 0 down 0x20000", "key 0 up 0x20000",
                                         "flags 56 up 0x0"));
    poster->clear();
    poster->capsLock = true;
    injector->key(56, true);
    EXPECT_THAT(poster->log, ElementsAre("flags 56 down 0x30000"));
}

// Codes 56 and 60 both mean shift, so the flag must come from the set of held keys; clearing it on
// the first release would type the next key unshifted.
TEST_F(InjectorTest, ReleasingOneOfTwoShiftKeysKeepsShift) {
    injector->key(56, true);
    injector->key(60, true);
    injector->key(56, false);
    EXPECT_EQ(poster->log.back(), "flags 56 up 0x20000");
    injector->key(0, true);
    EXPECT_EQ(poster->log.back(), "key 0 down 0x20000");
    EXPECT_EQ(injector->heldModifierKeys().size(), 1u);
}

// The key is tracked among the held keys and adds no flag by itself; the caps lock bit comes from
// what the poster reports.
TEST_F(InjectorTest, CapsLockKeyIsAnOrdinaryKey) {
    injector->key(57, true);
    EXPECT_TRUE(injector->heldKeys().contains(57));
    EXPECT_TRUE(injector->heldModifierKeys().empty());
    EXPECT_THAT(poster->log, ElementsAre("key 57 down 0x0"));
}

TEST_F(InjectorTest, CombinationPressesOnlyTheModifiersThePhoneDoesNotHold) {
    // The low part 0x7B is key code 123, and the bit above it asks for control.
    injector->tapKey(std::uint32_t{0x2007B});  // control + left arrow
    EXPECT_THAT(poster->log, ElementsAre("flags 59 down 0x40000", "key 123 down 0xa40000",
                                         "key 123 up 0xa40000", "flags 59 up 0x0"));
    poster->clear();
    // The phone holds control: the combination adds shift and command around the key, never
    // letting go of control.
    injector->key(62, true);
    // Drops the line for the control press, so the log below holds only what the combination
    // posts.
    poster->clear();
    // Control is held through code 62, not the 59 that a combination would press itself, so the
    // check goes by modifier and not by key code. The added modifiers are released in reverse
    // order, and the flags end at 0x40000, the control still held.
    injector->tapKey(
        KeyCombo{12, ModifierSet{ModifierSet::control | ModifierSet::shift | ModifierSet::command}});
    EXPECT_THAT(poster->log,
                ElementsAre("flags 56 down 0x60000", "flags 55 down 0x160000", "key 12 down 0x160000",
                            "key 12 up 0x160000", "flags 55 up 0x60000", "flags 56 up 0x40000"));
    EXPECT_TRUE(injector->heldModifierKeys().contains(62));
    EXPECT_TRUE(injector->heldKeys().empty());
    EXPECT_FALSE(injector->isRepeating());
}

TEST_F(InjectorTest, HeldKeyRepeatsThenIsReleasedAfterSilence) {
    injector->key(0, true);
    // The fake's repeat delay is 500 ms and its interval 50 ms, so repeats are due at 500, 550,
    // 600 ms and so on.
    executor.advance(499ms);
    EXPECT_EQ(countOf("key 0 down 0x0 repeat"), 0u);
    executor.advance(1ms);
    EXPECT_EQ(countOf("key 0 down 0x0 repeat"), 1u);
    executor.advance(50ms);
    EXPECT_EQ(countOf("key 0 down 0x0 repeat"), 2u);
    // 1.5 s since the press: still repeating; just past it the key goes up and leaves the held set.
    executor.advance(950ms);
    // 499 + 1 + 50 + 950 puts the clock at exactly 1500 ms, which is still within the limit.
    EXPECT_TRUE(injector->heldKeys().contains(0));
    EXPECT_EQ(poster->log.back(), "key 0 down 0x0 repeat");
    executor.advance(50ms);
    EXPECT_EQ(poster->log.back(), "key 0 up 0x0");
    EXPECT_TRUE(injector->heldKeys().empty());
    EXPECT_FALSE(injector->isRepeating());
    const auto posted = poster->log.size();
    // Neither a repeat nor a second release may follow once the key is up.
    executor.advance(5s);
    EXPECT_EQ(poster->log.size(), posted);
}

TEST_F(InjectorTest, ActivityKeepsAHeldKeyDown) {
    poster->serverRepeats = true;  // the desktop repeats: the host only watches
    injector->key(0, true);
    // Each step of 1 s stays below the 1.5 s limit and noteActivity() starts the count again, so
    // the key survives 10 s in all.
    for (int i = 0; i < 10; ++i) {
        executor.advance(1s);
        injector->noteActivity();  // keysHeld
    }
    EXPECT_TRUE(injector->heldKeys().contains(0));
    EXPECT_THAT(poster->log, ElementsAre("key 0 down 0x0"));
    // 1600 ms after the last sign of activity the limit has passed. The release still comes from
    // the injector, though the repeats do not.
    executor.advance(1600ms);
    EXPECT_THAT(poster->log, ElementsAre("key 0 down 0x0", "key 0 up 0x0"));
}

TEST_F(InjectorTest, RepeatIntervalHasAFloor) {
    // An interval of 1 ms is raised: the first repeat comes at 100 ms, none follows by 116 ms, and
    // the second is there at 117 ms.
    poster->repeat = {100ms, 1ms};
    injector->key(0, true);
    executor.advance(100ms);
    executor.advance(16ms);
    EXPECT_EQ(countOf("key 0 down 0x0 repeat"), 1u);
    executor.advance(1ms);
    EXPECT_EQ(countOf("key 0 down 0x0 repeat"), 2u);
}

TEST_F(InjectorTest, OnlyTheLastPressedKeyRepeatsAndSilenceReleasesEveryKey) {
    injector->key(0, true);
    executor.advance(200ms);
    // Pressing key 11 takes the repeat over from key 0 at 200 ms, before its first repeat is due.
    // Releasing 11 ends the repeat and does not give it back to key 0.
    injector->key(11, true);
    injector->key(11, false);
    executor.advance(1s);
    EXPECT_TRUE(injector->heldKeys().contains(0));
    EXPECT_EQ(countOf("key 0 down 0x0 repeat"), 0u);
    EXPECT_EQ(countOf("key 11 down 0x0 repeat"), 0u);
    // No word from the phone: the earlier key does not stay stuck down.
    executor.advance(1s);
    EXPECT_TRUE(injector->heldKeys().empty());
    EXPECT_EQ(poster->log.back(), "key 0 up 0x0");
}

TEST_F(InjectorTest, PointerIsClampedToTheNearestDisplay) {
    poster->displays = {{0, 0, 1000, 800}, {1200, 0, 800, 600}};
    struct Case {
        Point to, expected;
    };
    // The far edges are exclusive, so the last points are 999 on the left display and 1200 + 800 -
    // 1 = 1999 on the right. Distance is to the clamped point: 1099.5 lies 100.5 from both 999 and
    // 1200, and the tie goes to the left display.
    const Case cases[] = {
        {{500, 400}, {500, 400}},    // on a display: unchanged
        {{1090, 100}, {999, 100}},   // in the gap, nearer the left display
        {{1110, 100}, {1200, 100}},  // nearer the right one: exactly on its left edge
        {{1500, 700}, {1500, 599}},  // below the right display
        {{-40000, -5}, {0, 0}},      {{70000, 70000}, {1999, 599}},
        {{1100, 900}, {999, 799}},    // below the gap
        {{1099.5, 300}, {999, 300}},  // equal distance: the display listed first
    };
    for (const auto& c : cases) {
        injector->movePointer(c.to, {});
        EXPECT_EQ(poster->mouse.back().location, c.expected) << c.to.x << "," << c.to.y;
    }
}

TEST_F(InjectorTest, ConfinementKeepsThePointerInside) {
    // The area spans x 100 to 500 and y 100 to 400. The pointer stays 1 inside the near edges and
    // 2 inside the far ones, so (50, 600) becomes (100 + 1, 400 - 2).
    injector->setConfinement(Rect{100, 100, 400, 300});
    injector->movePointer({50, 600}, {});
    EXPECT_EQ(poster->mouse.back().location, (Point{101, 398}));
    injector->setConfinement(Rect{100, 100, 2, 300});
    injector->movePointer({50, 200}, {});
    EXPECT_EQ(poster->mouse.back().location.x, 100);   // maxX - 2 wins over minX + 1
    injector->setConfinement(Rect{100, 100, 0, 300});  // empty: ignored
    injector->movePointer({50, 600}, {});
    EXPECT_EQ(poster->mouse.back().location, (Point{50, 600}));
}

TEST_F(InjectorTest, MovesBecomeDragsAndDeltasAreRounded) {
    // Halves round away from zero in both directions.
    injector->movePointer({10, 10}, {2.5, -2.5});
    EXPECT_EQ(poster->mouse.back().type, MouseEventType::mouseMoved);
    EXPECT_EQ(poster->mouse.back().deltaX, 3);
    EXPECT_EQ(poster->mouse.back().deltaY, -3);
    injector->button(MouseButton::right, true);
    // Converting NaN or a value beyond the integer range is undefined in C++, so the injector must
    // deal with both first: NaN counts as no movement, and a huge delta keeps its sign.
    injector->movePointer({10, 10}, {std::nan(""), 1e300});
    EXPECT_EQ(poster->mouse.back().type, MouseEventType::rightMouseDragged);
    EXPECT_EQ(poster->mouse.back().deltaX, 0);
    EXPECT_GT(poster->mouse.back().deltaY, 0);
    // With both buttons down the left one decides the drag type, although the right was pressed
    // first.
    injector->button(MouseButton::left, true);
    injector->movePointer({10, 10}, {});
    EXPECT_EQ(poster->mouse.back().type, MouseEventType::leftMouseDragged);
    EXPECT_EQ(poster->mouse.back().button, MouseButton::left);
}

TEST_F(InjectorTest, ClickCounting) {
    // Each click posts a press and a release, so the second click is at indexes 2 and 3. Both
    // events of a click carry the same count.
    injector->click(MouseButton::left);
    EXPECT_EQ(poster->mouse.back().clickState, 1);
    executor.advance(300ms);
    poster->pointer = Point{105.9, 100};  // 5.9 points away
    injector->click(MouseButton::left);
    EXPECT_EQ(poster->mouse[2].clickState, 2);
    EXPECT_EQ(poster->mouse[3].clickState, 2);
    executor.advance(500ms);  // exactly the interval still counts
    injector->click(MouseButton::left);
    EXPECT_EQ(poster->mouse.back().clickState, 3);
    injector->click(MouseButton::left);
    EXPECT_EQ(poster->mouse.back().clickState, 4);  // no upper bound
    // A different button starts again at 1, even at the same place and moment.
    injector->click(MouseButton::right);
    EXPECT_EQ(poster->mouse.back().clickState, 1);
    // The distance limit is exclusive: 5.9 points continued the series above, while 111.9 - 105.9
    // = 6 ends it.
    poster->pointer = Point{111.9, 100};  // 6 points from the last press
    injector->click(MouseButton::right);
    EXPECT_EQ(poster->mouse.back().clickState, 1);
    // The pointer has not moved since the last click, so only the extra millisecond over 500
    // resets the count.
    executor.advance(501ms);
    poster->pointer = Point{111.9, 100};
    injector->click(MouseButton::right);
    EXPECT_EQ(poster->mouse.back().clickState, 1);
    EXPECT_TRUE(injector->buttonsDown().empty());
}

TEST_F(InjectorTest, ButtonReleaseOnlyWhenHeld) {
    // A release without a press is swallowed, so the desktop does not see an unmatched button up.
    injector->button(MouseButton::left, false);
    EXPECT_THAT(poster->log, IsEmpty());
    injector->button(MouseButton::left, true);
    executor.advance(100ms);
    injector->button(MouseButton::left, false);
    // The press comes 100 ms after the first one at the same place, so it counts as the second
    // click, and its release repeats that count.
    injector->button(MouseButton::left, true);
    injector->button(MouseButton::left, false);
    ASSERT_EQ(poster->mouse.size(), 4u);
    EXPECT_EQ(poster->mouse[0].type, MouseEventType::leftMouseDown);
    EXPECT_EQ(poster->mouse[1].type, MouseEventType::leftMouseUp);
    EXPECT_EQ(poster->mouse[1].clickState, 1);
    EXPECT_EQ(poster->mouse[2].clickState, 2);
    EXPECT_EQ(poster->mouse[3].clickState, 2);
}

TEST_F(InjectorTest, ReleaseAll) {
    // With nothing held, no event is posted, so the call may be made at any time.
    injector->releaseAll();
    EXPECT_THAT(poster->log, IsEmpty());
    EXPECT_FALSE(injector->isRepeating());

    injector->key(55, true);
    injector->key(56, true);
    injector->key(0, true);
    injector->button(MouseButton::right, true);
    poster->clear();
    // Ordinary keys go up before modifiers, and the flags shrink with each release: command and
    // shift make 0x120000, shift alone 0x20000, then 0. The fourth line is the mouse button.
    injector->releaseAll();
    ASSERT_EQ(poster->log.size(), 4u);
    EXPECT_EQ(poster->log[0], "key 0 up 0x120000");  // the modifiers still held are in its flags
    EXPECT_EQ(poster->log[1], "flags 55 up 0x20000");
    EXPECT_EQ(poster->log[2], "flags 56 up 0x0");
    EXPECT_EQ(poster->mouse.back().type, MouseEventType::rightMouseUp);
    EXPECT_EQ(poster->mouse.back().clickState, 1);
    EXPECT_FALSE(injector->isRepeating());
    EXPECT_TRUE(injector->heldKeys().empty() && injector->heldModifierKeys().empty() &&
                injector->buttonsDown().empty());
    // No repeat or silence timer may fire afterwards and post a second release.
    executor.advance(5s);
    EXPECT_EQ(poster->log.size(), 4u);
}

TEST_F(InjectorTest, RepeatEndsWithTheInjector) {
    injector->key(0, true);
    // Drops the fixture's pointer while a repeat is pending; the scheduled work must neither keep
    // the injector alive nor touch it once gone. No key up is posted here either, so held keys
    // need releaseAll() beforehand.
    injector.reset();
    executor.advance(5s);
    EXPECT_THAT(poster->log, ElementsAre("key 0 down 0x0"));
}

}  // namespace
}  // namespace kestrune
