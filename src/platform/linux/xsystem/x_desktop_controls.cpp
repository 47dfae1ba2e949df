/*
 * Acts on the desktop over one X connection, held from open() until the destructor. open() refuses
 * a display without XTEST, XKEYBOARD or the requested screen, while DPMS and EWMH are optional:
 * the constructor notes them in flags that the methods test before using either. Methods that
 * change something end in sync(), so the server has processed their requests when they return. The
 * keymap, the lock state and the desktop numbers are not cached; they are asked for again on each
 * call.
 */
#include "platform/linux/xsystem/x_desktop_controls.hpp"

#include <xcb/dpms.h>
// xcb's XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/x11windows/xcb_reply.hpp"
#include "platform/linux/xtest/xkb_keyboard.hpp"

namespace kestrune {

std::uint32_t keysymForDesktopKey(DesktopKey key) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when DesktopKey grows. A value outside the enumerators ends at NoSymbol.
    switch (key) {
        case DesktopKey::volumeUp:
            return XKB_KEY_XF86AudioRaiseVolume;
        case DesktopKey::volumeDown:
            return XKB_KEY_XF86AudioLowerVolume;
        case DesktopKey::mute:
            return XKB_KEY_XF86AudioMute;
        case DesktopKey::brightnessUp:
            return XKB_KEY_XF86MonBrightnessUp;
        case DesktopKey::brightnessDown:
            return XKB_KEY_XF86MonBrightnessDown;
        case DesktopKey::keyboardBrightnessUp:
            return XKB_KEY_XF86KbdBrightnessUp;
        case DesktopKey::keyboardBrightnessDown:
            return XKB_KEY_XF86KbdBrightnessDown;
        case DesktopKey::playPause:
            return XKB_KEY_XF86AudioPlay;
        case DesktopKey::next:
            return XKB_KEY_XF86AudioNext;
        case DesktopKey::previous:
            return XKB_KEY_XF86AudioPrev;
        case DesktopKey::overview:
            return XKB_KEY_Super_L;
    }
    return XKB_KEY_NoSymbol;
}

Expected<std::shared_ptr<XDesktopControls>, std::string> XDesktopControls::open(
    const std::optional<std::string>& display) {
    int screenNumber = 0;
    // xcb_connect returns an object even when it fails, so the failure has to be asked for, and
    // that object still has to be released with xcb_disconnect.
    xcb_connection_t* connection = xcb_connect(display ? display->c_str() : nullptr, &screenNumber);
    const auto fail = [&](std::string why) {
        xcb_disconnect(connection);
        return unexpected(std::move(why));
    };
    if (xcb_connection_has_error(connection)) return fail("cannot connect to the X display");
    if (!takeReply(xcb_test_get_version_reply(connection, xcb_test_get_version(connection, 2, 2), nullptr)))
        return fail("the X server has no XTEST extension");
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                     nullptr))
        return fail("the X server has no usable XKEYBOARD extension");
    // From here the object owns the connection and its destructor closes it. The screen check
    // below therefore returns directly: going through fail would disconnect twice.
    auto controls = std::make_shared<XDesktopControls>(connection, screenNumber);
    if (controls->root_ == XCB_NONE) return unexpected(std::string("the X display has no such screen"));
    return controls;
}

XDesktopControls::XDesktopControls(xcb_connection_t* connection, int screenNumber)
    : connection_(connection), screenNumber_(screenNumber) {
    // A connection that failed has no setup any more: no root, and open() refuses it.
    if (const auto* setup = xcb_get_setup(connection_)) {
        auto screens = xcb_setup_roots_iterator(setup);
        // Stops early when the screens run out, leaving rem at 0 and root_ at XCB_NONE. With one
        // screen and screenNumber 1, a single step brings rem from 1 to 0.
        for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
        if (screens.rem) root_ = screens.data->root;
    }
    keyboardDevice_ = xkb_x11_get_core_keyboard_device_id(connection_);
    if (const auto* dpms = xcb_get_extension_data(connection_, &xcb_dpms_id)) hasDpms_ = dpms->present;
    hasEwmh_ = xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(connection_, &ewmh_), nullptr);
}

XDesktopControls::~XDesktopControls() {
    // The wipe frees what the atom setup allocated in ewmh_, so it runs only when that setup
    // succeeded.
    if (hasEwmh_) xcb_ewmh_connection_wipe(&ewmh_);
    sync();
    xcb_disconnect(connection_);
}

void XDesktopControls::sync() {
    // The server answers requests of one connection in order, so this small reply shows that
    // everything sent before it has been processed. Waiting also brings in earlier events and
    // errors, which the loop below then frees.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
}

void XDesktopControls::tapKey(DesktopKey key) {
    // Loaded for each tap, so a layout switched since the last tap is respected. A keymap that
    // cannot be read is treated like a key that is not there: nothing is sent.
    const auto keyboard = XkbKeyboard::load(connection_, keyboardDevice_);
    const auto stroke = keyboard ? keyboard->strokeForKeysym(keysymForDesktopKey(key)) : std::nullopt;
    if (!stroke) return;  // this keymap has no such key
    const auto fake = [&](std::uint8_t keycode, bool down) {
        xcb_test_fake_input(connection_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
    };
    // Modifiers go down before the key and come up after it in reverse, so the key is pressed at
    // the level that carries the keysym and nothing stays held.
    for (auto m : stroke->modifierKeycodes) fake(m, true);
    fake(stroke->keycode, true);
    fake(stroke->keycode, false);
    for (auto m = stroke->modifierKeycodes.rbegin(); m != stroke->modifierKeycodes.rend(); ++m)
        fake(*m, false);
    sync();
}

std::optional<bool> XDesktopControls::isCapsLockOn() {
    auto state = takeReply(xcb_xkb_get_state_reply(
        connection_, xcb_xkb_get_state(connection_, static_cast<xcb_xkb_device_spec_t>(keyboardDevice_)),
        nullptr));
    // No reply means the state is unknown, which callers can tell apart from off.
    if (!state) return std::nullopt;
    // Tests the locked modifiers only, so a modifier that is merely held does not count. With
    // lockedMods 18 and the lock mask 2, the result is 2, hence on.
    return (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
}

void XDesktopControls::setCapsLock(bool on) {
    // Sets the lock bit to a given value instead of tapping the key, so repeating a call with the
    // same argument changes nothing. The mask confines the change to that bit; other locks, the
    // group and latches are left alone.
    xcb_xkb_latch_lock_state(connection_, static_cast<xcb_xkb_device_spec_t>(keyboardDevice_),
                             XCB_MOD_MASK_LOCK, on ? XCB_MOD_MASK_LOCK : 0, 0, 0, 0, 0, 0);
    sync();
}

void XDesktopControls::wakeDisplay() {
    // The screen saver and DPMS blank the screen independently, so both are handled. The hasDpms_
    // test matters because xcb shuts down a connection on which a request for an absent extension
    // is made.
    xcb_force_screen_saver(connection_, XCB_SCREEN_SAVER_RESET);
    if (hasDpms_) {
        // Forcing a level while DPMS is disabled is an error; a disabled DPMS never blanks anyway.
        auto info = takeReply(xcb_dpms_info_reply(connection_, xcb_dpms_info(connection_), nullptr));
        if (info && info->state) xcb_dpms_force_level(connection_, XCB_DPMS_DPMS_MODE_ON);
    }
    sync();
}

// True means that the desktops could be read and any needed request was sent, not that the window
// manager has switched.
bool XDesktopControls::switchDesktop(int step) {
    if (!hasEwmh_) return false;
    std::uint32_t count = 0, current = 0;
    if (!xcb_ewmh_get_number_of_desktops_reply(&ewmh_, xcb_ewmh_get_number_of_desktops(&ewmh_, screenNumber_),
                                               &count, nullptr) ||
        !xcb_ewmh_get_current_desktop_reply(&ewmh_, xcb_ewmh_get_current_desktop(&ewmh_, screenNumber_),
                                            &current, nullptr) ||
        count == 0)
        return false;
    // Like the Mac's spaces, the row of desktops has ends.
    const auto target = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(std::int64_t(current) + step, 0, std::int64_t(count) - 1));
    // With 4 desktops and current 3, a step of 1 gives 4, clamped to 3, so nothing is sent. From
    // 0, a step of -1 is clamped to 0; in unsigned arithmetic it would have wrapped to a huge
    // number.
    if (target != current)
        xcb_ewmh_request_change_current_desktop(&ewmh_, screenNumber_, target, XCB_CURRENT_TIME);
    sync();
    return true;
}

bool XDesktopControls::toggleShowingDesktop() {
    if (!hasEwmh_) return false;
    xcb_ewmh_get_atoms_reply_t supported;
    if (!xcb_ewmh_get_supported_reply(&ewmh_, xcb_ewmh_get_supported(&ewmh_, screenNumber_), &supported,
                                      nullptr))
        return false;
    const bool supports = std::find(supported.atoms, supported.atoms + supported.atoms_len,
                                    ewmh_._NET_SHOWING_DESKTOP) != supported.atoms + supported.atoms_len;
    // The search has to be finished by now, because atoms points into the reply that this frees.
    xcb_ewmh_get_atoms_reply_wipe(&supported);
    if (!supports) return false;
    // A state that cannot be read counts as not showing, so the request below then asks to show
    // the desktop.
    std::uint32_t showing = 0;
    if (!xcb_ewmh_get_showing_desktop_reply(&ewmh_, xcb_ewmh_get_showing_desktop(&ewmh_, screenNumber_),
                                            &showing, nullptr))
        showing = 0;
    // Addressed to the root window itself: libxcb-ewmh's request names no window, which openbox ignores.
    const std::uint32_t enter = showing ? 0 : 1;
    xcb_ewmh_send_client_message(connection_, root_, root_, ewmh_._NET_SHOWING_DESKTOP, sizeof enter, &enter);
    sync();
    return true;
}

}  // namespace kestrune
