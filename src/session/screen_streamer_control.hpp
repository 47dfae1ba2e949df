#pragma once
// The session's view of the real ScreenStreamer.
#include <memory>

#include "session/session_streamer.hpp"
#include "streaming/streamer/screen_streamer.hpp"

namespace kestrune {

class ScreenStreamerControl final : public SessionStreamer {
  public:
    explicit ScreenStreamerControl(std::shared_ptr<ScreenStreamer> streamer)
        : streamer_(std::move(streamer)) {}

    void setOnUnexpectedStop(std::function<void()> handler) override;
    void enqueueStart(const StreamRequest& request, TimedMediaSink sink,
                      std::function<void(bool started)> done) override;
    void enqueueStop() override;
    void requestKeyframe() override { streamer_->requestKeyframe(); }
    Rect displayBounds() const override { return streamer_->displayBounds(); }
    void setDisplayBounds(const Rect& bounds) override { streamer_->setDisplayBounds(bounds); }
    std::optional<std::uint32_t> capturedWindowID() const override { return streamer_->capturedWindowID(); }

    ScreenStreamer& streamer() { return *streamer_; }

  private:
    std::shared_ptr<ScreenStreamer> streamer_;
};

}  // namespace kestrune
