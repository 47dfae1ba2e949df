#include "streaming/encoding/adaptive_rate.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr double kBitsPerPixel = 0.09;

// min(max(trunc(value), low), high), compared in double so that an estimate beyond the range of
// int64 (a huge frame rate from the phone) never reaches the conversion.
std::int64_t clampTruncated(double value, std::int64_t low, std::int64_t high) {
    if (!(value < static_cast<double>(high))) return high;
    if (!(value > static_cast<double>(low))) return low;
    return std::clamp(static_cast<std::int64_t>(std::trunc(value)), low, high);
}

}  // namespace

AdaptiveRate AdaptiveRate::initial(double now) {
    AdaptiveRate rate;
    rate.windowStart = now;
    return rate;
}

AdaptiveRate AdaptiveRate::make(bool isRemote, std::int64_t pixels, std::int64_t framesPerSecond,
                                double now) {
    const double estimate = static_cast<double>(framesPerSecond) *
                            static_cast<double>(std::max<std::int64_t>(pixels, 1)) * kBitsPerPixel;
    AdaptiveRate rate;
    if (!isRemote) {
        rate.ceiling = clampTruncated(estimate, 4'000'000, 20'000'000);
        rate.bitRate = rate.ceiling;
        rate.floor = 1'500'000;
    } else if (estimate >= 2'000'001.0) {  // trunc(estimate) > 2,000,000
        rate.ceiling = clampTruncated(estimate, 0, 6'000'000);
        rate.bitRate = clampTruncated(estimate, 0, 2'500'000);
        rate.floor = 400'000;
    } else {
        rate.ceiling = 2'000'000;
        rate.bitRate = 2'000'000;
        rate.floor = 400'000;
    }
    rate.windowStart = now;
    return rate;
}

std::optional<std::int64_t> AdaptiveRate::evaluate(double now) {
    if (now - windowStart < 1.0) return std::nullopt;
    const double skipRatio =
        static_cast<double>(skipped) / static_cast<double>(std::max<std::int64_t>(sent + skipped, 1));
    if (skipRatio > 0.3) return step(0.7, now);
    const double slowRatio =
        static_cast<double>(slowSends) / static_cast<double>(std::max<std::int64_t>(sent, 1));
    if (skipped != 0 || slowSends != 0) {
        if (slowRatio > 0.25) return step(0.7, now);
    } else if (sent > 3) {
        return step(1.15, now);
    }
    resetWindow(now);
    return std::nullopt;
}

std::optional<std::int64_t> AdaptiveRate::step(double factor, double now) {
    const auto scaled = static_cast<std::int64_t>(static_cast<double>(bitRate) * factor);
    const std::int64_t candidate = factor > 1 ? std::min(scaled, ceiling) : std::max(scaled, floor);
    // The window restarts even when the limits leave the rate unchanged. At a ceiling of
    // 4,000,000, a raise to 4,600,000 is cut back and reported as no change.
    resetWindow(now);
    if (candidate == bitRate) return std::nullopt;
    bitRate = candidate;
    return candidate;
}

void AdaptiveRate::resetWindow(double now) {
    sent = 0;
    skipped = 0;
    slowSends = 0;
    windowStart = now;
}

}  // namespace kestrune
