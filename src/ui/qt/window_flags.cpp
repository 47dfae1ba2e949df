#include "ui/qt/window_flags.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

#include "base/serial_queue.hpp"

namespace kestrune {

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

void sendSticky(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state, xcb_atom_t sticky) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = state;
    event.data.data32[0] = 1;  // add
    event.data.data32[1] = sticky;
    event.data.data32[3] = 1;  // from a normal application
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

}  // namespace

void showOnAllDesktops(QWindow& window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !window.isVisible()) return;
    xcb_connection_t* c = x11->connection();
    if (!c) return;  // the offscreen platform answers as X11 without a connection
    const auto id = static_cast<xcb_window_t>(window.winId());
    // Interning waits for the server, so it runs on a queue of its own (an xcb connection may be
    // used from any thread); the message itself waits for nothing.
    static SerialQueue queue("window-flags");
    queue.async([c, id] {
        static const xcb_atom_t state = atom(c, "_NET_WM_STATE");
        static const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
        if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE) return;
        sendSticky(c, id, state, sticky);
    });
}

}  // namespace kestrune
