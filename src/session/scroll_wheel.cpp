#include "session/scroll_wheel.hpp"

#include <cmath>
#include <limits>

namespace kestrune {

std::pair<std::int32_t, std::int32_t> scrollPhaseFields(ScrollPhase phase) {
    switch (phase) {
        case ScrollPhase::began:
            return {1, 0};
        case ScrollPhase::changed:
            return {2, 0};
        case ScrollPhase::ended:
            return {4, 0};
        case ScrollPhase::momentumBegan:
            return {0, 1};
        case ScrollPhase::momentum:
            return {0, 2};
        case ScrollPhase::momentumEnded:
            return {0, 3};
    }
    return {0, 0};
}

std::optional<std::int32_t> wholeScrollPixels(double delta) {
    // Checked on the double: converting one outside the target's range is undefined.
    if (!std::isfinite(delta)) return std::nullopt;
    const double rounded = std::round(delta);
    if (rounded < double(std::numeric_limits<std::int32_t>::min()) ||
        rounded > double(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(rounded);
}

std::optional<ScrollWheelEvent> scrollWheelEvent(const ScrollEvent& scroll) {
    const auto dy = wholeScrollPixels(scroll.dy);
    const auto dx = wholeScrollPixels(scroll.dx);
    if (!dy || !dx) return std::nullopt;
    ScrollWheelEvent event;
    event.wheel1 = *dy;
    event.wheel2 = *dx;
    event.pointDeltaY = scroll.dy;
    event.pointDeltaX = scroll.dx;
    std::tie(event.scrollPhase, event.momentumPhase) = scrollPhaseFields(scroll.phase);
    return event;
}

}  // namespace kestrune
