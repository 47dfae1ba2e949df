/*
 * Turns key, text, mouse and scroll events into XTEST requests on one X connection, and reads back
 * keyboard, pointer and monitor state. fakeKey and fakeButton record what is held; postKey,
 * postUnicode and the destructor rely on that record. Text uses the layout's own keys where it
 * can, otherwise spare keycodes that are remapped and later cleared by a timer. beginTyping and
 * endTyping bracket a run of text, keeping one keymap reading and lifting caps lock. Requests may
 * wait in xcb's buffer until flush(), which also drains the events that keep the lock state
 * current.
 */
#include "platform/linux/xtest/xtest_event_poster.hpp"

#include <xcb/randr.h>
// xcb's XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/after_if_alive.hpp"
#include "base/logger.hpp"
#include "base/utf16.hpp"
#include "platform/linux/keymap/mac_key_map.hpp"
#include "platform/linux/x11windows/xcb_reply.hpp"
#include "platform/linux/xtest/xkb_keyboard.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Upper bound on how many characters missing from the layout can be lent a key at the same time.
constexpr std::size_t kMaxSpareKeycodes = 8;
constexpr std::uint16_t kXkbEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_STATE_NOTIFY | XCB_XKB_EVENT_TYPE_CONTROLS_NOTIFY;

const Logger& log() {
    static const Logger logger = makeLogger("input");
    return logger;
}

// The inner clamp keeps the value within what lround can return, the outer one within 16 bits:
// 40000.0 becomes 32767 and 12.5 becomes 13. NaN and infinities become 0, since clamping does not
// help with NaN.
std::int16_t toInt16(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int16_t>(std::clamp(std::lround(std::clamp(v, -1e9, 1e9)), -32768L, 32767L));
}

// NoSymbol is 0, so callers test the result as a boolean. Both line break characters map to
// Return; postUnicode is what keeps a CR LF pair from typing it twice.
xkb_keysym_t keysymFor(char32_t cp) {
    switch (cp) {
        case U'\n':
        case U'\r':
            return XKB_KEY_Return;
        case U'\t':
            return XKB_KEY_Tab;
        default:
            // A surrogate on its own is not a character and has no keysym.
            if (cp >= 0xD800 && cp <= 0xDFFF) return XKB_KEY_NoSymbol;
            return xkb_utf32_to_keysym(cp);
    }
}

class XkbKeyTranslator final : public KeyTranslator {
  public:
    // Keys typed with the option flag get Alt pressed unless an option position is down, so the
    // option level is offered only when its key sits at one; elsewhere (caps lock, a Win key) those
    // characters go through postUnicode, which presses the level key itself.
    explicit XkbKeyTranslator(std::shared_ptr<const XkbKeyboard> keyboard) : keyboard_(std::move(keyboard)) {
        if (const auto kc = keyboard_->level3Keycode()) {
            const auto code = macKeyForXKeycode(*kc);
            if (code == mac_key::option || code == mac_key::rightOption) optionKey_ = code;
        }
    }
    std::optional<KeyTranslation> translate(std::uint16_t macCode, std::uint32_t state) const override {
        // Bit 8 of state selects the option level and bit 2 shift: state 10 asks for both, state 2
        // for shift alone.
        const bool option = state & 8;
        if (option && !optionKey_) return std::nullopt;
        // postKey ignores caps lock, so no text is offered for it.
        if (macCode == mac_key::capsLock) return std::nullopt;
        const auto kc = xKeycodeForMacKey(macCode);
        if (!kc) return std::nullopt;
        return keyboard_->translate(*kc, state & 2, option);
    }
    std::optional<std::uint16_t> optionKeyCode() const override { return optionKey_; }

  private:
    // Shared because during a typing session the poster holds the same reading; the translator
    // keeps it valid after endTyping drops it.
    std::shared_ptr<const XkbKeyboard> keyboard_;
    std::optional<std::uint16_t> optionKey_;
};

}  // namespace

Expected<std::shared_ptr<XTestEventPoster>, std::string> XTestEventPoster::open(
    Executor& executor, const std::optional<std::string>& display) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display ? display->c_str() : nullptr, &screenNumber);
    // A failed connection object still has to be released, and it must not be used for the
    // extension queries below.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return unexpected(std::string("cannot connect to the X display"));
    }
    const auto fail = [&](std::string why) {
        xcb_disconnect(connection);
        return unexpected(std::move(why));
    };
    auto version =
        takeReply(xcb_test_get_version_reply(connection, xcb_test_get_version(connection, 2, 2), nullptr));
    if (!version) return fail("the X server has no XTEST extension");
    // Negotiates XKEYBOARD for this connection; the xkbcommon-x11 calls made by the constructor
    // and by XkbKeyboard::load depend on it.
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                     nullptr))
        return fail("the X server has no usable XKEYBOARD extension");
    const auto* setup = xcb_get_setup(connection);
    if (!setup) return fail("cannot connect to the X display");
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return fail("the X display has no such screen");
    // The poster now owns the connection, and its destructor closes it, so fail must not be used
    // past this point. It has to live in a shared_ptr, because scheduleRestore calls
    // weak_from_this.
    auto poster = std::make_shared<XTestEventPoster>(executor, connection, screens.data->root);
    // The server's keyboard notices must be read even while nothing is posted, or they pile up.
    std::weak_ptr<XTestEventPoster> weak = poster;
    // The callback holds only a weak reference. A strong one would make the poster, through its
    // own watch, keep itself alive.
    poster->eventWatch_ = executor.watch(xcb_get_file_descriptor(connection), kFdReadable, [weak](unsigned) {
        if (auto self = weak.lock()) self->drainEvents();
    });
    return poster;
}

XTestEventPoster::XTestEventPoster(Executor& executor, xcb_connection_t* connection, xcb_window_t root)
    : executor_(executor), connection_(connection), root_(root) {
    keyboardDevice_ = xkb_x11_get_core_keyboard_device_id(connection_);
    if (const auto* xkb = xcb_get_extension_data(connection_, &xcb_xkb_id)) xkbFirstEvent_ = xkb->first_event;
    // Events are selected before the state is read below, so a change that happens in between
    // still arrives as an event.
    xcb_xkb_select_events(connection_, static_cast<xcb_xkb_device_spec_t>(keyboardDevice_), kXkbEvents, 0,
                          kXkbEvents, 0, 0, nullptr);
    // State events report changes only, so the starting lock state has to be asked for.
    readKeyboardState();

    // Spare keycodes: no symbol now and no position the phone can press. A connection that failed
    // has no setup any more.
    const auto* setup = xcb_get_setup(connection_);
    if (!setup) return;
    const auto min = setup->min_keycode, max = setup->max_keycode;
    auto mapping = takeReply(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, min, static_cast<std::uint8_t>(max - min + 1)),
        nullptr));
    if (mapping) {
        const auto* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        const int perKey = mapping->keysyms_per_keycode;
        // Walks down from the highest keycode and stops at the limit. The counter is an int, so it
        // can pass below min without wrapping.
        for (int kc = max; kc >= min && spareKeycodes_.size() < kMaxSpareKeycodes; --kc) {
            // The reply is one flat array with perKey entries for each keycode, starting at min.
            // With min 8 and 7 entries, the row of keycode 250 starts at 242 * 7 = 1694.
            const auto* row = syms + (kc - min) * perKey;
            if (std::all_of(row, row + perKey, [](xcb_keysym_t s) { return s == 0; }) &&
                !macKeyForXKeycode(static_cast<std::uint8_t>(kc)))
                spareKeycodes_.push_back(static_cast<std::uint8_t>(kc));
        }
    }
}

XTestEventPoster::~XTestEventPoster() {
    eventWatch_.cancel();
    // Loops over copies, because fakeKey and fakeButton erase from the very sets being released.
    restoreTask_.cancel();
    // Keys and buttons left down would stay down in the server after this connection is gone.
    for (auto kc : std::set<std::uint8_t>(down_)) fakeKey(kc, false);
    for (auto b : std::set<std::uint8_t>(buttonsDown_)) fakeButton(b, false);
    restoreSpareKeycodes();
    // Still set when the poster goes away inside a typing session; endTyping would otherwise have
    // put the lock back.
    if (restoreCapsLock_)
        xcb_xkb_latch_lock_state(connection_, static_cast<xcb_xkb_device_spec_t>(keyboardDevice_),
                                 XCB_MOD_MASK_LOCK, XCB_MOD_MASK_LOCK, 0, 0, 0, 0, 0);
    syncAndDisconnect(connection_);
}

void XTestEventPoster::syncAndDisconnect(xcb_connection_t* connection) {
    // Waits for a reply so that the server has processed the releases and restored mappings before
    // the connection closes. Static, as it needs nothing but the connection.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

// Queues the request without flushing, so a caller can send a whole chord and flush once. All key
// presses and releases go through here to keep down_ matching what this connection holds.
void XTestEventPoster::fakeKey(std::uint8_t keycode, bool isDown) {
    xcb_test_fake_input(connection_, isDown ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    if (isDown)
        down_.insert(keycode);
    else
        down_.erase(keycode);
}

void XTestEventPoster::fakeButton(std::uint8_t button, bool isDown) {
    xcb_test_fake_input(connection_, isDown ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    if (isDown)
        buttonsDown_.insert(button);
    else
        buttonsDown_.erase(button);
}

void XTestEventPoster::flush() {
    xcb_flush(connection_);
    // Waiting for a reply can move events from the socket into xcb's own queue, where the
    // descriptor watch does not notice them. Draining here picks them up.
    drainEvents();
}

void XTestEventPoster::drainEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // All XKB events share one event code; the second byte tells them apart. The mask removes
        // the bit that marks events sent by another client.
        if (xkbFirstEvent_ && (event->response_type & 0x7f) == xkbFirstEvent_) {
            const auto xkbType = reinterpret_cast<const std::uint8_t*>(event)[1];
            if (xkbType == XCB_XKB_STATE_NOTIFY)
                lockedMods_ = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event)->lockedMods;
            else
                keyboardChanged_ = true;
        } else if (event->response_type == 0) {
            log().debug("X request failed: error " +
                        std::to_string(reinterpret_cast<const xcb_generic_error_t*>(event)->error_code));
        }
        std::free(event);
    }
    // A closed socket stays readable, so a watch left in place would fire without end. Cancelling
    // it also makes pending() false, which keeps the error from being logged again.
    if (xcb_connection_has_error(connection_) && eventWatch_.pending()) {
        log().error("lost the connection to the X display");
        eventWatch_.cancel();
    }
}

// Replies that fail leave the earlier values in place. The mark is cleared either way, so the next
// attempt waits for another keyboard event.
void XTestEventPoster::readKeyboardState() {
    const auto device = static_cast<xcb_xkb_device_spec_t>(keyboardDevice_);
    auto state =
        takeReply(xcb_xkb_get_state_reply(connection_, xcb_xkb_get_state(connection_, device), nullptr));
    if (state) lockedMods_ = state->lockedMods;
    auto controls = takeReply(
        xcb_xkb_get_controls_reply(connection_, xcb_xkb_get_controls(connection_, device), nullptr));
    if (controls) {
        repeatTiming_.delay = std::chrono::milliseconds(controls->repeatDelay);
        repeatTiming_.interval = std::chrono::milliseconds(controls->repeatInterval);
    }
    keyboardChanged_ = false;
}

void XTestEventPoster::postKey(std::uint16_t macCode, bool isDown, EventFlags flags, bool isAutorepeat) {
    // The server repeats held keys itself; a press of caps lock would toggle the lock, which only the
    // system controls change.
    if (isAutorepeat || macCode == mac_key::capsLock) return;
    afterCarriageReturn_ = false;
    const auto kc = xKeycodeForMacKey(macCode);
    if (!kc) return;
    if (!isDown) {
        // The key goes up first, then the modifiers that were pressed for its sake, in reverse.
        // They were filed under its keycode, so the release works whatever flags come with it.
        fakeKey(*kc, false);
        if (const auto it = addedModifiers_.find(*kc); it != addedModifiers_.end()) {
            for (auto m = it->second.rbegin(); m != it->second.rend(); ++m) fakeKey(*m, false);
            addedModifiers_.erase(it);
        }
        flush();
        return;
    }
    // X events have no flags: a modifier the flags ask for and no key holds is pressed for the
    // length of this key. One already down stays as it is.
    struct Modifier {
        EventFlags flag;
        std::uint8_t left, right;
    };
    // Each row pairs a flag with the X keycodes of its left and right key. Either one being down
    // satisfies the flag; if neither is, the left one is pressed.
    static constexpr Modifier kModifiers[] = {{event_flag::shift, 50, 62},
                                              {event_flag::control, 37, 105},
                                              {event_flag::option, 64, 108},
                                              {event_flag::command, 133, 134}};
    std::vector<std::uint8_t> added;
    for (const auto& m : kModifiers)
        if ((flags & m.flag) && !down_.contains(m.left) && !down_.contains(m.right)) {
            fakeKey(m.left, true);
            added.push_back(m.left);
        }
    // Example: a key with the shift flag while 50 and 62 are up sends 50 down, then the key, and
    // files 50 under the key. If 62 is already held, only the key is sent and its release leaves
    // 62 alone.
    fakeKey(*kc, true);
    if (!added.empty()) addedModifiers_[*kc] = std::move(added);
    flush();
}

// The direction comes from isDown and the flags are not used. A modifier pressed here enters
// down_, so a later postKey with the matching flag finds it held and adds nothing.
void XTestEventPoster::postFlagsChanged(std::uint16_t macCode, bool isDown, EventFlags) {
    const auto kc = xKeycodeForMacKey(macCode);
    if (!kc || macCode == mac_key::capsLock) return;
    fakeKey(*kc, isDown);
    flush();
}

// Inside a typing session the reading taken by beginTyping is reused; outside one, each call costs
// round trips to the server. The result may be null.
std::shared_ptr<const XkbKeyboard> XTestEventPoster::keyboard() {
    if (typingKeyboard_) return typingKeyboard_;
    return XkbKeyboard::load(connection_, keyboardDevice_);
}

std::unique_ptr<KeyTranslator> XTestEventPoster::currentLayout() {
    auto kb = keyboard();
    if (!kb) return nullptr;
    return std::make_unique<XkbKeyTranslator>(std::move(kb));
}

// Checks without sending any key. It does not count the spares needed, since postUnicode can clear
// and reuse them: one spare is enough for text of any length. Without a readable keymap every
// character needs a spare.
bool XTestEventPoster::canPostUnicode(std::u16string_view units, const UnicodeTypingOptions& options) {
    const auto kb = keyboard();
    // Spares are kept out of the lookup because a lent one may appear in the keymap as a normal
    // key for its character, though that mapping is about to be taken back.
    const std::set<std::uint8_t> spares(spareKeycodes_.begin(), spareKeycodes_.end());
    for (const char32_t cp : codePoints(units)) {
        const auto keysym = keysymFor(cp);
        if (!keysym) return false;
        if (kb && kb->strokeForKeysym(keysym, spares)) continue;
        if (!options.allowsKeymapChange || spareKeycodes_.empty()) return false;
    }
    return true;
}

// Returns how many leading units can be posted without postUnicode having to sleep for a free
// spare, and how long to wait before the rest. With 8 spares, 6 of them lent, and three new
// characters outside the layout, the first two fit and the count stops before the third.
UnicodeReadiness XTestEventPoster::unicodeReadiness(std::u16string_view units) {
    if (spareKeycodes_.empty()) return {units.size(), {}};  // nothing to wait for: the rest is dropped
    const auto kb = keyboard();
    const std::set<std::uint8_t> spares(spareKeycodes_.begin(), spareKeycodes_.end());
    // Characters already lent a key, plus those counted below, need no second spare: a repeated
    // character costs one.
    std::set<std::uint32_t> lent;
    for (const auto& entry : remapped_) lent.insert(entry.second);
    std::size_t free = spareKeycodes_.size() - remapped_.size();
    std::size_t at = 0;
    while (at < units.size()) {
        const bool pair =
            at + 1 < units.size() && isHighSurrogate(units[at]) && isLowSurrogate(units[at + 1]);
        // A surrogate pair is taken as a whole, so the returned count never splits one.
        const std::size_t width = pair ? 2 : 1;
        const auto cps = codePoints(units.substr(at, width));
        const auto keysym = cps.empty() ? XKB_KEY_NoSymbol : keysymFor(cps.front());
        // A character without a keysym needs no spare either: postUnicode skips it.
        const bool needsSpare = keysym != XKB_KEY_NoSymbol && !lent.contains(keysym) &&
                                !(kb && kb->strokeForKeysym(keysym, spares));
        if (needsSpare) {
            if (free == 0) break;
            --free;
            lent.insert(keysym);
        }
        at += width;
    }
    if (at == units.size()) return {at, {}};
    // Every spare still carries a character a client may not have read: they come back together.
    return {at, std::max<Duration>(restoreAt_ - executor_.now(), 1ms)};
}

// A character that cannot be typed makes the result false, but the ones after it are still typed.
bool XTestEventPoster::postUnicode(std::u16string_view units, const UnicodeTypingOptions& options) {
    const auto kb = keyboard();
    const std::set<std::uint8_t> spares(spareKeycodes_.begin(), spareKeycodes_.end());
    bool delivered = true;
    // Outside a session each call stands alone. Inside one the mark survives, so "a\r" followed by
    // "\nb" types a, Return, b.
    if (typingDepth_ == 0) afterCarriageReturn_ = false;
    for (const char32_t cp : codePoints(units)) {
        // CR LF is one line break, one Return, even when the two come in separate calls.
        const bool isLineFeedOfCrLf = cp == U'\n' && afterCarriageReturn_;
        // Updated before the skip, so only one line feed is swallowed: CR LF LF gives two Returns.
        afterCarriageReturn_ = cp == U'\r';
        if (isLineFeedOfCrLf) continue;
        const auto keysym = keysymFor(cp);
        if (!keysym) {
            delivered = false;
            continue;
        }
        if (const auto stroke = kb ? kb->strokeForKeysym(keysym, spares) : std::nullopt) {
            // A modifier already down (the phone holds it) is used as it is and never let go here.
            std::vector<std::uint8_t> pressed;
            for (auto m : stroke->modifierKeycodes)
                if (!down_.contains(m)) {
                    fakeKey(m, true);
                    pressed.push_back(m);
                }
            fakeKey(stroke->keycode, true);
            fakeKey(stroke->keycode, false);
            for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) fakeKey(*it, false);
            continue;
        }
        const auto spare = options.allowsKeymapChange ? spareKeycodeFor(keysym) : std::nullopt;
        if (!spare) {
            delivered = false;
            continue;
        }
        fakeKey(*spare, true);
        fakeKey(*spare, false);
        // Each use of a spare pushes the restore back, so that clients get the full hold time to
        // look up the latest character.
        scheduleRestore();
    }
    flush();
    return delivered;
}

// Gives the character a keycode, reusing the one it already has. When all spares are taken, this
// blocks the calling thread for remapHold_; callers can avoid that by following unicodeReadiness.
std::optional<std::uint8_t> XTestEventPoster::spareKeycodeFor(std::uint32_t keysym) {
    for (const auto& [kc, sym] : remapped_)
        if (sym == keysym) return kc;
    if (spareKeycodes_.empty()) return std::nullopt;
    if (remapped_.size() == spareKeycodes_.size()) {
        // Every spare carries a character a client may not have read yet: give them the time the
        // restore would have waited, then reuse them.
        flush();
        // The hold should start once the server has processed the presses, not while they are
        // still on their way.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        std::this_thread::sleep_for(remapHold_);
        restoreSpareKeycodes();
    }
    std::uint8_t kc = 0;
    // One is free here: either fewer were lent than exist, or the restore above has just emptied
    // remapped_.
    for (auto candidate : spareKeycodes_)
        if (!remapped_.contains(candidate)) {
            kc = candidate;
            break;
        }
    // The same keysym without and with shift, so a shift key held at the time does not change the
    // character.
    const xcb_keysym_t syms[2] = {keysym, keysym};
    // No round trip is needed before the key press: the server takes requests in order, so the
    // mapping is in place when the press arrives.
    xcb_change_keyboard_mapping(connection_, 1, kc, 2, syms);
    remapped_[kc] = keysym;
    return kc;
}

// Replaces any pending restore instead of adding one. With a hold of H and spares used at 0 and
// H/2, there is a single restore, at 1.5 H. restoreAt_ keeps that time for unicodeReadiness.
void XTestEventPoster::scheduleRestore() {
    restoreAt_ = executor_.now() + remapHold_;
    restoreTask_.cancel();
    restoreTask_ = afterIfAlive(executor_, remapHold_, weak_from_this(),
                                [](XTestEventPoster& self) { self.restoreSpareKeycodes(); });
}

// The keymap is shared by every client: a character lent to a spare key is taken back soon.
void XTestEventPoster::restoreSpareKeycodes() {
    // Also reached from the destructor and from a full spareKeycodeFor, so there may be nothing to
    // do.
    if (remapped_.empty()) return;
    const xcb_keysym_t none[2] = {0, 0};
    for (const auto& entry : remapped_) xcb_change_keyboard_mapping(connection_, 1, entry.first, 2, none);
    remapped_.clear();
    flush();
}

void XTestEventPoster::beginTyping() {
    // Sessions nest, and only the outermost one reads the keymap and touches the lock.
    if (typingDepth_++ > 0) return;
    afterCarriageReturn_ = false;
    typingKeyboard_ = XkbKeyboard::load(connection_, keyboardDevice_);
    // Brings lockedMods_ up to date with the events received so far, before it is tested.
    drainEvents();
    // With the lock on, text would arrive with its case inverted.
    if (lockedMods_ & XCB_MOD_MASK_LOCK) {
        xcb_xkb_latch_lock_state(connection_, static_cast<xcb_xkb_device_spec_t>(keyboardDevice_),
                                 XCB_MOD_MASK_LOCK, 0, 0, 0, 0, 0, 0);
        restoreCapsLock_ = true;
        flush();
    }
}

void XTestEventPoster::endTyping() {
    // A call without a matching beginTyping returns before the decrement, so the depth never drops
    // below 0.
    if (typingDepth_ == 0 || --typingDepth_ > 0) return;
    typingKeyboard_.reset();
    // The lock is put back only if beginTyping lifted it; a lock that was off stays off.
    if (restoreCapsLock_) {
        xcb_xkb_latch_lock_state(connection_, static_cast<xcb_xkb_device_spec_t>(keyboardDevice_),
                                 XCB_MOD_MASK_LOCK, XCB_MOD_MASK_LOCK, 0, 0, 0, 0, 0);
        restoreCapsLock_ = false;
    }
    flush();
}

void XTestEventPoster::pause(Duration duration) {
    // Sends what is buffered first, so that the pause falls after those events and not before
    // them. The sleep blocks the calling thread.
    flush();
    std::this_thread::sleep_for(duration);
}

void XTestEventPoster::postMouse(const MouseEvent& event) {
    switch (event.type) {
        case MouseEventType::mouseMoved:
        case MouseEventType::leftMouseDragged:
        case MouseEventType::rightMouseDragged:
            // X coordinates wrap at 16 bits; the server clamps anything closer to the screen itself.
            xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                                toInt16(event.location.x), toInt16(event.location.y), 0);
            break;
        case MouseEventType::leftMouseDown:
        case MouseEventType::rightMouseDown:
            // X numbers the left button 1 and the right one 3. event.button picks the button,
            // while the event type only decides between press and release.
            fakeButton(event.button == MouseButton::left ? 1 : 3, true);
            break;
        case MouseEventType::leftMouseUp:
        case MouseEventType::rightMouseUp:
            fakeButton(event.button == MouseButton::left ? 1 : 3, false);
            break;
    }
    flush();
}

void XTestEventPoster::postScroll(const ScrollWheelEvent& event) {
    // X has no scroll amounts in this request: a wheel step is a press and release of a button, 4
    // or 5 vertically, 6 or 7 horizontally. A vertical result of -2 clicks button 5 twice, and 0
    // sends nothing.
    const auto clicks = wheelSteps_.add(event.wheel1, event.wheel2, event.scrollPhase == 1);
    for (int i = 0; i < std::abs(clicks.vertical); ++i) {
        fakeButton(clicks.vertical > 0 ? 4 : 5, true);
        fakeButton(clicks.vertical > 0 ? 4 : 5, false);
    }
    for (int i = 0; i < std::abs(clicks.horizontal); ++i) {
        fakeButton(clicks.horizontal > 0 ? 6 : 7, true);
        fakeButton(clicks.horizontal > 0 ? 6 : 7, false);
    }
    flush();
}

std::optional<Point> XTestEventPoster::pointerLocation() {
    // The server answers in order, so the position includes motion posted earlier on this
    // connection. Coordinates are relative to the root window, as in postMouse.
    auto pointer =
        takeReply(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    if (!pointer) return std::nullopt;
    return Point{double(pointer->root_x), double(pointer->root_y)};
}

std::vector<Rect> XTestEventPoster::displayBounds() {
    std::vector<Rect> bounds;
    const auto* randr = xcb_get_extension_data(connection_, &xcb_randr_id);
    if (randr && randr->present) {
        // The last argument asks for active monitors only.
        auto monitors = takeReply(xcb_randr_get_monitors_reply(
            connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr));
        if (monitors) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it))
                bounds.push_back({double(it.data->x), double(it.data->y), double(it.data->width),
                                  double(it.data->height)});
        }
    }
    // Without RandR, or when it reports no monitor, the whole root window stands in as one
    // display. The list is empty only if that cannot be read either.
    if (bounds.empty()) {
        auto geometry =
            takeReply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
        if (geometry) bounds.push_back({0, 0, double(geometry->width), double(geometry->height)});
    }
    return bounds;
}

bool XTestEventPoster::isCapsLockOn() {
    // Catches up with received events and answers from the tracked lock state, without a round
    // trip.
    drainEvents();
    return lockedMods_ & XCB_MOD_MASK_LOCK;
}

KeyRepeatTiming XTestEventPoster::keyRepeatTiming() {
    drainEvents();
    // Set by keyboard events other than state changes, so the server is asked again only after
    // something may have altered the timing.
    if (keyboardChanged_) readKeyboardState();
    return repeatTiming_;
}

// X has no server-wide double-click time; this is the common toolkit default.
Duration XTestEventPoster::doubleClickInterval() {
    return 400ms;
}

}  // namespace kestrune
