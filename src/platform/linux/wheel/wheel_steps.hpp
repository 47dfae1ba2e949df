#pragma once
// X has no smooth scrolling: a wheel is core buttons 4 and 5 (up, down) and 6 and 7 (left, right), one
// click per notch. The phone's pixel deltas add up per axis and every full step of pixels becomes one
// click; what is left over waits for the next delta, and a new gesture starts from nothing.
#include <cstdint>

namespace kestrune {

struct WheelClicks {
    int vertical = 0;    // positive: button 4 (up), negative: button 5
    int horizontal = 0;  // positive: button 6 (left), negative: button 7
    bool operator==(const WheelClicks&) const = default;
};

class WheelSteps {
  public:
    static constexpr double kPixelsPerStep = 30;
    // A flood of pixels never turns into more clicks than this per axis and event.
    static constexpr int kMaxClicks = 100;

    // wheel1 is the vertical delta (positive scrolls up), wheel2 the horizontal one (positive left).
    WheelClicks add(std::int32_t wheel1, std::int32_t wheel2, bool gestureBegins);

    double remainderY() const { return remainderY_; }
    double remainderX() const { return remainderX_; }

  private:
    double remainderY_ = 0;
    double remainderX_ = 0;
};

}  // namespace kestrune
