#pragma once
// How long to wait for an absolute time given as a struct timeval, the way C event-loop libraries
// (PulseAudio, Avahi) ask for their timers: nothing for a time already past.
#include <sys/time.h>

#include "base/continuous_clock.hpp"

namespace kestrune {

// until and now on the same clock.
Duration delayBetween(const struct timeval& now, const struct timeval& until);
// until on the wall clock (gettimeofday).
Duration delayUntilWallTime(const struct timeval& until);
// until on the monotonic clock (CLOCK_MONOTONIC).
Duration delayUntilMonotonicTime(const struct timeval& until);

}  // namespace kestrune
