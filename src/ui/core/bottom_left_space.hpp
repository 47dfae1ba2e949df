#pragma once
// The guide's geometry works in the bottom-left space: origin at the lower-left corner of the first
// screen, y growing upwards. The window system gives top-left rectangles; this converts both ways.
#include "platform/window_system.hpp"
#include "ui/core/guide_placement.hpp"

namespace kestrune {

class BottomLeftSpace {
  public:
    // firstScreen: the first screen's frame in the window system's top-left space.
    explicit BottomLeftSpace(const Rect& firstScreen)
        : left_(firstScreen.minX()), top_(firstScreen.minY()), bottom_(firstScreen.maxY()) {}

    Rect fromTopLeft(const Rect& r) const {
        return {r.x - left_, bottom_ - r.y - r.height, r.width, r.height};
    }
    // The lower-left corner of a top-left rectangle.
    GuidePoint originOf(const Rect& r) const { return {r.x - left_, bottom_ - r.y - r.height}; }
    // Where a window of the given height must go (its top-left corner) to have its lower-left corner
    // at origin.
    GuidePoint topLeftFor(GuidePoint origin, double height) const {
        return {origin.x + left_, bottom_ - origin.y - height};
    }
    // A window-list entry keeps the window server's convention: top-left, relative to the first
    // screen's top-left corner.
    WindowListEntry relativeEntry(WindowListEntry entry) const {
        if (entry.x) *entry.x -= left_;
        if (entry.y) *entry.y -= top_;
        return entry;
    }

  private:
    double left_, top_, bottom_;
};

}  // namespace kestrune
