#pragma once
// The running applications as one read of the window manager's client list shows them: every
// client window with the app it belongs to, and the apps themselves, grouped by the desktop entry
// each window matches. Read on the workspace's window worker, on a connection of its own.
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/ewmh_apps/desktop_files.hpp"
#include "platform/linux/ewmh_apps/ewmh_connection.hpp"
#include "platform/workspace.hpp"

namespace kestrune {

struct RunningWindow {
    ewmh::ClientWindow client;
    std::string appId;
    bool operator==(const RunningWindow&) const = default;
};

struct RunningAppsSnapshot {
    std::vector<RunningWindow> windows;  // client-list order (oldest first)
    std::vector<RunningApp> apps;
    std::optional<xcb_window_t> active;
    bool operator==(const RunningAppsSnapshot&) const = default;
};

// catalogue may be null (no scan yet): every window then gets an identifier of its own making.
RunningAppsSnapshot readRunningApps(ewmh::EwmhConnection& connection, const DesktopCatalogue* catalogue);

}  // namespace kestrune
