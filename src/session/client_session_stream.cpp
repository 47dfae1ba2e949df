// Stream control of the primary session: starting, changing and stopping the stream, following the
// front window in window mode, and restarting a capture that stopped on its own.
#include <cmath>

#include "base/after_if_alive.hpp"
#include "base/logger.hpp"
#include "session/client_session.hpp"
#include "session/stream_decisions.hpp"

namespace kestrune {

void ClientSession::handleStream(std::optional<StreamRequest> request, bool force) {
    if (!isPrimary) return;
    if (!force && ignoresStreamRequest(lastStreamRequest_, request, isStreaming_)) return;
    lastStreamRequest_ = request;
    ++streamGeneration_;

    const bool permitted = services_.hostInfo && services_.hostInfo().canCaptureScreen &&
                           services_.allowsScreenSharing && services_.allowsScreenSharing();
    if (request && request->isEnabled && permitted) {
        isStreaming_ = true;
        if (!isWindowMode(request)) {
            stopFollowing();
            startStream(*request);
            return;
        }
        // The start waits for the fit, so the capture never begins at the window's old size; a newer
        // request or a close while the window manager answers drops this one.
        std::weak_ptr<ClientSession> weak = shared_from_this();
        const std::int64_t generation = streamGeneration_;
        followFrontWindow(*request, [weak, generation, start = *request] {
            auto session = weak.lock();
            if (!session || session->isClosed_ || session->streamGeneration_ != generation) return;
            session->startStream(start);
            afterIfAlive(session->main_, kConfineDelay, weak,
                         [](ClientSession& s) { s.confinePointerToCapture(); });
        });
        return;
    }
    if (isStreaming_ && services_.streamer) services_.streamer->enqueueStop();
    isStreaming_ = false;
    stopFollowing();
}

void ClientSession::startStream(const StreamRequest& request) {
    if (!services_.streamer) return;
    std::weak_ptr<ClientSession> weak = shared_from_this();
    const std::int64_t generation = streamGeneration_;
    services_.streamer->enqueueStart(request, mediaSink(), [weak, generation](bool started) {
        auto session = weak.lock();
        if (!session || started || generation != session->streamGeneration_) return;
        // A start that failed would otherwise leave the phone on a black picture that an identical
        // request cannot mend: it takes the path of a capture that stopped on its own.
        session->streamStoppedUnexpectedly();
    });
}

TimedMediaSink ClientSession::mediaSink() {
    // Holds the peer, not the session.
    return [peer = peer_](WireMessage message, MediaTiming, std::function<void(bool)> done) {
        peer->send(std::move(message), std::move(done));
    };
}

void ClientSession::stopFollowing() {
    followedWindow_.reset();
    if (services_.injector) services_.injector->setConfinement(std::nullopt);
    if (services_.windowFitter) services_.windowFitter->restoreAll();
}

void ClientSession::followFrontWindow(const StreamRequest& request, std::function<void()> then) {
    auto window = services_.windowFitter ? services_.windowFitter->frontmostWindow() : std::nullopt;
    if (!window) {
        followedWindow_.reset();
        return then();
    }
    std::weak_ptr<ClientSession> weak = shared_from_this();
    const double aspect = fitAspect(request);
    services_.windowFitter->restoreAll(window->number, [weak, window = *window, aspect,
                                                        then = std::move(then)] {
        auto session = weak.lock();
        if (!session || !session->services_.windowFitter) return;
        session->services_.windowFitter->fit(window, aspect, [weak, window, then](std::optional<Rect> frame) {
            auto s = weak.lock();
            if (!s) return;
            s->followedWindow_ = FollowedWindow{window.number, frame.value_or(window.frame)};
            then();
        });
    });
}

void ClientSession::confinePointerToCapture() {
    if (!isWindowMode(lastStreamRequest_) || !services_.streamer) return;
    auto id = services_.streamer->capturedWindowID();
    if (!id) return;
    const Rect bounds = services_.streamer->displayBounds();
    if (services_.injector) services_.injector->setConfinement(bounds);
    followedWindow_ = FollowedWindow{*id, bounds};
}

void ClientSession::streamStoppedUnexpectedly() {
    if (isClosed_ || !isStreaming_) return;
    if (unexpectedStops_ < kMaxUnexpectedStops) {
        ++unexpectedStops_;
        std::weak_ptr<ClientSession> weak = shared_from_this();
        main_.after(kRestartDelay, [weak] {
            auto session = weak.lock();
            if (session && session->lastStreamRequest_)
                session->handleStream(session->lastStreamRequest_, true);
        });
        return;
    }
    // The restarts are spent: forget the request, so the phone's identical retry starts a stream again.
    streamLog().notice("the capture stopped again; waiting for the phone to ask for the stream");
    isStreaming_ = false;
    lastStreamRequest_.reset();
}

void ClientSession::checkFollowedWindow() {
    if (!isStreaming_ || !isWindowMode(lastStreamRequest_) || !followedWindow_ || !services_.windowFitter)
        return;
    auto bounds = services_.windowFitter->windowBounds(followedWindow_->id);
    // A closed window is no stop of the capture: it is followed anew here.
    if (!bounds) return handleStream(lastStreamRequest_, true);
    const Rect& known = followedWindow_->frame;
    if (std::fabs(bounds->width - known.width) <= kMoveTolerance &&
        std::fabs(bounds->height - known.height) <= kMoveTolerance) {
        if (bounds->x == known.x && bounds->y == known.y) return;
        followedWindow_->frame = *bounds;
        if (services_.streamer) services_.streamer->setDisplayBounds(*bounds);
        confinePointerToCapture();
        return;
    }
    followedWindow_->frame = *bounds;
    handleStream(lastStreamRequest_, true);
}

void ClientSession::recheckFollowedWindow() {
    if (!isPrimary || !isStreaming_ || !isWindowMode(lastStreamRequest_)) return;
    std::weak_ptr<ClientSession> weak = shared_from_this();
    main_.after(kFrontRecheckDelay, [weak] {
        auto session = weak.lock();
        if (!session || !session->services_.windowFitter) return;
        auto front = session->services_.windowFitter->frontmostWindow();
        if (!front || (session->followedWindow_ && session->followedWindow_->id == front->number)) return;
        if (session->lastStreamRequest_) session->handleStream(session->lastStreamRequest_, true);
    });
}

}  // namespace kestrune
