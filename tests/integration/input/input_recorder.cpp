/*
 * Puts an override-redirect window over the whole screen, gives it the input focus and turns the X
 * events it gets into records, with keysyms and text from an xkbcommon keymap. The constructor
 * does the setup on the caller's thread and reports failure through error_ with ok_ left false. It
 * then hands the connection to a thread where run() drains the queue into record(). The event list
 * is what that thread shares with callers, guarded by mutex_ and announced through changed_. The
 * destructor wakes and joins the thread before freeing what it uses.
 */
#include "integration/input/input_recorder.hpp"

#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>

// The XCB header names a struct member with this C++ keyword, so the word is renamed for that one
// include. Headers that use the real keyword must stay outside the pair.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace kestrune::testing {

struct InputRecorder::Xkb {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    ~Xkb() {
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
};

InputRecorder::InputRecorder(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for, and the destructor disconnects it in either case.
    if (xcb_connection_has_error(connection_)) {
        error_ = "cannot connect to " + display;
        return;
    }
    // The server assigns the extension's event number at run time; record() compares against it to
    // recognise XKB events.
    std::uint8_t firstEvent = 0;
    if (!xkb_x11_setup_xkb_extension(connection_, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                     XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                     nullptr, nullptr, &firstEvent, nullptr)) {
        error_ = "no XKB";
        return;
    }
    xkbFirstEvent_ = firstEvent;
    device_ = xkb_x11_get_core_keyboard_device_id(connection_);
    xkb_ = new Xkb;
    xkb_->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    reloadKeymap();
    const auto device = static_cast<xcb_xkb_device_spec_t>(device_);
    const std::uint16_t mapEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    // MapNotify comes only for the map parts asked for: all of them.
    const std::uint16_t mapParts = 0xff;
    xcb_xkb_select_events(connection_, device, mapEvents, 0, mapEvents, mapParts, mapParts, nullptr);
    // A held key then shows as presses without releases in between, as a user's would.
    xcb_xkb_per_client_flags(connection_, device, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                             XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);

    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    // XCB reads the values in ascending order of the mask bits: back pixel, override-redirect,
    // event mask. Override-redirect keeps a window manager from placing or decorating the window,
    // and the structure mask brings the MapNotify awaited below.
    const std::uint32_t values[] = {screen->black_pixel, 1,
                                    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
    // Focus can only go to a viewable window: wait for the map.
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
        // The top bit marks events sent by another client; masking it leaves the plain event type.
        // Events before the MapNotify are dropped, and a broken connection ends the loop with a
        // null event.
        const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        std::free(event);
        if (mapped) break;
    }
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    // The reply itself is not needed. The server handles requests in order, so once it arrives the
    // focus request has been processed and test input can follow.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (pipe(wakeFds_) != 0) {
        error_ = "pipe failed";
        return;
    }
    ok_ = true;
    // Started last, because run() uses the connection, the keymap and the pipe without a lock.
    thread_ = std::thread([this] { run(); });
}

InputRecorder::~InputRecorder() {
    // After a failed constructor there is no thread to stop, and just the cleanup below runs.
    // Otherwise the byte makes poll() in run() return, and the join must come before the
    // descriptors, keymap and connection go.
    if (thread_.joinable()) {
        const char byte = 0;
        (void)!write(wakeFds_[1], &byte, 1);
        thread_.join();
    }
    for (int fd : wakeFds_)
        if (fd >= 0) close(fd);
    delete xkb_;
    if (connection_) xcb_disconnect(connection_);
}

// Called by the constructor and later just by the recorder thread, so the keymap needs no lock. If
// the fetch fails, the previous keymap stays in use.
void InputRecorder::reloadKeymap() {
    xkb_keymap* keymap =
        xkb_x11_keymap_new_from_device(xkb_->context, connection_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return;
    xkb_keymap_unref(xkb_->keymap);
    xkb_->keymap = keymap;
}

void InputRecorder::run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    for (;;) {
        // Empty the queue before polling: XCB may already have read events off the socket, and
        // poll() would not report those.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            record(event);
            std::free(event);
        }
        if (xcb_connection_has_error(connection_)) return;
        // The one-second limit means the queue and the connection state are looked at again even
        // if neither descriptor becomes ready.
        poll(fds, 2, 1000);
        if (fds[1].revents) return;
    }
}

void InputRecorder::record(const xcb_generic_event_t* event) {
    const auto type = event->response_type & 0x7f;
    // XKB events share one event number; the second byte tells which kind it is. A changed map is
    // reloaded here, so key events after it are read with the new layout.
    if (xkbFirstEvent_ && type == xkbFirstEvent_) {
        const auto xkbType = reinterpret_cast<const std::uint8_t*>(event)[1];
        if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) reloadKeymap();
        return;
    }
    RecordedEvent r{};
    r.received = std::chrono::steady_clock::now();
    switch (type) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            r.kind = type == XCB_KEY_PRESS ? RecordedEvent::Kind::keyPress : RecordedEvent::Kind::keyRelease;
            r.detail = key->detail;
            r.state = key->state;
            r.x = key->root_x;
            r.y = key->root_y;
            // A fresh state per event takes modifiers and group from the event itself, not from
            // earlier presses. Without a keymap the keysym stays 0 and the text empty.
            if (xkb_state* state = xkb_->keymap ? xkb_state_new(xkb_->keymap) : nullptr) {
                // The low eight bits are the modifiers, bits 13 and 14 the layout group. For
                // 0x2001 this gives modifier mask 1 (Shift) and group 1, the second layout.
                xkb_state_update_mask(state, key->state & 0xff, 0, 0, 0, 0, (key->state >> 13) & 3);
                r.keysym = xkb_state_key_get_one_sym(state, key->detail);
                char text[64] = {};
                xkb_state_key_get_utf8(state, key->detail, text, sizeof text);
                r.text = text;
                xkb_state_unref(state);
            }
            break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            const auto* button = reinterpret_cast<const xcb_button_press_event_t*>(event);
            r.kind = type == XCB_BUTTON_PRESS ? RecordedEvent::Kind::buttonPress
                                              : RecordedEvent::Kind::buttonRelease;
            r.detail = button->detail;
            r.state = button->state;
            r.x = button->root_x;
            r.y = button->root_y;
            break;
        }
        case XCB_MOTION_NOTIFY: {
            const auto* motion = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
            r.kind = RecordedEvent::Kind::motion;
            r.state = motion->state;
            r.x = motion->root_x;
            r.y = motion->root_y;
            break;
        }
        default:
            return;
    }
    {
        // The lock ends before the notify, so a woken waiter can take the mutex at once.
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(r));
    }
    changed_.notify_all();
}

std::vector<RecordedEvent> InputRecorder::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void InputRecorder::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

// Returns at once if pred already holds, otherwise checks again after each recorded event and a
// last time at the timeout. pred runs with mutex_ held, so it must not call events(), clear() or
// typedText() on this recorder.
bool InputRecorder::waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

bool InputRecorder::waitForCount(RecordedEvent::Kind kind, std::size_t count,
                                 std::chrono::milliseconds timeout) const {
    return waitFor([&](const auto& events) { return countKind(events, kind) >= count; }, timeout);
}

std::string InputRecorder::typedText() const {
    std::lock_guard lock(mutex_);
    // The qualified name is needed because the member function hides the free one.
    return testing::typedText(events_);
}

// Auto-repeat presses count too: a held "a" that arrives as three presses adds "aaa".
std::string typedText(const std::vector<RecordedEvent>& events) {
    std::string text;
    for (const auto& e : events)
        if (e.kind == RecordedEvent::Kind::keyPress) text += e.text;
    return text;
}

std::size_t countKind(const std::vector<RecordedEvent>& events, RecordedEvent::Kind kind) {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const RecordedEvent& e) { return e.kind == kind; }));
}

}  // namespace kestrune::testing
