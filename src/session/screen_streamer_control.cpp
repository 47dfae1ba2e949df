#include "session/screen_streamer_control.hpp"

namespace kestrune {

void ScreenStreamerControl::setOnUnexpectedStop(std::function<void()> handler) {
    streamer_->onUnexpectedStop = std::move(handler);
}

void ScreenStreamerControl::enqueueStart(const StreamRequest& request, TimedMediaSink sink,
                                         std::function<void(bool started)> done) {
    std::weak_ptr<ScreenStreamer> weak = streamer_;
    streamer_->enqueueControl([weak, request, sink = std::move(sink),
                               done = std::move(done)](ScreenStreamer::Completion next) mutable {
        auto streamer = weak.lock();
        if (!streamer) return next();
        streamer->start(request, std::move(sink), [weak, done = std::move(done), next = std::move(next)] {
            auto s = weak.lock();
            if (done) done(s && !s->lastStartFailed());
            next();
        });
    });
}

void ScreenStreamerControl::enqueueStop() {
    std::weak_ptr<ScreenStreamer> weak = streamer_;
    streamer_->enqueueControl([weak](ScreenStreamer::Completion done) {
        auto streamer = weak.lock();
        if (!streamer) return done();
        streamer->stopOperation(std::move(done));
    });
}

}  // namespace kestrune
