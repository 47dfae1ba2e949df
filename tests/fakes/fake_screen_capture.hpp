/*
 * Plays the platform side of screen capture: the factory object makes numbered streams, and each
 * stream stores the handlers, queues and completions it is given. A test then drives the stream by
 * emitting samples, reporting a stop or running a held completion. The factory and its streams
 * write to one CaptureLog, so their calls appear in a single order, with the stream number telling
 * them apart.
 */
#pragma once
// A capture layer that records what the streamer asks of it and completes only when the test says
// so (or at once, when told to), for tests of the capture lifecycle.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/screen_capture.hpp"

namespace kestrune::testing {

// The mutex guards `calls`, so lines may be added from one thread while a test takes them on
// another.
struct CaptureLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::shared_ptr<CallLog> shared;  // also written there, as "capture." lines
    void add(std::string call) {
        // Passed on before the local lock is taken, so the two logs are never locked together from
        // here. "startCapture 1" arrives as "capture.startCapture 1".
        if (shared) shared->add("capture." + call);
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // Leaves the list empty, so the next `take` returns only lines added since this one.
        return std::exchange(calls, {});
    }
};

class FakeCaptureStream final : public CaptureStream {
  public:
    FakeCaptureStream(int streamID, ContentFilter contentFilter, StreamConfiguration config,
                      std::weak_ptr<CaptureStreamDelegate> streamDelegate, std::shared_ptr<CaptureLog> log)
        : id(streamID),
          filter(contentFilter),
          configuration(config),
          delegate(std::move(streamDelegate)),
          log_(std::move(log)) {}

    bool addScreenOutput(std::function<void(ScreenSample)> handler, SerialQueue& queue) override {
        log_->add("addScreenOutput " + std::to_string(id));
        screenHandler = std::move(handler);
        // Only the address is kept, so the queue must stay alive for as long as samples are
        // emitted.
        screenQueue = &queue;
        return !refuseOutputs;
    }
    bool addAudioOutput(std::function<void(AudioSample)> handler, SerialQueue& queue) override {
        log_->add("addAudioOutput " + std::to_string(id));
        audioHandler = std::move(handler);
        audioQueue = &queue;
        // Audio can be refused on its own, to play a stream that captures the screen without
        // sound.
        return !refuseOutputs && !refuseAudioOutput;
    }
    void startCapture(CaptureCompletion done) override {
        log_->add("startCapture " + std::to_string(id));
        // Runs before the completion, so a test can act while the start is still under way.
        if (onStartCapture) onStartCapture();
        // A held start ignores `startError`; the test passes the result itself when it calls
        // `pendingStart`.
        if (holdStart)
            pendingStart = std::move(done);
        else
            done(startError);
    }
    void stopCapture(CaptureCompletion done) override {
        log_->add("stopCapture " + std::to_string(id));
        if (holdStop)
            pendingStop = std::move(done);
        else
            done(std::nullopt);
    }

    // What the platform does: samples on the registered queue, a stop on its own.
    void emitScreen(ScreenSample sample) {
        // Needs an earlier addScreenOutput, which sets the queue. The handler is copied into the
        // task, so replacing it later does not affect samples already queued.
        screenQueue->async([h = screenHandler, sample = std::move(sample)] { h(sample); });
    }
    void reportStopped(const std::string& description) {
        // The delegate is held weakly: once its owner is gone, the stop is reported to no one.
        if (auto d = delegate.lock()) d->streamDidStop(*this, CaptureError{description});
    }

    const int id;
    const ContentFilter filter;
    const StreamConfiguration configuration;
    const std::weak_ptr<CaptureStreamDelegate> delegate;
    std::function<void(ScreenSample)> screenHandler;
    SerialQueue* screenQueue = nullptr;
    std::function<void(AudioSample)> audioHandler;
    SerialQueue* audioQueue = nullptr;
    bool refuseOutputs = false;
    bool refuseAudioOutput = false;
    bool holdStart = false;
    bool holdStop = false;
    std::optional<CaptureError> startError;
    CaptureCompletion pendingStart;
    CaptureCompletion pendingStop;
    std::function<void()> onStartCapture;

  private:
    std::shared_ptr<CaptureLog> log_;
};

class FakeScreenCapture final : public ScreenCapture {
  public:
    void shareableContent(std::function<void(Expected<ShareableContent, CaptureError>)> done) override {
        // Completes before returning, so the caller's callback runs inside its own call.
        log->add("shareableContent");
        if (contentError)
            done(unexpected(*contentError));
        else
            done(content);
    }
    std::optional<std::uint32_t> displayUnderPointer() override { return pointerDisplay; }
    std::optional<std::uint32_t> mainDisplayID() override { return mainDisplay; }
    double backingScale(double, double) override { return scale; }
    Expected<std::shared_ptr<CaptureStream>, CaptureError> makeStream(
        const ContentFilter& filter, const StreamConfiguration& configuration,
        std::weak_ptr<CaptureStreamDelegate> delegate) override {
        // The number is used up even if creation then fails: after a failed first attempt with 1,
        // the next stream is 2.
        const int id = nextID++;
        log->add("makeStream " + std::to_string(id));
        if (makeError) return unexpected(*makeError);
        auto s = std::make_shared<FakeCaptureStream>(id, filter, configuration, std::move(delegate), log);
        // Runs before the caller gets the stream, so flags such as `refuseOutputs` or `holdStart`
        // are in place for its first call.
        if (prepareStream) prepareStream(*s);
        // The fake shares ownership, so a test can still inspect a stream that the streamer has
        // dropped.
        streams.push_back(s);
        return std::shared_ptr<CaptureStream>(s);
    }

    // Requires that at least one stream has been made.
    FakeCaptureStream& last() { return *streams.back(); }
    void recordInto(std::shared_ptr<CallLog> shared) { log->shared = std::move(shared); }

    std::shared_ptr<CaptureLog> log = std::make_shared<CaptureLog>();
    ShareableContent content;
    std::optional<CaptureError> contentError;
    std::optional<CaptureError> makeError;
    std::optional<std::uint32_t> pointerDisplay;
    std::optional<std::uint32_t> mainDisplay;
    double scale = 1.0;
    std::function<void(FakeCaptureStream&)> prepareStream;
    std::vector<std::shared_ptr<FakeCaptureStream>> streams;
    int nextID = 1;
};

}  // namespace kestrune::testing
