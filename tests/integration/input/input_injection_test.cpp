// The injector against a real X server: what a client on the display receives.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

// explicit is a C++ keyword, so a struct member of that name in xcb/xkb.h would not compile as
// C++. The macro renames it for this one include and is undone straight after, or explicit
// constructors in the headers below would break.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <iostream>
#include <set>

#include "base/poll_executor.hpp"
#include "integration/input/input_recorder.hpp"
#include "platform/linux/xtest/xtest_event_poster.hpp"
#include "services/input/input_injector.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::InputRecorder;
using Kind = testing::RecordedEvent::Kind;

// Names rather than numbers make a failed comparison readable. The buffer starts zeroed and its
// size is passed along, so a longer name is cut off, not written past the end.
std::string keysymName(std::uint32_t sym) {
    char name[64] = {};
    xkb_keysym_get_name(sym, name, sizeof name);
    return name;
}

// Server, recorder, executor and poster are started once and shared by the tests; only the
// injector is new for each. Layout and caps lock live in the server, so a test that changes them
// has to put them back for the next one.
class InputInjection : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The edge test depends on this size: its largest coordinates are 1919 and 1079.
        xvfb = new testing::XvfbDisplay(testing::XvfbOptions{1920, 1080, false});
        // Without a server the other pointers stay null. SetUp therefore checks the display before
        // it touches the recorder.
        if (!xvfb->ok()) return;
        recorder = new InputRecorder(xvfb->display());
        executor = new PollExecutor;
        auto opened = XTestEventPoster::open(*executor, xvfb->display());
        // The shared_ptr sits on the heap so that TearDownTestSuite decides when this reference
        // goes, not static destruction at exit. If opening failed, poster stays null and the
        // assertion in SetUp reports it.
        if (opened) poster = new std::shared_ptr<XTestEventPoster>(*opened);
        // The recorder must fetch the changed map before a lent key is taken back; leave it room on
        // a loaded machine.
        if (poster) (*poster)->setRemapHold(250ms);
    }
    static void TearDownTestSuite() {
        // The order matters: the poster goes before the executor it was opened on, and the server
        // goes last because the poster and the recorder are its clients. Pointers still null after
        // a failed setup are fine to delete.
        delete poster;
        delete executor;
        delete recorder;
        delete xvfb;
        poster = nullptr;
        executor = nullptr;
        recorder = nullptr;
        xvfb = nullptr;
    }
    void SetUp() override {
        KESTRUNE_REQUIRE_DISPLAY(*xvfb);
        ASSERT_TRUE(recorder->ok()) << recorder->error();
        ASSERT_TRUE(poster) << "no XTest poster";
        // A new injector starts with no held keys from the test before, and clearing the recorder
        // drops events that arrived between tests.
        injector = InputInjector::create(*executor, *poster);
        recorder->clear();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp failed or skipped, so injector and executor may
        // still be null here.
        if (injector) injector->releaseAll();
        // Let the restore of lent keycodes and any release run before the next case.
        if (executor) executor->runUntil([] { return false; }, 300ms);
    }

    // Runs the executor (real time) until the recorder sees pred.
    bool runUntil(const std::function<bool(const std::vector<testing::RecordedEvent>&)>& pred,
                  Duration timeout = 5s) {
        // The recorder is asked with a zero timeout, so the check returns at once and the executor
        // keeps running. Waiting in the recorder itself would block this thread, and typing that
        // is queued on the executor would never go out.
        return executor->runUntil([&] { return recorder->waitFor(pred, 0ms); }, timeout);
    }

    // Takes a Mac key code, not an X keycode: 0 is the "a" key, which the server knows as 38.
    void tap(std::uint16_t code) {
        injector->key(code, true);
        injector->key(code, false);
    }

    // Sets the lock from a connection of its own, so the change comes from outside the poster, as
    // if another program had made it.
    static void setCapsLock(bool on) {
        xcb_connection_t* c = xcb_connect(xvfb->display().c_str(), nullptr);
        // The server refuses XKB requests from a client that has not announced the extension
        // first, so this comes before the lock request. The reply itself is not needed; free
        // accepts null if there is none.
        std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
        // The first mask names the modifiers to change and the second gives their new value. Only
        // Lock is named, so other modifiers keep their state; the zeros leave the group and the
        // latches alone.
        xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, on ? XCB_MOD_MASK_LOCK : 0, 0,
                                 0, 0, 0, 0);
        // The lock request has no reply, so this one serves as a round trip: once its answer is
        // here, the server has handled the lock too. It also sends out the buffered request before
        // the disconnect.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
    }
    static bool capsLockOn() {
        xcb_connection_t* c = xcb_connect(xvfb->display().c_str(), nullptr);
        std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
        auto* state = xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
        // lockedMods holds what is locked, so a caps lock key that is merely pressed does not
        // count. A missing reply reads as off.
        const bool on = state && (state->lockedMods & XCB_MOD_MASK_LOCK);
        std::free(state);
        xcb_disconnect(c);
        return on;
    }

    // What the server holds down right now, and whether any keycode carries the keysym.
    struct ServerState {
        std::uint16_t buttonMask = 0;
        std::set<std::uint8_t> keysDown;
        bool keymapHas(std::uint32_t keysym) const { return keysyms.contains(keysym); }
        std::set<std::uint32_t> keysyms;
    };
    // Asks the server through a fresh connection, independent of what the recorder has seen. This
    // also works after a poster has closed, when its own connection can no longer be asked.
    static ServerState serverState() {
        ServerState result;
        xcb_connection_t* c = xcb_connect(xvfb->display().c_str(), nullptr);
        const auto* setup = xcb_get_setup(c);
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        if (auto* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr)) {
            // Bits 8 to 12 are buttons 1 to 5; the mask drops the modifier bits below them. Left
            // and right held together give 0x100 | 0x400 = 0x500.
            result.buttonMask = p->mask & 0x1f00;
            std::free(p);
        }
        if (auto* k = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)) {
            // The reply is a bitmap of 32 bytes with one bit per keycode. Keycode 38 is bit 6 of
            // byte 4, as 38 / 8 = 4 and 38 % 8 = 6. X keycodes start at 8, so the first byte is
            // skipped.
            for (int kc = 8; kc < 256; ++kc)
                if (k->keys[kc / 8] & (1 << (kc % 8))) result.keysDown.insert(static_cast<std::uint8_t>(kc));
            std::free(k);
        }
        // Both ends are included, hence the + 1. The full range 8 to 255 gives 248, which still
        // fits the request's 8-bit count.
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        if (auto* m = xcb_get_keyboard_mapping_reply(
                c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr)) {
            const auto* syms = xcb_get_keyboard_mapping_keysyms(m);
            // The reply is one flat list with a fixed number of keysyms per keycode. Which key or
            // level carries a keysym does not matter here, so they all go into one set.
            for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(m); ++i)
                result.keysyms.insert(syms[i]);
            std::free(m);
        }
        xcb_disconnect(c);
        return result;
    }

    static testing::XvfbDisplay* xvfb;
    static InputRecorder* recorder;
    static PollExecutor* executor;
    static std::shared_ptr<XTestEventPoster>* poster;
    std::shared_ptr<InputInjector> injector;
};

testing::XvfbDisplay* InputInjection::xvfb = nullptr;
InputRecorder* InputInjection::recorder = nullptr;
PollExecutor* InputInjection::executor = nullptr;
std::shared_ptr<XTestEventPoster>* InputInjection::poster = nullptr;

// Mac key code -> keysym received, on the server's default us/pc105 map.
TEST_F(InputInjection, MacKeyCodesArriveAsTheirKeys) {
    struct Row {
        std::uint16_t mac;
        const char* keysym;
    };
    const Row rows[] = {
        {0, "a"},
        {1, "s"},
        {11, "b"},
        {12, "q"},
        {45, "n"},
        {46, "m"},
        {18, "1"},
        {19, "2"},
        {29, "0"},
        {25, "9"},
        {27, "minus"},
        {24, "equal"},
        {33, "bracketleft"},
        {30, "bracketright"},
        {41, "semicolon"},
        {39, "apostrophe"},
        {42, "backslash"},
        {43, "comma"},
        {47, "period"},
        {44, "slash"},
        {50, "grave"},
        {36, "Return"},
        {48, "Tab"},
        {49, "space"},
        {51, "BackSpace"},
        {53, "Escape"},
        {117, "Delete"},
        {123, "Left"},
        {124, "Right"},
        {125, "Down"},
        {126, "Up"},
        {122, "F1"},
        {120, "F2"},
        {96, "F5"},
        {111, "F12"},
        {105, "XF86Tools"},  // evdev's default map puts a media keysym on the F13 position
        {115, "Home"},
        {119, "End"},
        {116, "Prior"},
        {121, "Next"},
        {76, "KP_Enter"},
        {67, "KP_Multiply"},
        {69, "KP_Add"},
        {78, "KP_Subtract"},
        {75, "KP_Divide"},
        {10, "less"},
        {56, "Shift_L"},
        {60, "Shift_R"},
        {59, "Control_L"},
        {62, "Control_R"},
        {58, "Alt_L"},
        {55, "Super_L"},
        {54, "Super_R"},
    };
    for (const auto& row : rows) {
        recorder->clear();
        tap(row.mac);
        // The release comes after the press, so once it is recorded events[0] exists. This wait
        // does not run the executor, so it also requires that a plain key goes out within the
        // call.
        ASSERT_TRUE(recorder->waitForCount(Kind::keyRelease, 1)) << row.mac;
        const auto events = recorder->events();
        ASSERT_EQ(events[0].kind, Kind::keyPress);
        std::cout << "mac " << row.mac << " -> keycode " << int(events[0].detail) << " "
                  << keysymName(events[0].keysym) << "\n";
        EXPECT_EQ(keysymName(events[0].keysym), row.keysym) << "mac " << row.mac;
    }
    // Caps lock is never forwarded: a press would toggle the lock.
    recorder->clear();
    // An event that never comes cannot be waited for, so the "a" key follows as a marker. Events
    // arrive in order: if the first one is keycode 38, caps lock sent nothing before it.
    tap(57);
    tap(0);
    ASSERT_TRUE(recorder->waitForCount(Kind::keyRelease, 1));
    EXPECT_EQ(recorder->events()[0].detail, 38);
    // The lock is also read from the server, in case it changed without a key event reaching the
    // recorder.
    EXPECT_FALSE(capsLockOn());
}

TEST_F(InputInjection, JisKeysOnAJapaneseLayout) {
    if (!testing::haveProgram("setxkbmap")) GTEST_SKIP() << "setxkbmap not installed";
    ASSERT_EQ(
        testing::runCommand({"setxkbmap", "-display", xvfb->display(), "-model", "jp106", "-layout", "jp"})
            .status,
        0);
    executor->runUntil([] { return false; }, 200ms);  // let the new map reach the recorder
    struct Row {
        std::uint16_t mac;
        std::uint8_t keycode;
        const char* keysym;
    };
    // The jp map types backslash on both keys (fonts there draw it as the yen sign on AE13).
    const Row rows[] = {{93, 132, "backslash"}, {94, 97, "backslash"}};
    for (const auto& row : rows) {
        recorder->clear();
        tap(row.mac);
        ASSERT_TRUE(recorder->waitForCount(Kind::keyRelease, 1)) << row.mac;
        const auto press = recorder->events()[0];
        std::cout << "jp: mac " << row.mac << " -> keycode " << int(press.detail) << " "
                  << keysymName(press.keysym) << "\n";
        // Both keys give the same keysym on this layout, so only the keycode shows that 93 and 94
        // landed on different keys.
        EXPECT_EQ(press.detail, row.keycode);
        EXPECT_EQ(keysymName(press.keysym), row.keysym) << "mac " << row.mac;
    }
    recorder->clear();
    tap(95);
    ASSERT_TRUE(recorder->waitForCount(Kind::keyRelease, 1));
    EXPECT_EQ(recorder->events()[0].detail, 103);  // keypad comma position
    // The tests share one server, and the others count on the us map. The pause after it lets the
    // recorder load that map before the next key.
    ASSERT_EQ(
        testing::runCommand({"setxkbmap", "-display", xvfb->display(), "-model", "pc105", "-layout", "us"})
            .status,
        0);
    executor->runUntil([] { return false; }, 200ms);
}

// On a layout with a third level, option characters are typed through its level key (AltGr), also
// when that key is not at an option position, and no Alt comes with them.
TEST_F(InputInjection, ThirdLevelCharactersUseTheLayoutsLevelKey) {
    if (!testing::haveProgram("setxkbmap")) GTEST_SKIP() << "setxkbmap not installed";
    const char* levelKeyOptions[] = {"", "lv3:ralt_alt,lv3:caps_switch", "lv3:ralt_alt,lv3:lwin_switch",
                                     "lv3:ralt_alt,lv3:switch"};
    // On the German layout @, €, { and | need the third level, while ß, ö, Ä and z do not. Mixing
    // them shows that the level key is pressed and let go between neighbouring characters.
    const std::string text = "@€{ßöÄ|z";
    for (const std::string options : levelKeyOptions) {
        SCOPED_TRACE(options);
        ASSERT_EQ(testing::runCommand({"setxkbmap", "-display", xvfb->display(), "-layout", "de", "-option",
                                       "", "-option", options})
                      .status,
                  0);
        executor->runUntil([] { return false; }, 200ms);
        recorder->clear();
        // With keymap changes ruled out, a character cannot be put on a lent keycode, so typing
        // succeeds only through the layout's own levels.
        EXPECT_TRUE(
            injector->typeText(text, nullptr, {.allowsKeymapChange = false, .pauseAfterCharacter = 1ms}));
        EXPECT_TRUE(runUntil([&](const auto& e) { return testing::typedText(e) == text; }))
            << "got: " << recorder->typedText();
        const auto e = recorder->events();
        // The right text alone would not prove which key produced it, so the level key must show
        // up among the events.
        EXPECT_TRUE(std::any_of(e.begin(), e.end(),
                                [](auto& r) { return keysymName(r.keysym) == "ISO_Level3_Shift"; }));
        // An Alt bit in the state would make a program take the character for a shortcut, even if
        // the text were right.
        EXPECT_FALSE(std::any_of(e.begin(), e.end(), [](auto& r) { return r.state & XCB_MOD_MASK_1; }));
    }
    ASSERT_EQ(testing::runCommand({"setxkbmap", "-display", xvfb->display(), "-layout", "us", "-option", ""})
                  .status,
              0);
    executor->runUntil([] { return false; }, 200ms);
}

TEST_F(InputInjection, CombinationsPressRealModifierKeys) {
    struct Row {
        std::uint8_t bits;
        const char* modifierKeysym;
        std::uint16_t stateMask;
        const char* text;
    };
    // The text column is what xkbcommon reads with the modifier down: Shift gives "A", Control
    // turns "a" (0x61) into 0x01, and Alt and Super leave it as "a".
    const Row rows[] = {{ModifierSet::shift, "Shift_L", XCB_MOD_MASK_SHIFT, "A"},
                        {ModifierSet::control, "Control_L", XCB_MOD_MASK_CONTROL, "\x01"},
                        {ModifierSet::option, "Alt_L", XCB_MOD_MASK_1, "a"},
                        {ModifierSet::command, "Super_L", XCB_MOD_MASK_4, "a"}};
    for (const auto& row : rows) {
        recorder->clear();
        injector->tapKey(KeyCombo{0, ModifierSet{row.bits}});
        ASSERT_TRUE(recorder->waitForCount(Kind::keyRelease, 2)) << row.modifierKeysym;
        const auto e = recorder->events();
        // Exactly four events: modifier down, "a" down, "a" up, modifier up. A modifier pressed
        // twice or let go too early would change the count or the order.
        ASSERT_EQ(e.size(), 4u);
        EXPECT_EQ(keysymName(e[0].keysym), row.modifierKeysym);
        EXPECT_EQ(e[1].detail, 38);
        // An X event carries the state from just before it, so the modifier shows on e[1] only
        // because it was pressed first. Masking ignores unrelated bits.
        EXPECT_EQ(e[1].state & row.stateMask, row.stateMask) << row.modifierKeysym;
        EXPECT_EQ(e[1].text, row.text);
        EXPECT_EQ(e[2].detail, 38);
        EXPECT_EQ(e[3].kind, Kind::keyRelease);
        EXPECT_EQ(keysymName(e[3].keysym), row.modifierKeysym);
    }
    // Held by the phone: the combination uses it and does not let go of it.
    recorder->clear();
    injector->key(62, true);                   // right control
    // The low byte 0x7B is 123, the Mac code for the left arrow; the bit above it, 0x20000, asks
    // for control.
    injector->tapKey(std::uint32_t{0x2007B});  // control + left arrow
    ASSERT_TRUE(recorder->waitForCount(Kind::keyRelease, 1));
    // The wait above ends at the arrow's release. The extra 50 ms give a wrong release of control
    // time to arrive, which would make the count below four.
    executor->runUntil([] { return false; }, 50ms);
    auto e = recorder->events();
    // Right control down, arrow down, arrow up: no second control key is pressed, although the
    // combination asks for control and the held key is the right one.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(keysymName(e[0].keysym), "Control_R");
    EXPECT_EQ(keysymName(e[1].keysym), "Left");
    EXPECT_TRUE(e[1].state & XCB_MOD_MASK_CONTROL);
    EXPECT_EQ(e[2].kind, Kind::keyRelease);
    EXPECT_EQ(keysymName(e[2].keysym), "Left");
    injector->key(62, false);
    // Control's release must be recorded before the clear below, or it would turn up as the first
    // event of the next part.
    ASSERT_TRUE(recorder->waitForCount(Kind::keyRelease, 2));

    // A key posted straight with flags, as the session posts its one-shot combinations.
    recorder->clear();
    (*poster)->postKey(125, true, event_flag::control | event_flag::secondaryFn);
    (*poster)->postKey(125, false, event_flag::control | event_flag::secondaryFn);
    ASSERT_TRUE(recorder->waitForCount(Kind::keyRelease, 2));
    e = recorder->events();
    // Press and release are posted separately, each with the flags. Control still goes down once
    // before the arrow and up once after it, and secondaryFn adds no key of its own.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(keysymName(e[0].keysym), "Control_L");
    EXPECT_EQ(keysymName(e[1].keysym), "Down");
    EXPECT_TRUE(e[1].state & XCB_MOD_MASK_CONTROL);
    EXPECT_EQ(keysymName(e[3].keysym), "Control_L");
    EXPECT_EQ(e[3].kind, Kind::keyRelease);
}

TEST_F(InputInjection, TypedTextArrivesAsSent) {
    // Accents, an emoji, Japanese and Greek are not on the us layout, while the ASCII part is.
    // Comparing the whole string also shows that the two kinds stay in order.
    const std::string text = "Hello, World! ~{}|\"<>? 123 café Ñandú Übergröße 😀 日本語 αβγδεζηθικλμ end";
    injector->postUnicodeText(text);
    EXPECT_TRUE(runUntil([&](const auto& e) { return testing::typedText(e) == text; }))
        << "got: " << recorder->typedText();

    // A line break is one Return, CR LF included, also when a chunk ends between the two.
    recorder->clear();
    // With 15 letters in front, the CR is character 16 and the LF character 17, which puts a
    // chunk's end between them. The rest covers a lone LF, a lone CR and a pair at the very end.
    injector->postUnicodeText(std::string(15, 'x') + "\r\na\nb\rc\r\n");
    // Return reads back as CR, so the four breaks give four "\r". A pair counted as two breaks
    // would show as "\r\r".
    const std::string lines = std::string(15, 'x') + "\ra\rb\rc\r";
    EXPECT_TRUE(runUntil([&](const auto& e) { return testing::typedText(e) == lines; }))
        << "got: " << recorder->typedText();
    recorder->clear();
    EXPECT_TRUE(injector->typeText("d\r\ne\rf\ng", nullptr,
                                   {.allowsKeymapChange = true, .pauseAfterCharacter = 1ms}));
    EXPECT_TRUE(runUntil([&](const auto& e) { return testing::typedText(e) == "d\re\rf\rg"; }))
        << "got: " << recorder->typedText();

    // Key by key on the layout, caps lock on: still as sent, and the lock is back on afterwards.
    setCapsLock(true);
    recorder->clear();
    // With the lock on, letters typed without allowing for it would swap case: "aBc" would arrive
    // as "AbC". The digits of the layout are unaffected, so the letters carry this check.
    const std::string mixed = "aBc XyZ é!";
    EXPECT_TRUE(injector->typeText(mixed, nullptr, {.allowsKeymapChange = true, .pauseAfterCharacter = 1ms}));
    EXPECT_TRUE(runUntil([&](const auto& e) { return testing::typedText(e) == mixed; }))
        << "got: " << recorder->typedText();
    EXPECT_TRUE(capsLockOn());
    // The lock belongs to the server, not to the injector, so it would stay on for the tests that
    // follow.
    setCapsLock(false);
}

TEST_F(InputInjection, SecretsNeverChangeTheKeymap) {
    const TypeTextOptions secret{.allowsKeymapChange = false, .pauseAfterCharacter = 14ms};
    // The euro sign is not on the us layout and the keymap may not change, so the whole text is
    // refused.
    EXPECT_FALSE(injector->typeText("pass€word", nullptr, secret));
    executor->runUntil([] { return false; }, 100ms);
    // Not even "pass" may have been typed: the text has to be checked as a whole before the first
    // key, or half a secret would end up in the field. The 100 ms before this let queued typing
    // show up.
    EXPECT_TRUE(recorder->events().empty());
    EXPECT_TRUE(injector->typeText("Pa55 w0rd!", nullptr, secret));
    EXPECT_TRUE(runUntil([](const auto& e) { return testing::typedText(e) == "Pa55 w0rd!"; }))
        << "got: " << recorder->typedText();
}

TEST_F(InputInjection, DragClickAndDoubleClick) {
    // The second argument is the movement that leads to the position, as in {200, 100} for the
    // step from 100,100 to 300,200 below.
    injector->movePointer({100, 100}, {});
    injector->button(MouseButton::left, true);
    injector->movePointer({300, 200}, {200, 100});
    injector->button(MouseButton::left, false);
    ASSERT_TRUE(runUntil([](const auto& e) { return testing::countKind(e, Kind::buttonRelease) == 1; }));
    auto e = recorder->events();
    // The move to 100,100 may be recorded as a motion event first, so the press is searched for,
    // not taken as the first event.
    const auto press = std::find_if(e.begin(), e.end(), [](auto& r) { return r.kind == Kind::buttonPress; });
    ASSERT_NE(press, e.end());
    EXPECT_EQ(press->detail, 1);
    EXPECT_EQ(press->x, 100);
    EXPECT_EQ(press->y, 100);
    // Searching from the press onward skips the earlier move. The button bit in the state is what
    // makes this motion a drag for the program receiving it.
    const auto drag = std::find_if(press, e.end(), [](auto& r) { return r.kind == Kind::motion; });
    ASSERT_NE(drag, e.end());
    EXPECT_TRUE(drag->state & XCB_BUTTON_MASK_1);
    EXPECT_EQ(drag->x, 300);
    EXPECT_EQ(drag->y, 200);
    // The release must come last and at the end point; a motion arriving after it would drop the
    // dragged object short.
    EXPECT_EQ(e.back().kind, Kind::buttonRelease);
    EXPECT_EQ(e.back().x, 300);

    recorder->clear();
    injector->click(MouseButton::left);
    injector->click(MouseButton::left);
    injector->click(MouseButton::right);
    ASSERT_TRUE(runUntil([](const auto& ev) { return testing::countKind(ev, Kind::buttonRelease) == 3; }));
    e = recorder->events();
    std::vector<int> buttons;
    for (const auto& r : e)
        if (r.kind == Kind::buttonPress) buttons.push_back(r.detail);
    EXPECT_EQ(buttons, (std::vector<int>{1, 1, 3}));
    // The double click: two presses of the same button at one spot well within the interval.
    const auto first = std::find_if(e.begin(), e.end(), [](auto& r) { return r.kind == Kind::buttonPress; });
    const auto second = std::find_if(first + 1, e.end(), [](auto& r) { return r.kind == Kind::buttonPress; });
    // The times are taken where the recorder receives the events, so this bounds the gap as a
    // program would see it.
    EXPECT_LT(second->received - first->received, std::chrono::milliseconds(400));
    EXPECT_EQ(first->x, second->x);
}

// Pixel scrolling becomes wheel clicks; what is left over carries into the next event.
TEST_F(InputInjection, ScrollBecomesWheelButtons) {
    (*poster)->postScroll(ScrollWheelEvent{65, 0, 65, 0, 1, 0, 0});      // two clicks up, 5 px left over
    (*poster)->postScroll(ScrollWheelEvent{25, -31, 25, -31, 2, 0, 0});  // 30 px: one more up; one right
    (*poster)->postScroll(ScrollWheelEvent{-90, 0, -90, 0, 2, 0, 0});    // three down
    // A wheel click is a press and a release of one button, and the three events add up to 3 + 1 +
    // 3 = 7 clicks.
    ASSERT_TRUE(runUntil([](const auto& e) { return testing::countKind(e, Kind::buttonRelease) == 7; }));
    std::vector<int> buttons;
    for (const auto& r : recorder->events())
        if (r.kind == Kind::buttonPress) buttons.push_back(r.detail);
    // Buttons 4 and 5 scroll up and down, 7 scrolls right. The third 4 exists only through the
    // carry: 5 left over + 25 = 30, one full click. Vertical clicks come before horizontal ones of
    // the same event.
    EXPECT_EQ(buttons, (std::vector<int>{4, 4, 4, 7, 5, 5, 5}));
}

TEST_F(InputInjection, FarMovesStopAtTheScreenEdge) {
    struct Case {
        Point to;
        int x, y;
    };
    // X carries positions as signed 16-bit numbers. Cut to 16 bits, 40000 becomes -25536 and the
    // pointer would land on the left edge, not at 1919; 90000 would become 24464. The cases go
    // past the range in both directions.
    const Case cases[] = {{{-50000, 90000}, 0, 1079}, {{40000, 10}, 1919, 10}, {{70000, -70000}, 1919, 0}};
    for (const auto& c : cases) {
        injector->movePointer(c.to, {});
        const auto where = (*poster)->pointerLocation();
        ASSERT_TRUE(where);
        EXPECT_EQ(*where, (Point{double(c.x), double(c.y)})) << c.to.x << "," << c.to.y;
    }
    // Even without the injector's clamping, a 16-bit wrap cannot happen.
    (*poster)->postMouse(MouseEvent{MouseEventType::mouseMoved, {40000, 10}});
    // This posts straight to the poster, so the injector has no part in the result. An empty
    // location compares unequal and fails too.
    EXPECT_EQ((*poster)->pointerLocation(), (Point{1919, 10}));
}

// More characters outside the layout than there are spare keys: the rest waits for the keys to come
// back, on the executor, and everything arrives in order.
TEST_F(InputInjection, TextBeyondTheSpareKeysArrivesWholeAndInOrder) {
    // 25 kana, then "x" and a snowman: 27 characters. The "x" is on the layout and needs no lent
    // key, so it shows that a character which could go at once does not overtake those still
    // waiting.
    std::string text;
    for (const char* c : {"あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ", "さ", "し", "す",
                          "せ", "そ", "た", "ち", "つ", "て", "と", "な", "に", "ぬ", "ね", "の"})
        text += c;
    text += "x\u2603";
    injector->postUnicodeText(text);
    // The executor has not run since the call, so anything recorded by now was typed inside it.
    EXPECT_FALSE(recorder->waitFor([](const auto& e) { return !e.empty(); }, 0ms)) << "typed in the call";
    // The long timeout allows for several rounds of lending, as a key comes back only after the
    // 250 ms hold set for the suite.
    EXPECT_TRUE(runUntil([&](const auto& e) { return testing::typedText(e) == text; }, 20s))
        << "got: " << recorder->typedText();
}

// The server keeps what a client pressed after the client is gone: a closing poster lets go of its
// keys and buttons and gives back a keycode it lent a character to.
TEST_F(InputInjection, ClosingThePosterLetsGoOfEverything) {
    // A poster of its own, because the test closes it and the shared one must live on for the
    // other tests.
    auto opened = XTestEventPoster::open(*executor, xvfb->display());
    ASSERT_TRUE(opened) << opened.error();
    (*opened)->setRemapHold(1h);  // only the close can give the keycode back
    auto own = InputInjector::create(*executor, *opened);
    own->key(56, true);
    own->key(0, true);
    own->button(MouseButton::left, true);
    own->button(MouseButton::right, true);
    own->postUnicodeText("\u2603");  // not on the layout: goes through a lent keycode, on the executor
    // Waits for both parts: the buttons have arrived and the queued character is typed. Only then
    // are keys, buttons and a lent keycode all in place for the close to undo.
    ASSERT_TRUE(runUntil(
        [&](const auto& e) { return testing::countKind(e, Kind::buttonPress) == 2 && !own->isTyping(); }));
    auto held = serverState();
    EXPECT_EQ(held.buttonMask, XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_3);
    // 50 and 38 are the X keycodes of left shift and "a", pressed above as Mac codes 56 and 0.
    EXPECT_TRUE(held.keysDown.contains(50) && held.keysDown.contains(38));
    // X writes a Unicode character as the keysym 0x1000000 plus its code point, so U+2603 becomes
    // 0x1002603.
    EXPECT_TRUE(held.keymapHas(0x1002603));
    // The poster closes when its last shared_ptr goes, so the injector made on it is dropped
    // before the test's own reference.
    own.reset();
    opened->reset();
    const auto after = serverState();
    EXPECT_EQ(after.buttonMask, 0);
    // GoogleTest evaluates the streamed part only on failure, when the set has at least one entry,
    // so begin() is not read from an empty set.
    EXPECT_TRUE(after.keysDown.empty()) << *after.keysDown.begin();
    EXPECT_FALSE(after.keymapHas(0x1002603));
}

TEST_F(InputInjection, HeldKeyIsReleasedAfterSilenceUnlessKeptHeld) {
    // Taken before the key is pressed, so the measured time covers the whole silence and the lower
    // bound below cannot fail through a slow call.
    const auto start = std::chrono::steady_clock::now();
    injector->noteActivity();
    injector->key(0, true);
    // The release is driven by the executor, so the wait has to run it.
    ASSERT_TRUE(runUntil([](const auto& e) { return testing::countKind(e, Kind::keyRelease) == 1; }, 4s));
    auto e = recorder->events();
    const auto released = e.back().received - start;
    std::cout << "server repeats before the release: " << testing::countKind(e, Kind::keyPress) - 1 << "\n";
    EXPECT_GE(released, 1500ms);
    EXPECT_LT(released, 2500ms);
    // The count of one release above still holds with repeats, because the recorder sees a
    // repeated key as further presses without releases between them.
    EXPECT_GT(testing::countKind(e, Kind::keyPress), 5u);  // the server repeated it
    EXPECT_TRUE(injector->heldKeys().empty());

    // keysHeld every 0.5 s keeps it down for 3 s; then silence lets it go.
    recorder->clear();
    const auto held = std::chrono::steady_clock::now();
    injector->noteActivity();
    injector->key(0, true);
    // Six steps of 500 ms make 3 s, twice the 1.5 s after which the first part allows a release,
    // so the key stays down only if activity starts the wait anew.
    for (int i = 0; i < 6; ++i) {
        executor->runUntil([] { return false; }, 500ms);
        injector->noteActivity();
    }
    EXPECT_EQ(testing::countKind(recorder->events(), Kind::keyRelease), 0u);
    EXPECT_TRUE(injector->heldKeys().contains(0));
    ASSERT_TRUE(runUntil([](const auto& ev) { return testing::countKind(ev, Kind::keyRelease) == 1; }, 4s));
    // The last activity comes 3 s after the press, and at least 1.5 s of silence must follow: 3 +
    // 1.5 = 4.5 s.
    EXPECT_GE(recorder->events().back().received - held, 4500ms);
}

}  // namespace
}  // namespace kestrune
