#pragma once
// What the X desktop shows: RandR monitors (the primary one is the main display), the top-level
// windows on screen, and the pointer.
#include <optional>
#include <vector>

#include "platform/linux/xcapture/x_connection.hpp"
#include "platform/screen_capture.hpp"

namespace kestrune {

struct XMonitor {
    CaptureDisplay display;
    bool primary = false;
};

// The active monitors, or the whole screen as one display when RandR has none to give.
std::vector<XMonitor> readMonitors(const XConnection& x);
// The primary monitor, else the first; none without monitors.
std::optional<std::uint32_t> mainMonitorID(const std::vector<XMonitor>& monitors);
// The first monitor containing the point.
std::optional<std::uint32_t> monitorAt(const std::vector<XMonitor>& monitors, double x, double y);

struct PointerPosition {
    int rootX = 0;
    int rootY = 0;
};
std::optional<PointerPosition> queryPointer(const XConnection& x);

// Viewable top-level client windows, front to back, with their frames in root coordinates:
// _NET_CLIENT_LIST_STACKING when a window manager keeps it, else the root's children.
std::vector<CaptureWindow> readTopLevelWindows(const XConnection& x);

}  // namespace kestrune
