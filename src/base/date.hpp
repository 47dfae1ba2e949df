#pragma once
// An instant as the wire carries it: seconds since 2001-01-01 00:00:00 UTC in a double, kept as that
// double end to end so that a date read from JSON writes back bit for bit (a round trip through a
// nanosecond clock count rounds values above 2^53 ns).
#include <chrono>

#include "base/continuous_clock.hpp"

namespace kestrune {

struct Date {
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double kReferenceDateOffset = 978'307'200.0;

    double secondsSinceReferenceDate = 0;

    static Date fromUnixSeconds(double unix) { return Date{unix - kReferenceDateOffset}; }
    static Date fromWallClock(WallClock::time_point t) {
        return fromUnixSeconds(std::chrono::duration<double>(t.time_since_epoch()).count());
    }
    static Date now() { return fromWallClock(WallClock::now()); }

    double unixSeconds() const { return secondsSinceReferenceDate + kReferenceDateOffset; }

    // By instant, as IEEE numbers: a NaN date equals nothing.
    bool operator==(const Date&) const = default;
};

}  // namespace kestrune
