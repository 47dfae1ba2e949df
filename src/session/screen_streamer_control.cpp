#include "session/screen_streamer_control.hpp"

namespace kestrune {

void ScreenStreamerControl::setOnUnexpectedStop(std::function<void()> handler) {
    streamer_->onUnexpectedStop = std::move(handler);
}

void ScreenStreamerControl::enqueueStart(const StreamRequest& request, TimedMediaSink sink) {
    std::weak_ptr<ScreenStreamer> weak = streamer_;
    streamer_->enqueueControl(
        [weak, request, sink = std::move(sink)](ScreenStreamer::Completion done) mutable {
            auto streamer = weak.lock();
            if (!streamer) return done();
            streamer->start(request, std::move(sink), std::move(done));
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
