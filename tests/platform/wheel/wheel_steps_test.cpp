#include "platform/linux/wheel/wheel_steps.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// One gesture's deltas, in order, and the clicks each gives: 30 pixels a click, the rest kept.
TEST(WheelSteps, PixelsAddUpToClicksPerAxisAndBeganStartsAfresh) {
    struct Step {
        std::int32_t wheel1;
        std::int32_t wheel2;
        bool began;
        WheelClicks clicks;
        double remainderY;
        double remainderX;
    };
    const Step steps[] = {
        {10, 0, true, {0, 0}, 10, 0},     // below a step: kept
        {25, 0, false, {1, 0}, 5, 0},     // 35: one click up (button 4), 5 left over
        {-70, 0, false, {-2, 0}, -5, 0},  // -65: two down (button 5)
        {0, 31, false, {0, 1}, -5, 1},    // the other axis keeps its own remainder: one left (button 6)
        {0, -61, false, {0, -2}, -5, 0},  // -60: two right (button 7)
        {20, 0, true, {0, 0}, 20, 0},     // a new gesture forgets the -5
        {90, 0, false, {3, 0}, 20, 0},    // a whole number of steps leaves the remainder as it was
        {2'000'000'000, 0, false, {WheelSteps::kMaxClicks, 0}, 10, 0},  // a flood is capped, not queued
    };
    WheelSteps wheel;
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.wheel1) + "," + std::to_string(s.wheel2));
        EXPECT_EQ(wheel.add(s.wheel1, s.wheel2, s.began), s.clicks);
        EXPECT_DOUBLE_EQ(wheel.remainderY(), s.remainderY);
        EXPECT_DOUBLE_EQ(wheel.remainderX(), s.remainderX);
    }
}

}  // namespace
}  // namespace kestrune
