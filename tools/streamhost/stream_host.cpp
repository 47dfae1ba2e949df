/*
 * Serves one phone at a time: a HostServer hands in connected peers, the newest replaces the one
 * before, and its control messages start and stop the shared streamer. The streamer writes media
 * into a sink bound to that peer, which counts and times video frames until their send completes.
 * Sinks and completions may run on different threads, so the measures are guarded by a mutex.
 * Callbacks hold the host weakly, so none of them keeps it alive.
 */
#include "stream_host.hpp"

#include <algorithm>

#include "base/logger.hpp"
#include "protocol/control_message.hpp"
#include "protocol/transport_parameters.hpp"
#include "streaming/encoding/compression_session.hpp"

namespace kestrune {

// The host must be owned by a shared_ptr, because start(), adopt() and sinkFor() rely on
// weak_from_this().
std::shared_ptr<StreamHost> StreamHost::make(Services services, Settings settings) {
    return std::shared_ptr<StreamHost>(new StreamHost(std::move(services), std::move(settings)));
}

StreamHost::StreamHost(Services services, Settings settings)
    : services_(std::move(services)), settings_(std::move(settings)) {}

bool StreamHost::start(std::optional<std::uint16_t> port) {
    HostServer::Config config;
    config.sessionPort = port.value_or(0);
    config.notSentLowWater = settings_.notSentLowWater;
    config.sendBuffer = settings_.sendBuffer;
    server_ = std::make_shared<HostServer>(services_.main, services_.transport, nullptr, config);
    // The server belongs to this object, so a strong pointer in its callbacks would form a cycle
    // and neither would be freed.
    std::weak_ptr<StreamHost> weak = weak_from_this();
    server_->onPortChange = [weak](std::uint16_t bound) {
        auto self = weak.lock();
        if (self && self->onListening) self->onListening(bound);
    };
    server_->onClient = [weak](std::shared_ptr<PeerConnection> peer) {
        if (auto self = weak.lock()) self->adopt(std::move(peer));
    };
    server_->start("streamhost", settings_.connectionKey, "Stream host");
    return server_->listening();
}

void StreamHost::adopt(std::shared_ptr<PeerConnection> peer) {
    // The newest phone wins, as the newest primary session does, but only once it has proved the
    // key: a bare connect must not end the stream.
    if (peer_) {
        // Detached before cancel, so the old peer's closing does not come back through handle().
        peer_->onEvent = nullptr;
        peer_->cancel();
    }
    peer_ = peer;
    std::weak_ptr<StreamHost> weak = weak_from_this();
    // The peer stores this callback, so capturing it strongly would make it own itself.
    std::weak_ptr<PeerConnection> weakPeer = peer;
    peer->onEvent = [weak, weakPeer](const PeerConnection::Event& event) {
        auto self = weak.lock();
        auto p = weakPeer.lock();
        if (self && p) self->handle(p, event);
    };
}

void StreamHost::handle(const std::shared_ptr<PeerConnection>& peer, const PeerConnection::Event& event) {
    auto streamer = services_.streamer;
    if (event.type == PeerConnection::Event::Type::closed) {
        // Only the current peer's closing stops the stream; a late event from a replaced one must
        // not stop its successor's.
        if (peer == peer_) {
            peer_.reset();
            streamer->enqueueControl([streamer](auto done) { streamer->stopOperation(done); });
        }
        return;
    }
    if (event.type != PeerConnection::Event::Type::message || event.message.kind != WireKind::control) return;
    auto message = ControlMessage::decode(event.message.payload);
    if (!message) return;  // dropped silently, as the session does
    if (const auto* s = message->get<control::Stream>()) {
        // Copied out of the message, which is gone by the time the queued operation runs.
        const StreamRequest request = s->value;
        if (!request.isEnabled) {
            streamer->enqueueControl([streamer](auto done) { streamer->stopOperation(done); });
            return;
        }
        TimedMediaSink sink = sinkFor(peer);
        streamer->enqueueControl(
            [streamer, request, sink](auto done) { streamer->start(request, sink, done); });
    } else if (message->is<control::RequestKeyframe>()) {
        streamer->requestKeyframe();
    }
}

TimedMediaSink StreamHost::sinkFor(std::weak_ptr<PeerConnection> weakPeer) {
    std::weak_ptr<StreamHost> weak = weak_from_this();
    // Capture and audio queues. The completion runs on the main executor once the frame's last
    // byte was written to the socket (or the send failed).
    return [weak, weakPeer](WireMessage message, MediaTiming timing, std::function<void(bool)> done) {
        auto peer = weakPeer.lock();
        auto self = weak.lock();
        // Reports failure to the caller instead of dropping the message silently, so whoever waits
        // for done still gets an answer.
        if (!peer || !self) {
            if (done) done(false);
            return;
        }
        // Other kinds, such as audio, are sent without being counted or timed.
        if (message.kind != WireKind::videoFrame) {
            peer->send(std::move(message), std::move(done));
            return;
        }
        // Keeps the value from this very increment, since a completion may lower the counter
        // before the maximum is taken.
        const std::int64_t inFlight = ++self->sendsInFlight_;
        {
            // The lock ends with this block, before send(): sent() takes the same mutex and would
            // deadlock if the completion ran inside that call.
            std::lock_guard lock(self->mutex_);
            self->measures_.maxSendsInFlight = std::max(self->measures_.maxSendsInFlight, inFlight);
        }
        peer->send(std::move(message), [weak, timing, done = std::move(done)](bool ok) {
            if (auto s = weak.lock()) s->sent(timing, ok);
            if (done) done(ok);
        });
    };
}

void StreamHost::sent(const MediaTiming& timing, bool ok) {
    // Read before the lock, so waiting for the mutex does not count as latency.
    const std::int64_t now = hostTimeMicros();
    --sendsInFlight_;
    std::lock_guard lock(mutex_);
    if (!ok) ++measures_.failedSends;
    // Without a grab time there is nothing to measure from, but a failed send has already been
    // counted.
    if (timing.grabTimeUs <= 0) return;
    measures_.latencyUs.push_back(now - timing.grabTimeUs);
    const FrameTimes& t = timing.times;
    const std::int64_t marks[stageCount + 1] = {t.damageUs,    timing.grabTimeUs, t.grabbedUs, t.convertedUs,
                                                t.submittedUs, t.encodedUs,       now};
    // Stage s runs from marks[s] to marks[s + 1] and is skipped if either is missing. With damage
    // 0, grab 1000 and grabbed 3000, stage 0 gets nothing and stage 1 gets 2000, so stages can
    // have different sample counts.
    for (int s = 0; s < stageCount; ++s)
        if (marks[s] > 0 && marks[s + 1] > 0) measures_.stagesUs[s].push_back(marks[s + 1] - marks[s]);
}

StreamHost::Measures StreamHost::measures() const {
    std::lock_guard lock(mutex_);
    return measures_;
}

// The server stops first so that no new phone is adopted, then the peer is detached so that its
// closing queues no second stop. finished() completes the queued operation before done tells the
// caller, who may then tear things down.
void StreamHost::stop(std::function<void()> done) {
    if (server_) server_->stop();
    if (peer_) {
        peer_->onEvent = nullptr;
        peer_->cancel();
        peer_.reset();
    }
    auto streamer = services_.streamer;
    streamer->enqueueControl([streamer, done = std::move(done)](auto finished) {
        streamer->stopOperation([finished, done] {
            finished();
            if (done) done();
        });
    });
}

}  // namespace kestrune
