#pragma once
// Making the H.264 session for a capture and setting its bit rate.
#include <cstdint>
#include <memory>

#include "base/continuous_clock.hpp"  // hostTimeMicros: presentation times of submitted frames
#include "platform/video_encoder.hpp"

namespace kestrune {

// A session prepared for real-time use: no reordering, High (else Main) profile, keyframes at most
// 5 s apart, average rate bitRate. None when the encoder can make no session or cannot prepare it.
std::unique_ptr<CompressionSession> makeSession(VideoEncoder& encoder, std::int64_t width,
                                                std::int64_t height, std::int64_t framesPerSecond,
                                                std::int64_t bitRate);

// Average rate b with at most 1.5 x b spent within any one second.
void applyBitRate(std::int64_t bitRate, CompressionSession& session);

}  // namespace kestrune
