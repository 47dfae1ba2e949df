#pragma once
// Reads what the desktop needs to know of a batch of X windows in one round trip per stage, and
// classifies them by one rule: the window system (for the fitter and the capture list) and the app
// catalogue see the same windows the same way.
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.hpp"

namespace kestrune {

inline constexpr int kOrdinaryLayer = 0;
inline constexpr int kOtherLayer = 1;

struct X11WindowFacts {
    xcb_window_t id = XCB_WINDOW_NONE;
    xcb_window_t parent = XCB_WINDOW_NONE;
    bool viewable = false;
    bool inputOnly = false;
    bool overrideRedirect = false;
    std::vector<xcb_atom_t> types;   // _NET_WM_WINDOW_TYPE, in order of preference
    std::vector<xcb_atom_t> states;  // _NET_WM_STATE
    std::optional<ProcessID> pid;
    std::string name;  // _NET_WM_NAME, else WM_NAME
    std::string wmInstance;
    std::string wmClass;
    std::optional<double> opacity;  // 0 to 1
    Rect geometry;                  // the window's own, relative to its parent, border included
    int layer = kOrdinaryLayer;
};

// Ordinary application windows (normal, dialog, or of no type EWMH defines, first defined type
// deciding) are on layer 0; docks, panels, menus, the desktop, override-redirect and keep-above
// windows are not.
int windowLayer(const xcb_ewmh_connection_t& ewmh, bool overrideRedirect,
                const std::vector<xcb_atom_t>& types, const std::vector<xcb_atom_t>& states);

// The owning process: the server's own knowledge of a local client first; otherwise the window's
// claim, but only when it says it runs on this machine (a pid of another machine means nothing here).
std::optional<ProcessID> windowPid(std::optional<ProcessID> serverPid,
                                   std::optional<std::uint32_t> claimedPid,
                                   const std::optional<std::string>& clientMachine,
                                   const std::string& hostName);

class X11WindowReader {
  public:
    // ewmh must have its atoms; both outlive the reader.
    X11WindowReader(xcb_connection_t* connection, const xcb_ewmh_connection_t& ewmh);

    // The facts of every window that still exists, in the order asked. Nothing once the connection
    // is in error.
    std::vector<X11WindowFacts> read(const std::vector<xcb_window_t>& windows);

  private:
    xcb_connection_t* connection_;
    const xcb_ewmh_connection_t& ewmh_;
    xcb_atom_t opacity_ = XCB_ATOM_NONE;
    bool haveRes_ = false;
    std::string hostName_;
};

}  // namespace kestrune
