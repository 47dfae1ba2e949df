#include "streaming/encoding/compression_session.hpp"

#include <limits>
#include <string>

#include "base/logger.hpp"

namespace kestrune {
namespace {

constexpr std::int64_t kMaxKeyFrameIntervalSeconds = 5;

// Checked before the narrowing casts, which would otherwise turn a side that is too large into a
// different number.
bool fitsInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::unique_ptr<CompressionSession> makeSession(VideoEncoder& encoder, std::int64_t width,
                                                std::int64_t height, std::int64_t framesPerSecond,
                                                std::int64_t bitRate) {
    if (!fitsInt32(width) || !fitsInt32(height)) return nullptr;
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    bool lowLatency = true;
    auto session = encoder.createSession(w, h, true);
    if (!session) {
        lowLatency = false;
        session = encoder.createSession(w, h, false);
        if (!session) return nullptr;
    }
    session->setRealTime(true);
    session->setAllowFrameReordering(false);
    if (!session->setProfileLevel(ProfileLevel::h264ConstrainedHighAutoLevel)) {
        session->setProfileLevel(ProfileLevel::h264MainAutoLevel);
    }
    session->setExpectedFrameRate(framesPerSecond);
    session->setMaxKeyFrameIntervalDuration(kMaxKeyFrameIntervalSeconds);
    applyBitRate(bitRate, *session);
    // A session that cannot start would fail every frame: better none, so capture runs without it.
    if (!session->prepareToEncodeFrames()) return nullptr;
    streamLog().info("Encoder " + std::to_string(width) + "\u00d7" + std::to_string(height) + " @" +
                     std::to_string(framesPerSecond) +
                     " fps, low latency: " + (lowLatency ? "true" : "false"));
    return session;
}

void applyBitRate(std::int64_t bitRate, CompressionSession& session) {
    session.setAverageBitRate(bitRate);
    // The limit is in bytes per window of 1.0 s, hence the factor 0.125: 8,000,000 bit/s allows
    // 1,500,000 bytes in a second.
    session.setDataRateLimits(static_cast<double>(bitRate) * 1.5 * 0.125, 1.0);
}

}  // namespace kestrune
