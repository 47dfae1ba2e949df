#pragma once
// A stand-in for the host's session while only streaming exists: it listens with one connection
// key through a HostServer (so handshakes are limited and timed out as the host's are), takes the
// newest phone that completes its handshake, and wires the one ScreenStreamer to it. The phone's
// `stream` starts or stops the capture, `requestKeyframe` asks for a keyframe; other messages are
// dropped. It measures what the benchmarks need: grab-to-socket latency of every video frame and
// the video sends outstanding at once.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/executor.hpp"
#include "session/host_server.hpp"
#include "session/peer_connection.hpp"
#include "session/transport.hpp"
#include "streaming/streamer/screen_streamer.hpp"

namespace kestrune {

class StreamHost final : public std::enable_shared_from_this<StreamHost> {
  public:
    struct Services {
        Executor& main;
        TransportFactory& transport;
        std::shared_ptr<ScreenStreamer> streamer;
    };
    struct Settings {
        Bytes connectionKey;
        // Unsent bytes the socket may hold before a send counts as done; none keeps the transport's
        // default, 0 turns the limit off (then a send completes once the kernel took it).
        std::optional<int> notSentLowWater;
        std::optional<int> sendBuffer;  // SO_SNDBUF; none leaves the kernel to size it
    };
    static std::shared_ptr<StreamHost> make(Services services, Settings settings);

    // Main executor. Starts listening on port (any free port when none); onListening follows.
    bool start(std::optional<std::uint16_t> port);
    std::function<void(std::uint16_t port)> onListening;
    // Stops the stream and drops the phone; done on the main executor once the stream is down.
    void stop(std::function<void()> done);

    // One video frame's stages in microseconds, each from the end of the one before; -1 where a
    // time is missing.
    enum Stage { waitForGrab, grab, convert, queueForEncoder, encode, outputToSocket, stageCount };
    static constexpr const char* kStageNames[stageCount] = {"damageToGrab", "grab",   "convert",
                                                            "toEncoder",    "encode", "outputToSocket"};
    struct Measures {
        std::vector<std::int64_t> latencyUs;  // per video frame: grab to the end of its send
        std::vector<std::int64_t> stagesUs[stageCount];
        std::int64_t maxSendsInFlight = 0;
        std::int64_t failedSends = 0;
    };
    Measures measures() const;

  private:
    StreamHost(Services services, Settings settings);
    void adopt(std::shared_ptr<PeerConnection> peer);
    void handle(const std::shared_ptr<PeerConnection>& peer, const PeerConnection::Event& event);
    TimedMediaSink sinkFor(std::weak_ptr<PeerConnection> peer);
    void sent(const MediaTiming& timing, bool ok);

    Services services_;
    Settings settings_;
    std::shared_ptr<HostServer> server_;
    std::shared_ptr<PeerConnection> peer_;
    std::atomic<std::int64_t> sendsInFlight_{0};
    mutable std::mutex mutex_;
    Measures measures_;
};

}  // namespace kestrune
