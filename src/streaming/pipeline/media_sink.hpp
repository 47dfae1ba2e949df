#pragma once
// Where the streamer's media messages go: the session hands one to each start.
#include <cstdint>
#include <functional>

#include "platform/nv12_frame.hpp"
#include "protocol/wire_message.hpp"

namespace kestrune {

// Takes one message and a completion (true when the send succeeded). Called on the capture queue
// for video and on the audio queue for audio; the completion may run on any thread.
using MediaSink = std::function<void(WireMessage, std::function<void(bool)>)>;

// What a sink learns about a message besides its bytes.
struct MediaTiming {
    // Host clock (hostTimeMicros) when the picture of a video frame was grabbed; 0 for formats and
    // audio. Lets a sink measure the host's latency up to the socket.
    std::int64_t grabTimeUs = 0;
    FrameTimes times;  // the picture's way through capture and encoder
};

using TimedMediaSink = std::function<void(WireMessage, MediaTiming, std::function<void(bool)>)>;

// A sink that does not look at the timing; empty stays empty.
inline TimedMediaSink ignoringTiming(MediaSink sink) {
    if (!sink) return {};
    return [sink = std::move(sink)](WireMessage m, MediaTiming, std::function<void(bool)> done) {
        sink(std::move(m), std::move(done));
    };
}

}  // namespace kestrune
