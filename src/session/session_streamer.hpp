#pragma once
// What a session asks of the one screen streamer. The program hands sessions the streamer itself
// (ScreenStreamerControl); tests hand them a recorder of the control chain.
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/window_system.hpp"
#include "protocol/stream_request.hpp"
#include "streaming/pipeline/media_sink.hpp"

namespace kestrune {

class SessionStreamer {
  public:
    virtual ~SessionStreamer() = default;

    // The hook belongs to the primary session that said hello last; empty clears it.
    virtual void setOnUnexpectedStop(std::function<void()> handler) = 0;
    // Both go through the streamer's control chain: each runs after everything enqueued before it.
    // done says, on the main executor, whether the capture is running when the start has finished.
    virtual void enqueueStart(const StreamRequest& request, TimedMediaSink sink,
                              std::function<void(bool started)> done) = 0;
    virtual void enqueueStop() = 0;
    // Any thread.
    virtual void requestKeyframe() = 0;

    virtual Rect displayBounds() const = 0;
    virtual void setDisplayBounds(const Rect& bounds) = 0;
    virtual std::optional<std::uint32_t> capturedWindowID() const = 0;
};

}  // namespace kestrune
