#pragma once
// Points and rectangles in the desktop's global space: origin at the top left of the main screen,
// y growing downwards; on X11 one point is one pixel of the root window.
#include <algorithm>
#include <cmath>

namespace kestrune {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    double area() const { return width * height; }
    bool operator==(const Rect&) const = default;

    // The overlap of two rectangles; empty (zero size) when they do not meet.
    Rect intersection(const Rect& other) const {
        const double left = std::max(minX(), other.minX());
        const double top = std::max(minY(), other.minY());
        const double right = std::min(maxX(), other.maxX());
        const double bottom = std::min(maxY(), other.maxY());
        if (right <= left || bottom <= top) return {};
        return {left, top, right - left, bottom - top};
    }
    // The smallest rectangle with whole-number edges that holds this one.
    Rect integral() const {
        const double left = std::floor(minX());
        const double top = std::floor(minY());
        return {left, top, std::ceil(maxX()) - left, std::ceil(maxY()) - top};
    }
};

// Whether a point lies in the rectangle (left and top edges in, right and bottom out).
inline bool containsPoint(const Rect& r, double px, double py) {
    return px >= r.x && py >= r.y && px < r.x + r.width && py < r.y + r.height;
}

}  // namespace kestrune
