#pragma once
// One xcb connection with its default screen.
#include <xcb/xcb.h>

#include <memory>
#include <string>

#include "base/expected.hpp"
#include "platform/linux/x11windows/xcb_reply.hpp"

namespace kestrune {

class XConnection {
  public:
    // display: ":N"; empty uses $DISPLAY.
    static Expected<std::unique_ptr<XConnection>, std::string> open(const std::string& display);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    bool hasError() const { return xcb_connection_has_error(connection_) != 0; }
    // Bits per pixel of Z-pixmap images of the given depth; 0 when the server has no such format.
    int bitsPerPixel(std::uint8_t depth) const;
    xcb_atom_t atom(const char* name) const;

    XConnection(xcb_connection_t* connection, xcb_screen_t* screen)
        : connection_(connection), screen_(screen) {}

  private:
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
};

}  // namespace kestrune
