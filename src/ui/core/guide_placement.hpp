#pragma once
// Where the guide panel goes: beside the settings window when one is open, else at the main screen's
// right edge. Rectangles here are in the bottom-left space (origin at the lower-left corner of the
// first screen, y growing upwards); the platform converts the window system's top-left rectangles
// once, so the clamps below keep their order (the upper bound last: the top edge wins).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.hpp"

namespace kestrune {

struct GuidePoint {
    double x = 0;
    double y = 0;
    bool operator==(const GuidePoint&) const = default;
};

struct GuideScreen {
    Rect frame;
    Rect visibleFrame;  // without panels and docks
    bool operator==(const GuideScreen&) const = default;
};

// One entry of the window list as the window server gives it: front to back, bounds with the origin
// at the top left of the first screen. Fields the server did not give are empty.
struct WindowListEntry {
    std::optional<std::int64_t> ownerPid;
    std::optional<std::int64_t> layer;
    bool hasBounds = false;
    std::optional<double> x, y, width, height;
    // WM_CLASS on X11: what the owning application is judged by.
    std::string resourceName;
    std::string resourceClass;
};

// Whether the window's owner (whose pid is given) is the settings application.
using SettingsAppTest = std::function<bool(std::int32_t pid, const WindowListEntry& entry)>;

// The frame of the frontmost settings window in the bottom-left space: owned by the settings app, on
// layer 0 and strictly larger than 200 x 200. None without a list, screens or such a window.
std::optional<Rect> findSettingsWindow(const std::optional<std::vector<WindowListEntry>>& windows,
                                       const std::vector<GuideScreen>& screens,
                                       const SettingsAppTest& isSettingsApp);

struct GuidePlacement {
    std::optional<GuidePoint> origin;   // where to move the panel's lower-left corner; none: leave it
    bool placedBesideSettings = false;  // the placement is done for this show
    bool operator==(const GuidePlacement&) const = default;
};

// One placement attempt for a panel of width x height whose lower-left corner is at origin.
GuidePlacement placeGuide(const std::optional<Rect>& settingsWindow, const std::vector<GuideScreen>& screens,
                          const std::optional<GuideScreen>& mainScreen, double width, double height,
                          GuidePoint origin, bool visible);

}  // namespace kestrune
