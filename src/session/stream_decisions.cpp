#include "session/stream_decisions.hpp"

#include <algorithm>
#include <cstdint>

namespace kestrune {
namespace {

bool closeWithin(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) return false;
    if (difference == INT64_MIN) return false;
    return std::abs(difference) <= std::max(a, b) / 8;
}

}  // namespace

bool isCloseInSize(const StreamRequest& a, const StreamRequest& b) {
    return closeWithin(a.maxPixelWidth, b.maxPixelWidth) && closeWithin(a.maxPixelHeight, b.maxPixelHeight);
}

bool ignoresStreamRequest(const std::optional<StreamRequest>& last, const std::optional<StreamRequest>& next,
                          bool isStreaming) {
    if (!next && !last) return true;
    if (!next || !last) return false;
    if (*next == *last) return true;
    if (!isStreaming || !next->isEnabled || !last->isEnabled) return false;
    if (next->isRemote != last->isRemote || next->framesPerSecond != last->framesPerSecond ||
        next->windowMode != last->windowMode || next->includesAudio != last->includesAudio)
        return false;
    if (isWindowMode(next) && next->viewAspect != last->viewAspect) return false;
    return isCloseInSize(*last, *next);
}

double fitAspect(const StreamRequest& r) {
    if (r.viewAspect) return *r.viewAspect;
    return static_cast<double>(r.maxPixelWidth) /
           static_cast<double>(std::max<std::int64_t>(r.maxPixelHeight, 1));
}

}  // namespace kestrune
