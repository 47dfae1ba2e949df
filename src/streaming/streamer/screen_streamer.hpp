#pragma once
// The one screen streamer: captures a display or one followed window with its system audio and
// turns it into media messages for the primary phone. Starts and stops run one after another on
// the main executor through the control chain, each platform wait bounded in time; the capture queue owns the
// video state, the audio queue the audio state; a lock guards the captured bounds and window that the session
// reads.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/control_chain.hpp"
#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "platform/audio_converter.hpp"
#include "platform/screen_capture.hpp"
#include "platform/video_encoder.hpp"
#include "protocol/media_packets.hpp"
#include "protocol/stream_request.hpp"
#include "protocol/wire_message.hpp"
#include "streaming/encoding/adaptive_rate.hpp"
#include "streaming/encoding/audio_encoder.hpp"
#include "streaming/encoding/encoded_frame.hpp"
#include "streaming/fitter/window_fitter.hpp"
#include "streaming/pipeline/audio_pipeline.hpp"
#include "streaming/pipeline/frame_pipeline.hpp"
#include "streaming/pipeline/media_sink.hpp"
#include "streaming/streamer/capture_plan.hpp"

namespace kestrune {

class ScreenStreamer final : public CaptureStreamDelegate,
                             public std::enable_shared_from_this<ScreenStreamer> {
  public:
    using StreamError = CaptureTargetError;  // noDisplay: the content lists no display at all

    struct Environment {
        Executor& main;
        std::shared_ptr<ScreenCapture> capture;
        // The frontmost normal window of another program (WindowFitter::frontmostWindow); main thread.
        std::function<std::optional<WindowRecord>()> frontmostWindow;
        std::shared_ptr<VideoEncoder> videoEncoder;              // none: capture runs without encoding
        std::shared_ptr<AudioConverterFactory> audioConverters;  // none: audio samples are dropped
        std::function<double()> mediaClock;                      // default mediaTimeSeconds
    };

    using Completion = ControlChain::Completion;
    // How long a start or stop waits for the capture layer before it goes on without it.
    static constexpr Duration kPlatformTimeout = std::chrono::seconds(5);
    // An asynchronous step of the control chain: it calls done once, from any thread, when it has finished.
    using ControlOperation = ControlChain::Operation;

    static std::shared_ptr<ScreenStreamer> make(Environment environment);
    ~ScreenStreamer() override;

    // Main thread. Called when the current capture stops on its own.
    std::function<void()> onUnexpectedStop;

    // Main thread. Runs op after every operation enqueued before it has finished.
    void enqueueControl(ControlOperation op);
    // Main thread, from the chain. Never fails towards the caller: a failure is logged and leaves
    // the streamer stopped with both sinks cleared. When the capture cannot start with the audio
    // asked for, the picture goes on without it (logged once). done runs on the main thread.
    void start(const StreamRequest& request, TimedMediaSink sink, Completion done);
    void start(const StreamRequest& request, MediaSink sink, Completion done) {
        start(request, ignoringTiming(std::move(sink)), std::move(done));
    }
    // Main thread: whether the last start ended without a running capture (it was logged).
    bool lastStartFailed() const { return lastStartFailed_; }
    // Main thread, from the chain. Ends capture and clears the sinks; safe when nothing runs.
    void stop(Completion done);
    void stopOperation(Completion done) { stop(std::move(done)); }

    // Lock-guarded; main thread.
    Rect displayBounds() const;
    void setDisplayBounds(const Rect& bounds);
    std::optional<std::uint32_t> capturedWindowID() const;

    // From the platform, on any thread (the streams themselves report through a weak relay).
    void streamDidStop(const CaptureStream& stream, const CaptureError& error) override;

    // Seams of the frame and audio pipeline. Capture queue: a screen sample of the current stream;
    // an encoder result, dropped when it is of another generation or no sink is set; a finished
    // video send, dropped for another generation. Audio queue: an audio sample. Any thread: the
    // handler that one encoder submission carries, and the completion of one video send; both hold
    // the streamer weakly and bring their result back to the capture queue.
    void handleSampleBuffer(ScreenSample sample);
    void deliverEncodedFrame(std::int64_t generation, std::optional<EncodedFrame> result);
    void handleFrameSent(std::int64_t generation, double sendTime);
    void handleAudioSample(AudioSample sample);
    EncodeOutputHandler encoderOutputHandler(std::int64_t generation);
    std::function<void(bool)> frameSentCompletion(std::int64_t generation, double sendTime);

    // Any thread: the next frame is a keyframe (the latest picture again when a slot is free).
    void requestKeyframe();

    SerialQueue& queue() { return queue_; }
    SerialQueue& audioQueue() { return audioQueue_; }

    // Capture-queue state, read by tests of the lifecycle (on the capture queue).
    struct VideoState : VideoPipelineState {
        std::shared_ptr<CaptureStream> stream;
    };
    struct AudioState : AudioPipelineState {
        const CaptureStream* stream = nullptr;  // the current capture's, compared only
    };
    // Runs fn with the state on its queue and waits; main thread only (like start and stop).
    void inspectVideo(const std::function<void(const VideoState&)>& fn);
    void inspectAudio(const std::function<void(const AudioState&)>& fn);

    explicit ScreenStreamer(Environment environment);

  private:
    struct StartContext;
    class StopRelay;
    // Any thread: logs the stop and hands it to the capture queue by way of the main executor.
    static void reportStop(const std::weak_ptr<ScreenStreamer>& weak, Executor& main,
                           const CaptureStream* stopped, const CaptureError& error);
    void startCapture(std::shared_ptr<StartContext> context);
    void continueStart(std::shared_ptr<StartContext> context,
                       Expected<ShareableContent, CaptureError> content);
    void failStart(std::shared_ptr<StartContext> context, const std::string& description);
    void retryWithoutAudio(std::shared_ptr<StartContext> context, const std::string& description);
    void configureAudio(const CaptureStream* stream, const StreamRequest& effective,
                        const TimedMediaSink& sink);
    void configureVideo(std::shared_ptr<CaptureStream> stream, const TimedMediaSink& sink,
                        const StreamRequest& effective, const OutputSize& size);
    void teardownAudio();
    std::shared_ptr<CaptureStream> teardownVideo();
    void handleStreamStopped(const CaptureStream* stopped);
    // Hops to the main executor unless already there.
    void onMain(std::function<void()> fn);

    Environment env_;
    SerialQueue queue_;
    SerialQueue audioQueue_;
    mutable std::mutex stateLock_;
    Rect displayBounds_;
    std::optional<std::uint32_t> capturedWindowID_;
    AudioState audio_;                                  // audio queue
    VideoState video_;                                  // capture queue
    FramePipeline pipeline_;                            // over video_, capture queue
    ControlChain controlChain_{env_.main};              // main thread
    std::shared_ptr<CaptureStreamDelegate> stopRelay_;  // main thread; what each stream is given
    bool lastStartFailed_ = false;                      // main thread
};

}  // namespace kestrune
