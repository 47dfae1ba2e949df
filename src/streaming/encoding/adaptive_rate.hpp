#pragma once
// The stream's target bit rate and its once-a-second decision from the pacing counters. Times are
// media-clock seconds (mediaTimeSeconds), passed in so that the arithmetic runs on any clock.
#include <cstdint>
#include <optional>

namespace kestrune {

struct AdaptiveRate {
    std::int64_t bitRate = 4'000'000;
    std::int64_t floor = 1'500'000;
    std::int64_t ceiling = 4'000'000;
    std::int64_t sent = 0;
    std::int64_t skipped = 0;
    std::int64_t slowSends = 0;
    double windowStart = 0;

    // The state before any capture.
    static AdaptiveRate initial(double now);
    // The state for a capture of pixels (width x height) at framesPerSecond; both come from the
    // phone and may be anything.
    static AdaptiveRate make(bool isRemote, std::int64_t pixels, std::int64_t framesPerSecond, double now);

    // A new bit rate, or none. Every call at least 1 s after the window start begins a new window.
    std::optional<std::int64_t> evaluate(double now);

  private:
    std::optional<std::int64_t> step(double factor, double now);
    void resetWindow(double now);
};

}  // namespace kestrune
