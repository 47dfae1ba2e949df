/*
 * Wraps one xcb connection together with the screen its display string selects, for a single owner
 * that disconnects it on destruction, and answers pixel-format and atom lookups over it.
 */
#include "platform/linux/xcapture/x_connection.hpp"

#include <cstring>

namespace kestrune {

Expected<std::unique_ptr<XConnection>, std::string> XConnection::open(const std::string& display) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    // A failed xcb_connect hands back a connection object in an error state, which still has to be
    // released with xcb_disconnect.
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return unexpected("Could not connect to the X display " +
                          (display.empty() ? std::string("$DISPLAY") : display));
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Screens can only be stepped through in order: a display of ":0.1" gives screenNumber 1,
    // hence one step.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return unexpected(std::string("The X display has no screen"));
    }
    return std::make_unique<XConnection>(c, it.data);
}

XConnection::~XConnection() {
    xcb_disconnect(connection_);
}

int XConnection::bitsPerPixel(std::uint8_t depth) const {
    auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection_));
    for (; it.rem; xcb_format_next(&it))
        if (it.data->depth == depth) return it.data->bits_per_pixel;
    return 0;
}

xcb_atom_t XConnection::atom(const char* name) const {
    // The 1 means "only if it exists", so asking for a name nobody has interned gives
    // XCB_ATOM_NONE and creates nothing.
    XcbReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace kestrune
