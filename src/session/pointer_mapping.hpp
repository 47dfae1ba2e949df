#pragma once
// Where the phone's pointer positions land and what it is told back: positions are fractions of the
// streamed area (root-window coordinates), the report is the pointer as such a fraction.
#include <optional>

#include "platform/event_poster.hpp"
#include "platform/window_system.hpp"

namespace kestrune {

inline constexpr double kPointerReportThreshold = 0.002;

// The point at (x, y) of the area, each clamped to 0...1; none while nothing is streamed (empty area)
// or for a coordinate that is not a number.
std::optional<Point> pointInStreamedArea(const Rect& area, double x, double y);

// The pointer as fractions of the area, outside 0...1 when it is outside; none for an empty area.
std::optional<Point> pointerFraction(const Rect& area, Point location);

// Whether a report of now is worth sending after last: a change of at least the threshold on an axis.
bool isReportableChange(const std::optional<Point>& last, Point now);

}  // namespace kestrune
