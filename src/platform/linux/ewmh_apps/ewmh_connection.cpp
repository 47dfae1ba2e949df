#include "platform/linux/ewmh_apps/ewmh_connection.hpp"

#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/linux/x11windows/xcb_reply.hpp"
#include "platform/linux/xdg/icon_renderer.hpp"

namespace kestrune::ewmh {

namespace {

// Limits how many windows one clients() call queries, because the list length comes from a
// property on the root window.
constexpr std::size_t kMaxClients = 4096;
constexpr std::uint32_t kMaxIconWords = 1u << 20;  // 4 MiB of _NET_WM_ICON
constexpr std::uint32_t kIconicState = 3;

// The second argument of 0 makes the server create the atom if it does not exist yet, so XCB_NONE
// comes back only when the request itself failed.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    XcbReply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(c, cookie, nullptr)};
    return reply ? reply->atom : XCB_NONE;
}

}  // namespace

std::unique_ptr<EwmhConnection> EwmhConnection::open(const std::string& display) {
    int screen = 0;
    // A null display name makes xcb use the DISPLAY environment variable.
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    std::unique_ptr<EwmhConnection> conn(new EwmhConnection(c, screen));
    // The constructor cannot return an error, so a root_ of XCB_NONE stands for failed setup. The
    // destructor then closes the connection.
    if (conn->root_ == XCB_NONE) return nullptr;
    return conn;
}

EwmhConnection::EwmhConnection(xcb_connection_t* connection, int screen)
    : connection_(connection), screenNumber_(screen) {
    auto* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
    if (!xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr)) return;
    if (screen < 0 || screen >= ewmh_.nb_screens) return;
    root_ = ewmh_.screens[screen]->root;
    wmState_ = intern(connection_, "WM_STATE");
    wmChangeState_ = intern(connection_, "WM_CHANGE_STATE");
    reader_ = std::make_unique<X11WindowReader>(connection_, ewmh_);
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection_, &xcb_test_id);
    hasXTest_ = xtest && xtest->present;
}

EwmhConnection::~EwmhConnection() {
    reader_.reset();
    if (root_ != XCB_NONE) xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(connection_);
}

void EwmhConnection::interrupt() {
    ::shutdown(xcb_get_file_descriptor(connection_), SHUT_RDWR);
}

int EwmhConnection::fd() const {
    return xcb_get_file_descriptor(connection_);
}

void EwmhConnection::flush() {
    xcb_flush(connection_);
}

std::vector<ClientWindow> EwmhConnection::clients() {
    std::vector<ClientWindow> out;
    if (!reader_ || xcb_connection_has_error(connection_)) return out;
    xcb_ewmh_get_windows_reply_t list{};
    if (!xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screenNumber_), &list,
                                        nullptr))
        return out;
    std::vector<xcb_window_t> ids(list.windows,
                                  list.windows + std::min<std::size_t>(list.windows_len, kMaxClients));
    xcb_ewmh_get_windows_reply_wipe(&list);

    // The same reader and the same rule as the window system's: a window is ordinary for the app
    // list exactly when it is for the window fitter.
    for (auto& f : reader_->read(ids)) {
        ClientWindow w;
        w.id = f.id;
        w.wmInstance = std::move(f.wmInstance);
        w.wmClass = std::move(f.wmClass);
        if (f.pid) w.pid = static_cast<pid_t>(*f.pid);
        w.layer = f.layer;
        for (auto s : f.states) {
            if (s == ewmh_._NET_WM_STATE_HIDDEN) w.hidden = true;
            if (s == ewmh_._NET_WM_STATE_SKIP_TASKBAR) w.skipTaskbar = true;
        }
        w.width = f.geometry.width;
        w.height = f.geometry.height;
        w.opacity = f.opacity;
        w.viewable = f.viewable;
        w.name = std::move(f.name);
        out.push_back(std::move(w));
    }
    return out;
}

// None covers both an unreadable property and one that says no window is active.
std::optional<xcb_window_t> EwmhConnection::activeWindow() {
    xcb_window_t w = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screenNumber_), &w,
                                          nullptr))
        return std::nullopt;
    if (w == XCB_NONE) return std::nullopt;
    return w;
}

// The data is a run of images, each a width, a height and then width times height pixels. The
// image whose longer side is closest to want wins, and the earlier one wins a tie. For want 48 and
// sizes 16, 32 and 64 the distances are 32, 16 and 16, so the 32 pixel image is chosen; its header
// is at word 258 and its offset is 260.
std::optional<IconImage> pickWindowIcon(const std::uint32_t* data, std::size_t words, int want) {
    std::optional<IconImage> best;
    std::size_t pos = 0;
    while (pos + 2 <= words) {
        std::uint32_t w = data[pos], h = data[pos + 1];
        if (w == 0 || h == 0 || w > static_cast<std::uint32_t>(xdg::kMaxIconDimension) ||
            h > static_cast<std::uint32_t>(xdg::kMaxIconDimension))
            break;
        std::size_t pixels = static_cast<std::size_t>(w) * h;
        // The loop condition guarantees pos + 2 <= words, so the subtraction cannot wrap. A
        // malformed or cut image ends the search, but a good one found earlier is still returned.
        if (pixels > words - pos - 2) break;  // truncated
        IconImage image{pos + 2, static_cast<int>(w), static_cast<int>(h)};
        auto distance = [want](const IconImage& i) { return std::abs(std::max(i.width, i.height) - want); };
        if (!best || distance(image) < distance(*best)) best = image;
        pos += 2 + pixels;
    }
    return best;
}

std::optional<Bytes> EwmhConnection::windowIconPNG(xcb_window_t window, int size) {
    auto cookie =
        xcb_get_property(connection_, 0, window, ewmh_._NET_WM_ICON, XCB_ATOM_CARDINAL, 0, kMaxIconWords);
    XcbReply<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection_, cookie, nullptr)};
    if (!reply || reply->format != 32) return std::nullopt;
    std::size_t words = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    // data points into the reply, so the reply has to live until the icon has been rendered.
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    auto image = pickWindowIcon(data, words, size);
    if (!image) return std::nullopt;
    return xdg::renderArgbIconPNG(data + image->offset, image->width, image->height, size);
}

// The request goes to the window manager, which decides whether to honour it. The source type
// OTHER marks it as coming from a pager-like tool acting for the user, not from the application
// itself.
void EwmhConnection::activate(xcb_window_t window) {
    xcb_ewmh_request_change_active_window(&ewmh_, screenNumber_, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          XCB_CURRENT_TIME, XCB_NONE);
    flush();
}

// Sends the ICCCM request to iconify. It goes to the root window with the substructure masks
// because that is where the window manager listens, while event.window names the window meant.
void EwmhConnection::minimise(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = wmChangeState_;
    event.data.data32[0] = kIconicState;
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    flush();
}

// Only asks the window manager to close the window. The application may prompt or refuse, so the
// window can still exist after this returns.
void EwmhConnection::close(xcb_window_t window) {
    xcb_ewmh_request_close_window(&ewmh_, screenNumber_, window, XCB_CURRENT_TIME,
                                  XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    flush();
}

std::optional<xcb_keycode_t> EwmhConnection::keycodeFor(std::uint32_t keysym) {
    // A connection in error has no setup any more.
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    if (!setup) return std::nullopt;
    xcb_keycode_t first = setup->min_keycode;
    std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
    XcbReply<xcb_get_keyboard_mapping_reply_t> map{xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr)};
    if (!map) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    int per = map->keysyms_per_keycode;
    int total = xcb_get_keyboard_mapping_keysyms_length(map.get());
    for (int i = 0; per > 0 && i < total; ++i)
        if (syms[i] == keysym) return static_cast<xcb_keycode_t>(first + i / per);
    return std::nullopt;
}

bool EwmhConnection::postControlChord(std::uint32_t keysym) {
    constexpr std::uint32_t kControlL = 0xffe3;
    if (!hasXTest_) return false;
    // Both keys are looked up before anything is pressed, so a failure never leaves Control held
    // down.
    auto control = keycodeFor(kControlL);
    auto key = keycodeFor(keysym);
    if (!control || !key) return false;
    // Control goes down first and up last, so the key is pressed and released while it is held. A
    // true result means the events were sent, not that an application acted on them.
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, *control, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, *key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *control, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    flush();
    return true;
}

// Selects property changes on the root window, which is where _NET_ACTIVE_WINDOW and
// _NET_CLIENT_LIST are kept. Without it dispatch() gets no notice of either.
void EwmhConnection::watchRoot() {
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    flush();
}

void EwmhConnection::watchWindows(const std::vector<xcb_window_t>& windows) {
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The requests are not checked, so a window that is already gone produces an error in the
    // event queue, which dispatch() discards.
    for (auto w : windows) xcb_change_window_attributes(connection_, w, XCB_CW_EVENT_MASK, &mask);
    flush();
}

// Drains the queue without blocking and calls fn once per matching notice, so one change on the
// desktop can lead to several calls. False means the connection is broken and no further events
// will come.
bool EwmhConnection::dispatch(const std::function<void(EventKind)>& fn) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit marks events sent by another client. Masking it off lets these count too:
        // 0x80 | 28 becomes 28, the code of XCB_PROPERTY_NOTIFY.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (p->window == root_ && p->atom == ewmh_._NET_ACTIVE_WINDOW) {
                fn(EventKind::activeWindowChanged);
            } else if (p->window == root_ && p->atom == ewmh_._NET_CLIENT_LIST) {
                fn(EventKind::clientListChanged);
            } else if (p->window != root_ && (p->atom == ewmh_._NET_WM_STATE || p->atom == wmState_)) {
                fn(EventKind::windowStateChanged);
            }
        }
        std::free(event);  // errors (a window gone before we watched it) are of no interest
    }
    return xcb_connection_has_error(connection_) == 0;
}

}  // namespace kestrune::ewmh
