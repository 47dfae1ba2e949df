#pragma once
// The video half of the streamer's per-frame path: only the newest complete picture waits for the
// encoder, at most two frames are between submission and the end of their send, keyframes are forced
// when needed and preceded by their format, send completions pace the encoder and feed the adaptive
// rate, and statistics are logged every 5 s or more. Everything runs on the capture queue; the
// owner supplies the hops that bring encoder outputs and send completions back there.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/screen_capture.hpp"
#include "platform/video_encoder.hpp"
#include "protocol/media_packets.hpp"
#include "streaming/encoding/adaptive_rate.hpp"
#include "streaming/encoding/encoded_frame.hpp"
#include "streaming/pipeline/media_sink.hpp"

namespace kestrune {

// The video fields of a capture, owned by the capture queue.
struct VideoPipelineState {
    std::unique_ptr<CompressionSession> session;
    TimedMediaSink sink;
    std::shared_ptr<const Nv12Frame> latestFrame;  // newest complete picture; never cleared by encoding
    bool hasPendingFrame = false;                  // latestFrame not submitted since it arrived
    std::int64_t framesInFlight = 0;               // submitted, send not yet completed
    bool needsKeyframe = true;
    std::optional<VideoFormatPacket> lastFormat;
    std::int64_t generation = 0;
    AdaptiveRate rate;
    struct Stats {
        std::int64_t captured = 0, encoded = 0, sent = 0, failed = 0, bytes = 0;
        double since = 0;
    } stats;
    std::int64_t failuresInARow = 0;  // failed outputs since the last good one
};

class FramePipeline {
  public:
    struct Environment {
        // The handler one submission carries: it brings the result to deliverEncodedFrame on the
        // capture queue with the generation given.
        std::function<EncodeOutputHandler(std::int64_t generation)> outputHandler;
        // The completion of one video send: it brings the generation and send time to
        // handleFrameSent on the capture queue, whatever its success flag.
        std::function<std::function<void(bool)>(std::int64_t generation, double sendTime)> sendCompletion;
        std::function<double()> mediaClock;       // seconds
        std::function<std::int64_t()> hostClock;  // presentation times, microseconds
    };

    static constexpr std::int64_t kMaxFramesInFlight = 2;
    static constexpr double kSlowSendSeconds = 0.12;
    static constexpr double kStatsIntervalSeconds = 5.0;
    // A failed output is encoded again at once only this many times in a row; then the pipeline
    // waits for the next picture, so an encoder that fails everything cannot spin the queue.
    static constexpr std::int64_t kImmediateRetries = 3;

    FramePipeline(VideoPipelineState& state, Environment environment);

    // A new capture: fresh generation, sink, rate and session; the first frame will be a keyframe.
    void begin(TimedMediaSink sink, AdaptiveRate rate, std::unique_ptr<CompressionSession> session);
    // The capture ended: every later output and completion of it is dropped.
    void end();

    void handleSampleBuffer(ScreenSample sample);
    void encodePending();
    void deliverEncodedFrame(std::int64_t generation, std::optional<EncodedFrame> result);
    void handleFrameSent(std::int64_t generation, double sendTime);
    void forceKeyframe();

    // What an encoder output yields; none for a failure. Reads only its arguments (any thread).
    static std::optional<EncodedFrame> readOutput(EncodeStatus status,
                                                  const std::shared_ptr<const CompressedSample>& sample);

  private:
    void logStatsIfDue();
    void sendFormatIfNeeded(const EncodedFrame& frame);

    VideoPipelineState& state_;
    Environment env_;
};

}  // namespace kestrune
