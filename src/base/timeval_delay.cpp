/*
 * Turns an absolute timeval into a remaining wait by reading the matching clock and subtracting;
 * past times give zero.
 */
#include "base/timeval_delay.hpp"

#include <ctime>

namespace kestrune {

Duration delayBetween(const struct timeval& now, const struct timeval& until) {
    // The microsecond part may be negative: from 1.9 s to 2.1 s is 1 s minus 800,000 µs, so 200
    // ms.
    const auto delta = std::chrono::seconds(until.tv_sec - now.tv_sec) +
                       std::chrono::microseconds(until.tv_usec - now.tv_usec);
    return delta.count() > 0 ? std::chrono::duration_cast<Duration>(delta) : Duration::zero();
}

Duration delayUntilWallTime(const struct timeval& until) {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    return delayBetween(now, until);
}

Duration delayUntilMonotonicTime(const struct timeval& until) {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    struct timeval now {};
    now.tv_sec = ts.tv_sec;
    now.tv_usec = ts.tv_nsec / 1000;
    return delayBetween(now, until);
}

}  // namespace kestrune
