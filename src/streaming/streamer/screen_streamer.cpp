/*
 * Runs the life of a screen capture: it stops what ran before, reads the screen content, makes and
 * configures a stream, starts it, and later tears it down. Control steps run on the main executor
 * and reach the video and audio state by synchronous hops to the queue that owns each. Samples,
 * encoder outputs and send completions come in on other threads and hold the streamer only weakly.
 * What belongs to an earlier capture is told apart by the stream's address or the pipeline's
 * generation. Every failed start goes through a stop before its completion runs.
 */
#include "streaming/streamer/screen_streamer.hpp"

#include "base/deadline_wait.hpp"
#include "base/logger.hpp"
#include "streaming/encoding/compression_session.hpp"
#include "streaming/encoding/encoded_frame.hpp"

namespace kestrune {

namespace {

// Runs fn with the streamer if it still exists. The reference taken here is let go on the main
// executor, so the streamer is never destroyed on one of its own queues.
template <class Fn>
void ifAlive(const std::weak_ptr<ScreenStreamer>& weak, Executor& main, Fn&& fn) {
    if (auto self = weak.lock()) {
        fn(*self);
        // The reference is moved into the task, so this thread keeps none that could turn out to
        // be the last.
        main.post([s = std::move(self)]() mutable { s.reset(); });
    }
}

}  // namespace

// The delegate the capture layer holds. It keeps the streamer only weakly, so a stop reported on a
// grab or audio thread never makes that thread the streamer's last owner (whose teardown would wait
// for the very thread it runs on).
class ScreenStreamer::StopRelay final : public CaptureStreamDelegate {
  public:
    StopRelay(std::weak_ptr<ScreenStreamer> streamer, Executor& main)
        : streamer_(std::move(streamer)), main_(main) {}
    // Needs no live streamer: the stop is logged even when the streamer is already gone.
    void streamDidStop(const CaptureStream& stream, const CaptureError& error) override {
        reportStop(streamer_, main_, &stream, error);
    }

  private:
    const std::weak_ptr<ScreenStreamer> streamer_;
    Executor& main_;
};

// Shared by all the callbacks of one start and kept alive by them. It outlives a retry, so the
// second attempt sees the same request, sink and completion.
struct ScreenStreamer::StartContext {
    StreamRequest request;
    TimedMediaSink sink;
    Completion done;
    // The capture could not start with system audio (no sound server, say): the picture goes on
    // without it.
    bool withoutAudio = false;
};

// Shared ownership is a precondition: start and the control chain call shared_from_this, which
// throws on an object no shared_ptr owns.
std::shared_ptr<ScreenStreamer> ScreenStreamer::make(Environment environment) {
    return std::make_shared<ScreenStreamer>(std::move(environment));
}

// The pipeline works on video_ by reference, so video_ must stay declared before it: constructed
// earlier, destroyed later.
ScreenStreamer::ScreenStreamer(Environment environment)
    : env_(std::move(environment)),
      queue_("org.orvellan.quorvale.capture"),
      audioQueue_("org.orvellan.quorvale.audio"),
      pipeline_(video_, FramePipeline::Environment{
                            [this](std::int64_t generation) { return encoderOutputHandler(generation); },
                            [this](std::int64_t generation, double sendTime) {
                                return frameSentCompletion(generation, sendTime);
                            },
                            [this] { return env_.mediaClock(); }, hostTimeMicros}) {
    // Setting the default this late is enough, because the pipeline's clock lambda looks up
    // env_.mediaClock at each call instead of holding a copy.
    if (!env_.mediaClock) env_.mediaClock = mediaTimeSeconds;
    const double now = env_.mediaClock();
    video_.rate = AdaptiveRate::initial(now);
    video_.stats.since = now;
}

// The weak pointers have expired by now, so handlers still to come find no streamer and do
// nothing. The sync waits for the capture queue, which is why the last reference must not be
// dropped there.
ScreenStreamer::~ScreenStreamer() {
    // A capture still running ends here (its threads are joined by the stream).
    queue_.sync([this] { teardownVideo(); });
}

// On the main executor fn has already run when this returns; a caller must not count on it being
// deferred.
void ScreenStreamer::onMain(std::function<void()> fn) {
    if (env_.main.isCurrent())
        fn();
    else
        env_.main.post(std::move(fn));
}

// Control chain ----------------------------------------------------------------------------------

void ScreenStreamer::enqueueControl(ControlOperation op) {
    controlChain_.enqueue(std::move(op), shared_from_this());
}

// Start ------------------------------------------------------------------------------------------

void ScreenStreamer::start(const StreamRequest& request, TimedMediaSink sink, Completion done) {
    // Only failStart sets this again, so a start that succeeds on its second attempt, without
    // audio, does not count as failed.
    lastStartFailed_ = false;
    auto context = std::make_shared<StartContext>(StartContext{request, std::move(sink), std::move(done)});
    // Nothing of a previous capture may remain.
    stop([self = shared_from_this(), context] { self->startCapture(context); });
}

void ScreenStreamer::startCapture(std::shared_ptr<StartContext> context) {
    if (!env_.capture) {
        failStart(context, "Screen capture is not available");
        return;
    }
    // The time-out and the answer compete for this one wait. Content that arrives after the
    // time-out is refused by answer(), so it cannot revive a start that failStart has already
    // ended.
    auto wait = DeadlineWait::start(env_.main, kPlatformTimeout, [self = shared_from_this(), context] {
        self->failStart(context, "The screen content could not be read in time");
    });
    // The content may be reported on any thread, hence the hop before the wait or the streamer's
    // main-thread state is touched.
    env_.capture->shareableContent(
        [self = shared_from_this(), context, wait](Expected<ShareableContent, CaptureError> content) mutable {
            self->onMain([self, context, wait, content = std::move(content)]() mutable {
                if (wait->answer()) self->continueStart(context, std::move(content));
            });
        });
}

void ScreenStreamer::continueStart(std::shared_ptr<StartContext> context,
                                   Expected<ShareableContent, CaptureError> content) {
    if (!content) {
        failStart(context, content.error().localizedDescription);
        return;
    }
    // Derived afresh from the untouched request on each attempt; only the audio wish differs on
    // the retry.
    StreamRequest effective = effectiveRequest(context->request);
    if (context->withoutAudio) effective.includesAudio = false;
    const bool windowMode = effective.windowMode.value_or(false);
    std::optional<WindowRecord> front;
    if (windowMode && env_.frontmostWindow) front = env_.frontmostWindow();
    ScreenCapture& capture = *env_.capture;
    const auto target = chooseTarget(
        TargetInputs{*content, windowMode, front, capture.displayUnderPointer(), capture.mainDisplayID(),
                     [&capture](double x, double y) { return capture.backingScale(x, y); }});
    if (!target) {
        failStart(context, "No display is available for capture");
        return;
    }
    // This one size goes into both the stream's configuration and the encoder session, so the
    // pictures delivered match what the session was made for.
    const OutputSize size = fitOutputSize(target->pixelWidth, target->pixelHeight, effective);
    const StreamConfiguration configuration = makeCaptureConfig(size, effective);

    // One relay serves all captures. It is made here and not in the constructor, where
    // weak_from_this would still be empty.
    if (!stopRelay_) stopRelay_ = std::make_shared<StopRelay>(weak_from_this(), env_.main);
    auto stream = capture.makeStream(target->filter, configuration, stopRelay_);
    if (!stream) {
        failStart(context, stream.error().localizedDescription);
        return;
    }
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    // The output handlers capture the executor itself, not the streamer's member, so the reference
    // holds after the streamer is gone. The executor must outlive the streams.
    Executor& main = env_.main;
    // A stream that was given up on (its stop timed out) may still deliver: only the current
    // stream's pictures and sound count, so no picture of another size reaches the session and no
    // stale sound reaches the next capture's encoder.
    const bool screenAdded = (*stream)->addScreenOutput(
        [weak, &main, from = stream->get()](ScreenSample sample) {
            // Compared on the capture queue, which also sets the stream. The address is never
            // dereferenced, so it may belong to a stream that no longer exists.
            ifAlive(weak, main, [&](ScreenStreamer& s) {
                if (s.video_.stream.get() == from) s.handleSampleBuffer(std::move(sample));
            });
        },
        queue_);
    // Without audio in the configuration this counts as added, so the second attempt cannot end up
    // in the audio retry again.
    const bool audioAdded =
        !configuration.capturesAudio || (*stream)->addAudioOutput(
                                            [weak, &main, from = stream->get()](AudioSample sample) {
                                                ifAlive(weak, main, [&](ScreenStreamer& s) {
                                                    if (s.audio_.stream == from)
                                                        s.handleAudioSample(std::move(sample));
                                                });
                                            },
                                            audioQueue_);
    // Checked before the audio output: when both fail, leaving out the sound would not help.
    // Nothing is configured yet, so the stop inside failStart finds no stream and finishes at
    // once.
    if (!screenAdded) {
        failStart(context, "The capture output could not be added");
        return;
    }
    if (!audioAdded) {
        // Not started yet: this stream is simply let go.
        retryWithoutAudio(context, "the audio output could not be added");
        return;
    }

    {
        std::lock_guard lock(stateLock_);
        displayBounds_ = target->bounds;
    }
    {
        std::lock_guard lock(stateLock_);
        // Empty when a display is captured. A stop clears the window but leaves the bounds at
        // their last value.
        capturedWindowID_ = target->windowID;
    }
    // Both queues are set up synchronously before startCapture, so the first sample already finds
    // its stream, sink and encoder in place. From here on video_ shares ownership of the stream,
    // and a failure has to stop it.
    audioQueue_.sync([&] { configureAudio(stream->get(), effective, context->sink); });
    queue_.sync([&] { configureVideo(*stream, context->sink, effective, size); });

    // A time-out here stops the configured stream through failStart; a late success report is then
    // ignored.
    auto wait = DeadlineWait::start(env_.main, kPlatformTimeout, [self = shared_from_this(), context] {
        self->failStart(context, "The capture did not start in time");
    });
    const bool withAudio = configuration.capturesAudio;
    (*stream)->startCapture(
        [self = shared_from_this(), context, wait, withAudio](std::optional<CaptureError> error) {
            self->onMain([self, context, wait, error, withAudio] {
                if (!wait->answer()) return;
                // Any start error is first blamed on the sound. The stream is already configured,
                // so it must be stopped before another attempt sets up its own. That attempt has
                // withAudio false, so an error there goes to failStart: two attempts at most.
                if (error && withAudio) {
                    self->stop([self, context, error] {
                        self->retryWithoutAudio(context, error->localizedDescription);
                    });
                    return;
                }
                if (error) {
                    self->failStart(context, error->localizedDescription);
                    return;
                }
                if (context->done) context->done();
            });
        });
}

// A start with audio that failed is tried once more without it; a failure then is the picture's.
void ScreenStreamer::retryWithoutAudio(std::shared_ptr<StartContext> context,
                                       const std::string& description) {
    streamLog().notice("System audio could not be captured (" + description + "); streaming without sound");
    context->withoutAudio = true;
    // Begins again with reading the content, and each wait of the new attempt gets its full
    // time-out.
    startCapture(std::move(context));
}

// The completion waits for the stop, so whoever continues from it finds the sinks cleared and
// lastStartFailed_ set.
void ScreenStreamer::failStart(std::shared_ptr<StartContext> context, const std::string& description) {
    streamLog().error("Screen capture failed to start: " + description);
    lastStartFailed_ = true;
    stop([context] {
        if (context->done) context->done();
    });
}

// Runs on the audio queue. The stream is noted even when audio is off; encoder and sink then stay
// empty.
void ScreenStreamer::configureAudio(const CaptureStream* stream, const StreamRequest& effective,
                                    const TimedMediaSink& sink) {
    audio_.stream = stream;
    const bool audioOn = effective.includesAudio.value_or(false);
    audio_.audioEncoder =
        audioOn ? AudioEncoder::create(effective.isRemote ? 64'000 : 128'000, env_.audioConverters) : nullptr;
    // A format noted during the previous capture says nothing about what this sink has received.
    audio_.sentAudioFormat.reset();
    audio_.audioSink = audioOn ? sink : TimedMediaSink{};
}

// Runs as one task on the capture queue, so no sample can see the new stream with the old pipeline
// state.
void ScreenStreamer::configureVideo(std::shared_ptr<CaptureStream> stream, const TimedMediaSink& sink,
                                    const StreamRequest& effective, const OutputSize& size) {
    video_.stream = std::move(stream);
    const AdaptiveRate rate = AdaptiveRate::make(effective.isRemote, size.width * size.height,
                                                 effective.framesPerSecond, env_.mediaClock());
    // The session starts at the bit rate the adaptive rate starts from, so the two agree from the
    // first frame. Without an encoder the session is null and the capture still runs.
    auto session = env_.videoEncoder ? makeSession(*env_.videoEncoder, size.width, size.height,
                                                   effective.framesPerSecond, rate.bitRate)
                                     : nullptr;
    pipeline_.begin(sink, rate, std::move(session));
}

// Stop -------------------------------------------------------------------------------------------

void ScreenStreamer::stop(Completion done) {
    // Main thread only, since it waits for both queues in turn. Once the sync returns, a sample
    // already being handled is finished and later ones no longer match the stream.
    audioQueue_.sync([this] { teardownAudio(); });
    {
        std::lock_guard lock(stateLock_);
        capturedWindowID_.reset();
    }
    std::shared_ptr<CaptureStream> stream;
    queue_.sync([&] { stream = teardownVideo(); });
    // Nothing was running, or the capture had already stopped by itself: done runs before stop
    // returns. This makes a repeated stop harmless.
    if (!stream) {
        if (done) done();
        return;
    }
    // The stream joins its threads elsewhere; the chain goes on when it reports back, or after the
    // time-out when it never does.
    auto finish = std::make_shared<Completion>(std::move(done));
    // The time-out and the stream's report share the one completion, and the wait lets only one of
    // them run it. A stream that never reports thus delays the chain by kPlatformTimeout at most.
    auto wait = DeadlineWait::start(env_.main, kPlatformTimeout, [finish] {
        if (*finish) (*finish)();
    });
    // Always posts, even from the main executor, and moves self along, so the reporting thread is
    // left without a reference. The executor is fetched first because self is empty after the
    // move.
    stream->stopCapture([self = shared_from_this(), wait, finish](std::optional<CaptureError>) mutable {
        Executor& main = self->env_.main;
        main.post([self = std::move(self), wait, finish] {
            if (wait->answer() && *finish) (*finish)();
        });
    });
}

// With the stream null, no sample's origin matches any more, so samples still queued are dropped.
void ScreenStreamer::teardownAudio() {
    audio_.stream = nullptr;
    audio_.audioEncoder.reset();
    audio_.audioSink = nullptr;
}

// Hands the stream back so that stop can end it outside the capture queue's task. The pipeline is
// ended even when there is no stream, which cleans up after a capture that stopped by itself.
std::shared_ptr<CaptureStream> ScreenStreamer::teardownVideo() {
    auto stream = std::move(video_.stream);
    video_.stream.reset();
    pipeline_.end();  // the session's late outputs carry an old generation
    return stream;
}

// Unexpected stop --------------------------------------------------------------------------------

void ScreenStreamer::streamDidStop(const CaptureStream& stream, const CaptureError& error) {
    reportStop(weak_from_this(), env_.main, &stream, error);
}

void ScreenStreamer::reportStop(const std::weak_ptr<ScreenStreamer>& weak, Executor& main,
                                const CaptureStream* stopped, const CaptureError& error) {
    streamLog().notice("Screen capture stopped: " + error.localizedDescription);
    // The streamer is taken only on the main executor, where it may also be let go.
    main.post([weak, stopped] {
        // The hop through the main executor means that the reference taken here is also released
        // there.
        if (auto self = weak.lock()) self->queue_.sync([&] { self->handleStreamStopped(stopped); });
    });
}

// Runs on the capture queue while the main executor waits. A planned stop has already taken the
// stream out, so its own report ends here and the owner hears nothing. Otherwise only the stream
// is dropped; sink and session stay until the next stop.
void ScreenStreamer::handleStreamStopped(const CaptureStream* stopped) {
    if (!video_.stream || video_.stream.get() != stopped) return;  // not the current capture
    video_.stream.reset();
    // Posted, not called: the owner may answer with a start or stop, which would wait for the
    // queue this task occupies.
    env_.main.post([weak = weak_from_this()] {
        if (auto self = weak.lock())
            if (self->onUnexpectedStop) self->onUnexpectedStop();
    });
}

// Lock-guarded values ----------------------------------------------------------------------------

Rect ScreenStreamer::displayBounds() const {
    std::lock_guard lock(stateLock_);
    return displayBounds_;
}

void ScreenStreamer::setDisplayBounds(const Rect& bounds) {
    std::lock_guard lock(stateLock_);
    displayBounds_ = bounds;
}

std::optional<std::uint32_t> ScreenStreamer::capturedWindowID() const {
    std::lock_guard lock(stateLock_);
    return capturedWindowID_;
}

// The state is lent for the length of fn; a reference kept longer would race with the capture
// queue.
void ScreenStreamer::inspectVideo(const std::function<void(const VideoState&)>& fn) {
    queue_.sync([&] { fn(video_); });
}

void ScreenStreamer::inspectAudio(const std::function<void(const AudioState&)>& fn) {
    audioQueue_.sync([&] { fn(audio_); });
}

// Seams of the frame pipeline --------------------------------------------------------------------

void ScreenStreamer::handleSampleBuffer(ScreenSample sample) {
    pipeline_.handleSampleBuffer(std::move(sample));
}

void ScreenStreamer::requestKeyframe() {
    // Returns without waiting, and a queued request does not keep the streamer alive.
    queue_.async([weak = weak_from_this(), &main = env_.main] {
        ifAlive(weak, main, [](ScreenStreamer& s) { s.pipeline_.forceKeyframe(); });
    });
}

// The generation is fixed at submission. If the capture is replaced while the encoder works, the
// result still carries the old number and the pipeline drops it.
EncodeOutputHandler ScreenStreamer::encoderOutputHandler(std::int64_t generation) {
    return [weak = weak_from_this(), &main = env_.main, generation](
               EncodeStatus status, std::shared_ptr<const CompressedSample> sample) {
        // On the encoder's thread: read the output, then bring it to the capture queue.
        std::optional<EncodedFrame> result = FramePipeline::readOutput(status, sample);
        // Locked only to reach the queue. The queued task holds the streamer weakly again, so
        // waiting results do not prolong its life.
        if (auto self = weak.lock()) {
            self->queue_.async([weak, &main, generation, result = std::move(result)]() mutable {
                ifAlive(weak, main,
                        [&](ScreenStreamer& s) { s.deliverEncodedFrame(generation, std::move(result)); });
            });
            // Like ifAlive, this keeps the encoder's thread from being the one that destroys the
            // streamer.
            main.post([s = std::move(self)]() mutable { s.reset(); });
        }
    };
}

void ScreenStreamer::deliverEncodedFrame(std::int64_t generation, std::optional<EncodedFrame> frame) {
    pipeline_.deliverEncodedFrame(generation, std::move(frame));
}

// The success flag is ignored on purpose: a failed send must give back its slot too. With at most
// two frames in flight, two unreported failures would leave no slot for another picture.
std::function<void(bool)> ScreenStreamer::frameSentCompletion(std::int64_t generation, double sendTime) {
    return [weak = weak_from_this(), &main = env_.main, generation, sendTime](bool) {
        if (auto self = weak.lock()) {
            self->queue_.async([weak, &main, generation, sendTime] {
                ifAlive(weak, main, [&](ScreenStreamer& s) { s.handleFrameSent(generation, sendTime); });
            });
            main.post([s = std::move(self)]() mutable { s.reset(); });
        }
    };
}

void ScreenStreamer::handleFrameSent(std::int64_t generation, double sendTime) {
    pipeline_.handleFrameSent(generation, sendTime);
}

void ScreenStreamer::handleAudioSample(AudioSample sample) {
    // The qualification is needed: inside the class the plain name finds this member and hides the
    // free function.
    kestrune::handleAudioSample(audio_, sample);
}

}  // namespace kestrune
