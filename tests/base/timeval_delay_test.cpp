// Waits for the absolute timeval times that C event-loop libraries hand their timers.
#include <gtest/gtest.h>

#include <ctime>

#include "base/timeval_delay.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

TEST(TimevalDelay, IsTheDistanceToTheTimeAndNothingOnceItPassed) {
    struct Case {
        timeval now;
        timeval until;
        Duration delay;
    };
    const Case cases[] = {
        {{100, 0}, {100, 0}, 0us},
        {{100, 0}, {100, 250}, 250us},
        {{100, 900'000}, {102, 100'000}, 1'200'000us},  // microseconds borrow from the seconds
        {{100, 100'000}, {100, 99'999}, 0us},
        {{100, 0}, {99, 999'999}, 0us},
        {{100, 0}, {0, 0}, 0us},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delayBetween(c.now, c.until), c.delay) << c.until.tv_sec << "." << c.until.tv_usec;
}

TEST(TimevalDelay, EachClockIsReadAsItsOwn) {
    timeval wall{};
    ::gettimeofday(&wall, nullptr);
    wall.tv_sec += 2;
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const timeval monotonic{ts.tv_sec + 2, ts.tv_nsec / 1000};
    // The two clocks are years apart: reading one as the other gives no wait, or a huge one.
    for (const auto delay : {delayUntilWallTime(wall), delayUntilMonotonicTime(monotonic)}) {
        EXPECT_GT(delay, 1s);
        EXPECT_LE(delay, 2s);
    }
}

}  // namespace
}  // namespace kestrune
