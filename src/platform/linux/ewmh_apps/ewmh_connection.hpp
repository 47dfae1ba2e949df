#pragma once
// Our own X connection for the running applications: the window manager's client list and active
// window, each client's identifying properties, and the few requests we send on the user's behalf
// (activate, minimise, close, a key chord). Every property here is set by some client: it is used
// for display and grouping only.
#include <sys/types.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "platform/linux/x11windows/x11_window_reader.hpp"

namespace kestrune::ewmh {

struct ClientWindow {
    xcb_window_t id = XCB_NONE;
    std::string wmInstance;
    std::string wmClass;
    std::optional<pid_t> pid;  // the server's, or the client's own claim when it runs on this machine
    std::optional<int> layer;  // 0 for ordinary windows, by windowLayer's rule
    bool skipTaskbar = false;
    bool hidden = false;  // minimised
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> opacity;
    bool viewable = false;
    std::string name;
    bool operator==(const ClientWindow&) const = default;
};

enum class EventKind { activeWindowChanged, clientListChanged, windowStateChanged };

class EwmhConnection {
  public:
    // Nothing when the display cannot be opened.
    static std::unique_ptr<EwmhConnection> open(const std::string& display);
    ~EwmhConnection();
    EwmhConnection(const EwmhConnection&) = delete;
    EwmhConnection& operator=(const EwmhConnection&) = delete;

    int fd() const;
    // Empty when no window manager keeps a client list.
    std::vector<ClientWindow> clients();
    std::optional<xcb_window_t> activeWindow();
    // The icon nearest size from _NET_WM_ICON, drawn as PNG.
    std::optional<Bytes> windowIconPNG(xcb_window_t window, int size);

    void activate(xcb_window_t window);
    void minimise(xcb_window_t window);
    void close(xcb_window_t window);
    // Presses and releases ctrl with the key for keysym through XTest; false without XTest.
    bool postControlChord(std::uint32_t keysym);
    bool hasXTest() const { return hasXTest_; }
    // From any thread: makes a call blocked on the server return (the connection is dead after it).
    void interrupt();

    // Root property changes; call watchWindows for the state changes of client windows.
    void watchRoot();
    void watchWindows(const std::vector<xcb_window_t>& windows);
    // Hands every queued event to fn; false once the connection has failed.
    bool dispatch(const std::function<void(EventKind)>& fn);
    void flush();

  private:
    EwmhConnection(xcb_connection_t* connection, int screen);
    std::optional<xcb_keycode_t> keycodeFor(std::uint32_t keysym);

    xcb_connection_t* connection_;
    int screenNumber_;
    xcb_window_t root_ = XCB_NONE;
    xcb_ewmh_connection_t ewmh_{};
    xcb_atom_t wmState_ = XCB_NONE;
    xcb_atom_t wmChangeState_ = XCB_NONE;
    std::unique_ptr<X11WindowReader> reader_;
    bool hasXTest_ = false;  // a request to a missing extension makes xcb close the connection
};

// _NET_WM_ICON data (width, height, pixels, repeated): the image whose size is nearest want, as
// (offset of its pixels, width, height); nothing when the data is malformed or every image oversized.
struct IconImage {
    std::size_t offset;
    int width;
    int height;
};
std::optional<IconImage> pickWindowIcon(const std::uint32_t* data, std::size_t words, int want);

}  // namespace kestrune::ewmh
