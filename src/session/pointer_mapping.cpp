#include "session/pointer_mapping.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

bool isEmptyArea(const Rect& area) {
    return !(area.width > 0) || !(area.height > 0);
}

}  // namespace

std::optional<Point> pointInStreamedArea(const Rect& area, double x, double y) {
    if (isEmptyArea(area) || std::isnan(x) || std::isnan(y)) return std::nullopt;
    x = std::clamp(x, 0.0, 1.0);
    y = std::clamp(y, 0.0, 1.0);
    return Point{area.minX() + x * area.width, area.minY() + y * area.height};
}

std::optional<Point> pointerFraction(const Rect& area, Point location) {
    if (isEmptyArea(area)) return std::nullopt;
    return Point{(location.x - area.minX()) / area.width, (location.y - area.minY()) / area.height};
}

bool isReportableChange(const std::optional<Point>& last, Point now) {
    if (!last) return true;
    return !(std::abs(now.x - last->x) < kPointerReportThreshold) ||
           !(std::abs(now.y - last->y) < kPointerReportThreshold);
}

}  // namespace kestrune
