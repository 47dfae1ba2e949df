#include "platform/linux/wheel/wheel_steps.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

int takeSteps(double& remainder, std::int32_t delta) {
    remainder += delta;
    const double whole = std::trunc(remainder / WheelSteps::kPixelsPerStep);
    remainder -= whole * WheelSteps::kPixelsPerStep;
    return static_cast<int>(
        std::clamp(whole, double(-WheelSteps::kMaxClicks), double(WheelSteps::kMaxClicks)));
}

}  // namespace

WheelClicks WheelSteps::add(std::int32_t wheel1, std::int32_t wheel2, bool gestureBegins) {
    if (gestureBegins) remainderY_ = remainderX_ = 0;
    return {takeSteps(remainderY_, wheel1), takeSteps(remainderX_, wheel2)};
}

}  // namespace kestrune
