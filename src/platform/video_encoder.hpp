#pragma once
// The H.264 compression session the streamer drives: a fixed list of properties set before
// encoding, then frames in and one output per frame back. Outputs come in submission order.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "platform/nv12_frame.hpp"

namespace kestrune {

// The stream's format: picture size and the H.264 parameter sets (bare NAL units, SPS then PPS).
struct VideoFormatDescription {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // None when the encoder could not give its sets.
    std::optional<std::vector<Bytes>> h264ParameterSets;
};

// Per-sample attachments; notSync absent means nothing was said about sync.
struct SampleAttachments {
    std::optional<bool> notSync;
};

// One compressed output.
struct CompressedSample {
    std::optional<Bytes> data;  // AVCC: NAL units, each after a 4-byte big-endian length
    std::vector<SampleAttachments> attachments;
    std::shared_ptr<const VideoFormatDescription> formatDescription;
    std::int64_t presentationTimeUs = 0;  // as submitted (host clock)
    std::int64_t grabTimeUs = 0;          // the frame's grab time, carried through
    FrameTimes times;                     // the frame's, with submission and output added
};

enum class EncodeStatus { ok, error, frameDropped };

// Called exactly once per accepted submission, on the encoder's own thread; sample is null unless
// the status is ok.
using EncodeOutputHandler = std::function<void(EncodeStatus, std::shared_ptr<const CompressedSample>)>;

enum class ProfileLevel { h264ConstrainedHighAutoLevel, h264MainAutoLevel };

// Destroying a session answers every frame still inside it with frameDropped before it returns, so
// a handler must never wait for the thread that destroys the session.
class CompressionSession {
  public:
    virtual ~CompressionSession() = default;
    // Each setter returns false when the encoder refused the value.
    virtual bool setRealTime(bool realTime) = 0;
    virtual bool setAllowFrameReordering(bool allow) = 0;
    virtual bool setProfileLevel(ProfileLevel level) = 0;
    virtual bool setExpectedFrameRate(std::int64_t framesPerSecond) = 0;
    virtual bool setMaxKeyFrameIntervalDuration(std::int64_t seconds) = 0;
    // Both rate settings also work on a running session.
    virtual bool setAverageBitRate(std::int64_t bitsPerSecond) = 0;
    virtual bool setDataRateLimits(double bytes, double seconds) = 0;
    virtual bool prepareToEncodeFrames() = 0;
    // Queues one frame. On false the handler is never called; on true it is called exactly once.
    virtual bool encodeFrame(std::shared_ptr<const Nv12Frame> frame, std::int64_t presentationTimeUs,
                             bool forceKeyFrame, EncodeOutputHandler handler) = 0;
};

class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;
    // None when no session can be made for these dimensions (or without low-latency rate control
    // when the encoder cannot offer it).
    virtual std::unique_ptr<CompressionSession> createSession(std::int32_t width, std::int32_t height,
                                                              bool lowLatencyRateControl) = 0;
};

}  // namespace kestrune
