#include "ui/core/guide_placement.hpp"

#include <algorithm>
#include <limits>

namespace kestrune {

namespace {

constexpr double kGap = 16;
constexpr double kInset = 8;
constexpr double kEdge = 24;
constexpr double kMinimumSide = 200;

bool intersects(const Rect& a, const Rect& b) {
    return a.intersection(b).area() > 0;
}

}  // namespace

std::optional<Rect> findSettingsWindow(const std::optional<std::vector<WindowListEntry>>& windows,
                                       const std::vector<GuideScreen>& screens,
                                       const SettingsAppTest& isSettingsApp) {
    if (!windows || screens.empty()) return std::nullopt;
    const double firstMaxY = screens.front().frame.maxY();
    for (const auto& w : *windows) {
        if (!w.ownerPid || *w.ownerPid < std::numeric_limits<std::int32_t>::min() ||
            *w.ownerPid > std::numeric_limits<std::int32_t>::max()) {
            continue;
        }
        if (!isSettingsApp || !isSettingsApp(static_cast<std::int32_t>(*w.ownerPid), w)) continue;
        if (!w.layer || *w.layer != 0) continue;
        if (!w.hasBounds || !w.width || !w.height) continue;
        if (!(*w.width > kMinimumSide) || !(*w.height > kMinimumSide)) continue;
        const double x = w.x.value_or(0);
        const double y = w.y.value_or(0);
        return Rect{x, firstMaxY - y - *w.height, *w.width, *w.height};
    }
    return std::nullopt;
}

GuidePlacement placeGuide(const std::optional<Rect>& settingsWindow, const std::vector<GuideScreen>& screens,
                          const std::optional<GuideScreen>& mainScreen, double width, double height,
                          GuidePoint origin, bool visible) {
    if (settingsWindow) {
        const Rect& s = *settingsWindow;
        std::optional<GuideScreen> screen;
        for (const auto& candidate : screens) {
            if (intersects(candidate.frame, s)) {
                screen = candidate;
                break;
            }
        }
        if (!screen) screen = mainScreen;
        if (screen) {
            const Rect& v = screen->visibleFrame;
            double x = s.maxX() + kGap;
            if (v.maxX() < x + width) x = s.minX() - width - kGap;  // equality keeps the right side
            double y = s.midY() - height / 2;
            x = std::max(x, v.minX() + kInset);
            x = std::min(x, v.maxX() - width - kInset);
            y = std::max(y, v.minY() + kInset);
            y = std::min(y, v.maxY() - height - kInset);
            return {GuidePoint{x, y}, true};
        }
    }
    if ((origin.x == 0 && origin.y == 0) || !visible) {
        if (!mainScreen) return {};
        const Rect& v = mainScreen->visibleFrame;
        return {GuidePoint{v.maxX() - width - kEdge, v.midY() - height / 2}, false};
    }
    return {};
}

}  // namespace kestrune
