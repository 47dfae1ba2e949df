#include "streaming/pipeline/frame_pipeline.hpp"

#include <string>
#include <utility>

#include "base/logger.hpp"
#include "streaming/encoding/compression_session.hpp"

namespace kestrune {

FramePipeline::FramePipeline(VideoPipelineState& state, Environment environment)
    : state_(state), env_(std::move(environment)) {}

void FramePipeline::begin(TimedMediaSink sink, AdaptiveRate rate,
                          std::unique_ptr<CompressionSession> session) {
    state_.generation += 1;
    state_.sink = std::move(sink);
    state_.rate = rate;
    state_.session = std::move(session);
    state_.needsKeyframe = true;
    state_.lastFormat.reset();
    state_.framesInFlight = 0;
    state_.latestFrame.reset();
    state_.failuresInARow = 0;
}

void FramePipeline::end() {
    state_.generation += 1;
    state_.sink = nullptr;
    state_.latestFrame.reset();
    state_.hasPendingFrame = false;
    // Frames still inside come back with the old generation and are dropped.
    state_.session.reset();
}

void FramePipeline::handleSampleBuffer(ScreenSample sample) {
    // Idle, blank and the other statuses carry no new picture.
    if (sample.status != CaptureFrameStatus::complete || !sample.frame) return;
    state_.latestFrame = std::move(sample.frame);
    state_.hasPendingFrame = true;
    state_.stats.captured += 1;
    encodePending();
}

void FramePipeline::encodePending() {
    if (!state_.hasPendingFrame || !state_.latestFrame || !state_.session) return;
    if (state_.framesInFlight >= kMaxFramesInFlight) {
        // Stays pending; a newer picture may replace it before a slot frees.
        state_.rate.skipped += 1;
        return;
    }
    state_.hasPendingFrame = false;
    state_.framesInFlight += 1;
    const bool forceKeyframe = state_.needsKeyframe;
    state_.needsKeyframe = false;
    const std::int64_t generation = state_.generation;
    if (!state_.session->encodeFrame(state_.latestFrame, env_.hostClock(), forceKeyframe,
                                     env_.outputHandler(generation))) {
        // Not made pending again: the next complete picture goes as a keyframe.
        state_.framesInFlight -= 1;
        state_.needsKeyframe = true;
    }
}

std::optional<EncodedFrame> FramePipeline::readOutput(EncodeStatus status,
                                                      const std::shared_ptr<const CompressedSample>& sample) {
    if (status != EncodeStatus::ok || !sample) return std::nullopt;
    return extractEncodedFrame(*sample);
}

void FramePipeline::deliverEncodedFrame(std::int64_t generation, std::optional<EncodedFrame> result) {
    if (generation != state_.generation || !state_.sink) return;  // an earlier capture's output
    logStatsIfDue();
    if (!result) {
        state_.stats.failed += 1;
        state_.framesInFlight -= 1;
        state_.needsKeyframe = true;
        state_.failuresInARow += 1;
        // The latest picture again, as a keyframe, unless the encoder keeps failing: then only a
        // picture that is new since its submission goes in.
        if (state_.failuresInARow <= kImmediateRetries)
            state_.hasPendingFrame = static_cast<bool>(state_.latestFrame);
        encodePending();
        return;
    }
    state_.failuresInARow = 0;
    EncodedFrame& frame = *result;
    if (frame.parameterSets) sendFormatIfNeeded(frame);
    state_.stats.encoded += 1;
    state_.stats.bytes += static_cast<std::int64_t>(frame.avcc.size());
    const double sendTime = env_.mediaClock();
    const MediaTiming timing{frame.grabTimeUs, frame.times};
    state_.sink(WireMessage{WireKind::videoFrame,
                            VideoFramePacket{frame.isKeyframe, std::move(frame.avcc)}.encoded()},
                timing, env_.sendCompletion(generation, sendTime));
}

void FramePipeline::sendFormatIfNeeded(const EncodedFrame& frame) {
    VideoFormatPacket format{frame.width, frame.height, *frame.parameterSets};
    // Every keyframe whose sets could be read is preceded by its format, changed or not, so a
    // phone that joins late or lost its decoder can always start again at a keyframe.
    const bool changed = !state_.lastFormat || *state_.lastFormat != format;
    if (!changed && !frame.isKeyframe) return;
    auto payload = format.encoded();
    state_.lastFormat = std::move(format);
    if (!payload) return;  // beyond what the packet can carry
    state_.sink(WireMessage{WireKind::videoFormat, std::move(*payload)}, MediaTiming{}, [](bool) {});
}

void FramePipeline::handleFrameSent(std::int64_t generation, double sendTime) {
    if (generation != state_.generation) return;
    state_.framesInFlight -= 1;
    state_.stats.sent += 1;
    state_.rate.sent += 1;
    const double now = env_.mediaClock();
    if (now - sendTime > kSlowSendSeconds) state_.rate.slowSends += 1;
    if (auto bitRate = state_.rate.evaluate(now); bitRate && state_.session)
        applyBitRate(*bitRate, *state_.session);
    encodePending();
}

void FramePipeline::forceKeyframe() {
    state_.needsKeyframe = true;
    state_.hasPendingFrame = static_cast<bool>(state_.latestFrame);
    encodePending();
}

void FramePipeline::logStatsIfDue() {
    const double now = env_.mediaClock();
    const double elapsed = now - state_.stats.since;
    if (!(elapsed >= kStatsIntervalSeconds)) return;
    auto& s = state_.stats;
    const auto kbits = static_cast<std::int64_t>(static_cast<double>(s.bytes) * 8.0 / elapsed / 1000.0);
    streamLog().info("Stream: captured " + std::to_string(s.captured) + ", encoded " +
                     std::to_string(s.encoded) + ", sent " + std::to_string(s.sent) + ", failed " +
                     std::to_string(s.failed) + ", " + std::to_string(kbits) + " kbit/s, target " +
                     std::to_string(state_.rate.bitRate / 1000) + " kbit/s");
    s = VideoPipelineState::Stats{};
    s.since = now;
}

}  // namespace kestrune
