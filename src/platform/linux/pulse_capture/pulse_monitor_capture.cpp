/*
 * Records from a PulseAudio source on a threaded main loop and hands whole frames to a callback.
 * start() builds the loop, the context and the stream in that order; from then on the loop's
 * thread drives the static callbacks in State. Once the loop runs, its lock guards the context,
 * the stream and the flags: callbacks run with it held, and other threads must take it. teardown()
 * undoes the steps in reverse and copes with a start that got only part of the way.
 */
#include "platform/linux/pulse_capture/pulse_monitor_capture.hpp"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace kestrune {

// Its address is the userdata of the registered callbacks, so it must stay in place until
// teardown() has joined the loop's thread.
struct PulseMonitorCapture::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    SampleHandler onSample;
    FailureHandler onFailure;
    PcmFormat format;
    bool ready = false;     // the stream reached READY: later failures are reported
    bool stopping = false;  // set under the loop lock by stop()
    bool failureReported = false;

    std::string lastError() const {
        return context ? pa_strerror(pa_context_errno(context)) : "PulseAudio is not available";
    }

    // A lost server can fail both the stream and the context; failureReported lets the first
    // report through and drops the second. Until ready is set the handler stays silent, because
    // start() returns the reason itself.
    void reportFailure() {
        if (stopping || failureReported || !ready) return;
        failureReported = true;
        if (onFailure) onFailure("System audio capture failed: " + lastError());
    }

    static void contextState(pa_context* c, void* userdata) {
        auto* s = static_cast<State*>(userdata);
        const auto state = pa_context_get_state(c);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) s->reportFailure();
        pa_threaded_mainloop_signal(s->loop, 0);
    }

    static void streamState(pa_stream* st, void* userdata) {
        auto* s = static_cast<State*>(userdata);
        const auto state = pa_stream_get_state(st);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) s->reportFailure();
        pa_threaded_mainloop_signal(s->loop, 0);
    }

    // Runs on the loop's thread with the lock held. onSample therefore holds up other PulseAudio
    // callbacks while it works, and it must not call stop(), which joins this same thread.
    static void streamRead(pa_stream* st, std::size_t, void* userdata) {
        auto* s = static_cast<State*>(userdata);
        const void* data = nullptr;
        std::size_t length = 0;
        while (pa_stream_readable_size(st) > 0) {
            if (pa_stream_peek(st, &data, &length) < 0) return;
            // Zero length means the buffer is empty, so there is no fragment to drop. A hole has a
            // length and does need the drop below.
            if (length == 0) return;
            const std::size_t frameBytes = s->format.channels * s->format.bytesPerSample();
            // A hole (data null) is a gap: nothing to hand on.
            if (data && !s->stopping && s->onSample && length >= frameBytes) {
                AudioSample sample;
                sample.format = s->format;
                // Division keeps whole frames: stereo float has 8-byte frames, so 3844 bytes give
                // 480 frames and the last 4 bytes are not copied.
                sample.frameCount = static_cast<std::int64_t>(length / frameBytes);
                const auto* bytes = static_cast<const std::uint8_t*>(data);
                // The peeked memory is only on loan until pa_stream_drop, hence the copy.
                sample.data.assign(bytes, bytes + sample.frameCount * static_cast<std::int64_t>(frameBytes));
                s->onSample(std::move(sample));
            }
            // Without the drop, the next peek would return the same fragment and the loop would
            // not end.
            pa_stream_drop(st);
        }
    }

    // Waits (loop locked) until ready() or failed() holds, or the deadline passes.
    template <class Ready, class Failed>
    bool waitFor(Ready readyFn, Failed failedFn, std::chrono::steady_clock::time_point deadline) {
        while (!readyFn()) {
            if (failedFn() || std::chrono::steady_clock::now() >= deadline) return false;
            // No timed wait in the threaded loop: unlock and look again shortly.
            pa_threaded_mainloop_unlock(loop);
            // A nap of 5 ms with the lock released: the loop's thread needs the lock to move the
            // connection forward.
            struct timespec ts {
                0, 5'000'000
            };
            nanosleep(&ts, nullptr);
            pa_threaded_mainloop_lock(loop);
        }
        return true;
    }

    // A second call returns at once, because loop is null by then. Call it from outside the loop's
    // thread and without the lock.
    void teardown() {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        stopping = true;
        if (stream) {
            // The callbacks come off first, so the disconnect does not report its own TERMINATED
            // state as a failure.
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        // Stopping joins the loop's thread, which needs the lock to finish, so release it first.
        // The loop can be freed only after that join.
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }
};

PulseMonitorCapture::PulseMonitorCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}

PulseMonitorCapture::~PulseMonitorCapture() {
    stop();
}

void PulseMonitorCapture::stop() {
    if (state_) state_->teardown();
}

Expected<std::unique_ptr<PulseMonitorCapture>, std::string> PulseMonitorCapture::start(
    const PulseCaptureOptions& options, SampleHandler onSample, FailureHandler onFailure) {
    auto state = std::make_unique<State>();
    state->onSample = std::move(onSample);
    state->onFailure = std::move(onFailure);
    state->format = PcmFormat{double(options.sampleRate), options.channels, PcmSampleType::float32, true};
    // The capture object owns the state from here, so every early return tears it down.
    auto capture = std::make_unique<PulseMonitorCapture>(std::move(state));
    State* s = capture->state_.get();
    // Use only with the lock held. The reason is read before stop() frees the context, and the
    // lock is released before stop() joins the thread.
    const auto fail =
        [&](const std::string& what) -> Expected<std::unique_ptr<PulseMonitorCapture>, std::string> {
        std::string reason = what + ": " + s->lastError();
        if (s->loop) pa_threaded_mainloop_unlock(s->loop);
        capture->stop();
        return unexpected(reason);
    };

    s->loop = pa_threaded_mainloop_new();
    if (!s->loop) return unexpected(std::string("PulseAudio main loop could not be made"));
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Kestrune Host");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "screen");
    s->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(s->loop), "Kestrune Host", props);
    pa_proplist_free(props);
    if (!s->context) {
        // The lock is not held yet, so this exit calls stop() directly instead of fail(), which
        // would unlock.
        capture->stop();
        return unexpected(std::string("PulseAudio context could not be made"));
    }
    pa_context_set_state_callback(s->context, &State::contextState, s);
    if (pa_threaded_mainloop_start(s->loop) < 0) {
        capture->stop();
        return unexpected(std::string("PulseAudio main loop did not start"));
    }
    pa_threaded_mainloop_lock(s->loop);
    const char* server = options.server ? options.server->c_str() : nullptr;
    if (pa_context_connect(s->context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail("Could not connect to PulseAudio");
    // One deadline covers both waits: with 3000 ms, a context that takes 2000 leaves the stream
    // 1000.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.connectTimeoutMs);
    const auto contextIs = [s](pa_context_state_t st) { return pa_context_get_state(s->context) == st; };
    if (!s->waitFor([&] { return contextIs(PA_CONTEXT_READY); },
                    [&] { return contextIs(PA_CONTEXT_FAILED) || contextIs(PA_CONTEXT_TERMINATED); },
                    deadline))
        return fail("Could not connect to PulseAudio");

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, options.sampleRate, static_cast<std::uint8_t>(options.channels)};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    s->stream = pa_stream_new(s->context, "System audio", &spec, &map);
    if (!s->stream) return fail("Could not make the audio stream");
    pa_stream_set_state_callback(s->stream, &State::streamState, s);
    pa_stream_set_read_callback(s->stream, &State::streamRead, s);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
    // With the defaults, 480 frames * 2 channels * 4 bytes = 3840 bytes per fragment.
    attr.fragsize = options.fragmentFrames * options.channels * static_cast<std::uint32_t>(sizeof(float));
    if (pa_stream_connect_record(s->stream, options.source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
        return fail("Could not record from " + options.source);
    const auto streamIs = [s](pa_stream_state_t st) { return pa_stream_get_state(s->stream) == st; };
    if (!s->waitFor([&] { return streamIs(PA_STREAM_READY); },
                    [&] { return streamIs(PA_STREAM_FAILED) || streamIs(PA_STREAM_TERMINATED); }, deadline))
        return fail("Could not record from " + options.source);
    // Set under the same hold of the lock as the READY check, so a failure cannot slip in between
    // and go unreported.
    s->ready = true;
    pa_threaded_mainloop_unlock(s->loop);
    return capture;
}

}  // namespace kestrune
