#pragma once
// The continuous clock: keeps counting while the machine sleeps (CLOCK_BOOTTIME), so a pairing
// window or a decision time-out ends on time across a suspend.
#include <chrono>
#include <cstdint>

namespace kestrune {

struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

using Duration = ContinuousClock::duration;
using TimePoint = ContinuousClock::time_point;
using WallClock = std::chrono::system_clock;

// Microseconds on the host clock (CLOCK_MONOTONIC): encoder timestamps and grab times.
std::int64_t hostTimeMicros() noexcept;

// Seconds on the media clock (CACurrentMediaTime's counterpart): monotonic, as a double.
double mediaTimeSeconds() noexcept;

}  // namespace kestrune
