// Loopback transport cost: 1 MiB video-sized frames and the round trip of a small control frame over
// our TLS-PSK connection, each beside the same exchange over plain TCP sockets in the same run.
// The receiving end runs on its own thread in both cases and answers every frame (an echo for control
// frames, a one-byte acknowledgement otherwise), so each iteration ends when the data has arrived.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "base/poll_executor.hpp"
#include "protocol/transport_parameters.hpp"
#include "protocol/wire_framer.hpp"
#include "session/peer_connection.hpp"
#include "session/tcp_socket.hpp"
#include "session/tls_transport_factory.hpp"

namespace kestrune {
namespace {

// One frame is exactly 1 MiB, so a count of completed frames is also a count of MiB; the
// stalled-reader benchmark relies on this.
constexpr std::size_t kVideoFrame = 1 << 20;
// Frames are sent in groups and answered one by one: 8 frames of 1 MiB make 8 MiB of payload per
// iteration, against 8 small replies.
constexpr int kBatch = 8;  // frames per iteration
constexpr std::size_t kControlFrame = 64;
// Client and server both build their parameters from this key; a PSK handshake succeeds only when
// the two ends hold the same one.
const Bytes kKey(32, 0x3C);

// --- TLS: our listener and connections on both ends -----------------------------------------------------

class TLSEchoServer {
  public:
    // The executor, factory and listener are all created on the server's thread and live on its
    // stack. The constructor returns only when the port is known, which keeps the captured local
    // promise valid and makes executor_ visible to the caller's thread, since it is set before the
    // promise is fulfilled.
    TLSEchoServer() {
        std::promise<std::uint16_t> port;
        auto ready = port.get_future();
        thread_ = std::thread([this, &port] {
            PollExecutor executor;
            executor_ = &executor;
            TLSTransportFactory factory(executor, {"127.0.0.1"});
            auto listener = factory.makeListener(makeParameters(kKey), std::nullopt);
            // Holds the accepted connections for as long as the loop runs; their event handlers
            // keep only weak pointers, so that a peer does not own itself through its own handler.
            std::vector<std::shared_ptr<PeerConnection>> peers;
            listener->setNewConnectionHandler([&](std::shared_ptr<Connection> connection) {
                auto peer = PeerConnection::make(std::move(connection));
                std::weak_ptr<PeerConnection> weak = peer;
                peer->onEvent = [weak](const PeerConnection::Event& e) {
                    auto self = weak.lock();
                    if (!self || e.type != PeerConnection::Event::Type::message) return;
                    if (e.message.kind == WireKind::control) {
                        self->send(e.message);
                    } else {
                        // Video frames get a one-byte reply, so the way back adds next to nothing
                        // to the measured transfer.
                        self->send(WireKind::control, Bytes{'k'});
                    }
                };
                peer->start();
                peers.push_back(peer);
            });
            listener->start();
            port.set_value(*listener->port());
            executor.run();
        });
        port_ = ready.get();
    }
    // A thread still blocked by stall() could not leave its loop, so it is released first; joining
    // before that would wait forever.
    ~TLSEchoServer() {
        resume();
        executor_->stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    // Blocks the server's thread: it reads nothing until resume().
    void stall() {
        // A promise can be fulfilled only once, so each stall needs a new one. The shared future
        // can be copied, which keeps the posted lambda copyable too.
        stalled_ = std::promise<void>();
        executor_->post([wait = stalled_.get_future().share()] { wait.wait(); });
        paused_ = true;
    }
    // May be called repeatedly: paused_ prevents a second set_value(), which would throw. The
    // stalled-reader benchmark calls it, and the destructor calls it again.
    void resume() {
        if (paused_) stalled_.set_value();
        paused_ = false;
    }

  private:
    std::thread thread_;
    PollExecutor* executor_ = nullptr;
    std::uint16_t port_ = 0;
    std::promise<void> stalled_;
    bool paused_ = false;
};

struct TLSClient {
    // Declared first, so destroyed last: the factory and the peer go before the executor they work
    // with. No thread runs it; client events are handled only while open(), waitFor() or a
    // benchmark calls runUntil(), so replies needs no lock.
    PollExecutor executor;
    TLSTransportFactory factory{executor};
    std::shared_ptr<PeerConnection> peer;
    std::size_t replies = 0;

    // Returns false when no connection could be made or when it is not ready within five seconds.
    // Messages are only counted, their content is not compared.
    bool open(std::uint16_t port, int notSentLowWater = TCPOptions{}.notSentLowWater) {
        bool ready = false;
        TransportParameters parameters = makeParameters(kKey);
        parameters.tcp.notSentLowWater = notSentLowWater;
        auto connection = factory.makeConnection(parameters, Endpoint{"127.0.0.1", port});
        if (!connection) return false;
        peer = PeerConnection::make(std::move(connection));
        peer->onEvent = [this, &ready](const PeerConnection::Event& e) {
            if (e.type == PeerConnection::Event::Type::ready) ready = true;
            if (e.type == PeerConnection::Event::Type::message) ++replies;
        };
        peer->start();
        return executor.runUntil([&] { return ready; }, std::chrono::seconds(5));
    }
    // n is a total since the connection opened, not a number of new replies: after two batches of
    // 8 the caller waits for 16.
    bool waitFor(std::size_t n) {
        return executor.runUntil([&] { return replies >= n; }, std::chrono::seconds(10));
    }
};

// The handshake happens before the timed loop, so only sending, receiving and acknowledging are
// measured. The byte count covers payloads alone, without frame headers or TLS records.
void BM_TLSVideoFrames(benchmark::State& state) {
    ignoreBrokenPipeSignal();
    TLSEchoServer server;
    TLSClient client;
    if (!client.open(server.port())) return state.SkipWithError("TLS handshake failed");
    const Bytes frame(kVideoFrame, 0x5A);
    std::size_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) client.peer->send(WireKind::videoFrame, frame);
        expected += kBatch;
        if (!client.waitFor(expected)) return state.SkipWithError("frames did not arrive");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch * kVideoFrame);
}

void BM_TLSControlRoundTrip(benchmark::State& state) {
    ignoreBrokenPipeSignal();
    TLSEchoServer server;
    TLSClient client;
    if (!client.open(server.port())) return state.SkipWithError("TLS handshake failed");
    const Bytes message(kControlFrame, '{');
    std::size_t expected = 0;
    for (auto _ : state) {
        client.peer->send(WireKind::control, message);
        // The next message leaves only after the echo of the last, so one iteration is one full
        // round trip with nothing else in flight.
        if (!client.waitFor(++expected)) return state.SkipWithError("no echo");
    }
}

// How far completions run ahead of a receiver that has stopped reading: what the streamer's pacing
// (at most 2 frames in flight, counted by completions) rests on. Argument: TCP_NOTSENT_LOWAT in bytes,
// 0 for the kernel's default (unlimited), the baseline. Reported as MiB completed while nothing was read.
void BM_TLSSendAheadOfAStalledReader(benchmark::State& state) {
    ignoreBrokenPipeSignal();
    const int lowWater = static_cast<int>(state.range(0));
    double aheadMiB = 0;
    for (auto _ : state) {
        TLSEchoServer server;
        TLSClient client;
        if (!client.open(server.port(), lowWater)) return state.SkipWithError("TLS handshake failed");
        server.stall();
        std::size_t completed = 0;
        const Bytes frame(kVideoFrame, 0x5A);
        // Queues 64 MiB at once. Each successful completion adds 1 and a failed one adds 0.
        for (int i = 0; i < 64; ++i)
            client.peer->send(WireKind::videoFrame, frame, [&](bool ok) { completed += ok; });
        // The condition is never true, so this runs the client for the whole 300 ms, and every
        // send that can complete without the reader does so.
        client.executor.runUntil([] { return false; }, std::chrono::milliseconds(300));
        aheadMiB += static_cast<double>(completed);
        server.resume();
        // The send callbacks refer to this iteration's completed, so the rest of the frames are
        // given time to finish before it goes out of scope.
        client.waitFor(64);
    }
    state.counters["completed_MiB_unread"] = aheadMiB / static_cast<double>(state.iterations());
}

// --- Plain TCP baseline: blocking sockets, the same frames and answers -------------------------------------

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    // write() may take only part of the data: if it accepts 200000 of 1048584 bytes, the loop goes
    // on with the other 848584.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly size bytes, however the stream is split. End of stream before that returns false,
// which is how the server loop notices that the client has closed; a size of 0 succeeds at once.
bool readAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

class PlainEchoServer {
  public:
    PlainEchoServer() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listenFd_, 1);
        // The address is bound with port 0, so the kernel picks a free port, and it has to be read
        // back for connect().
        port_ = *localPort(listenFd_);
        thread_ = std::thread([this] {
            // Serves a single connection. The call also fails when the destructor shuts the
            // listener down before a client came, and then the thread just ends.
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // Without this, Nagle's algorithm may hold back a small reply while earlier data is
            // unacknowledged, and the round trip would measure that wait.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Bytes payload;
            std::uint8_t header[kFrameHeaderSize];
            while (readAll(fd, header, sizeof header)) {
                // The header is two big-endian 32-bit numbers, the kind and then the payload
                // length. The buffer is reused, so frames of equal size allocate only once.
                payload.resize(readU32BE(header + 4));
                if (!readAll(fd, payload.data(), payload.size())) break;
                // Kind 1 is echoed whole; any other kind, such as the 3 of the video benchmark,
                // gets one byte back.
                const Bytes reply =
                    readU32BE(header) == 1 ? encodeFrame(1, payload) : encodeFrame(1, Bytes{'k'});
                if (!writeAll(fd, reply.data(), reply.size())) break;
            }
            ::close(fd);
        });
    }
    // Shutting down the listener wakes a thread still waiting in accept4(). A thread that already
    // has its client ends when a read or write on that connection fails, for example once the
    // client closes its end.
    ~PlainEchoServer() {
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }
    // Returns a connected descriptor that the caller must close, or -1.
    int connect() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }

  private:
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

void BM_PlainTCPVideoFrames(benchmark::State& state) {
    ignoreBrokenPipeSignal();
    PlainEchoServer server;
    const int fd = server.connect();
    if (fd < 0) return state.SkipWithError("connect failed");
    const Bytes frame = encodeFrame(3, Bytes(kVideoFrame, 0x5A));
    std::uint8_t ack[kFrameHeaderSize + 1];
    for (auto _ : state) {
        // All frames are written before any reply is read. This cannot lock up, because the 8
        // replies of 9 bytes fit in the socket buffers, so the server never stops reading in order
        // to write.
        for (int i = 0; i < kBatch; ++i) writeAll(fd, frame.data(), frame.size());
        for (int i = 0; i < kBatch; ++i) {
            if (!readAll(fd, ack, sizeof ack)) return state.SkipWithError("no acknowledgement");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch * kVideoFrame);
    ::close(fd);
}

void BM_PlainTCPControlRoundTrip(benchmark::State& state) {
    ignoreBrokenPipeSignal();
    PlainEchoServer server;
    const int fd = server.connect();
    if (fd < 0) return state.SkipWithError("connect failed");
    const Bytes frame = encodeFrame(1, Bytes(kControlFrame, '{'));
    // The echo has the same kind and payload as the request, so it has exactly the same length: 8
    // bytes of header and 64 of payload.
    Bytes echo(frame.size());
    for (auto _ : state) {
        writeAll(fd, frame.data(), frame.size());
        if (!readAll(fd, echo.data(), echo.size())) return state.SkipWithError("no echo");
    }
    ::close(fd);
}

// Much of the work happens on the server's thread and in the kernel, which the benchmark thread's
// CPU time leaves out; rates are therefore taken from wall-clock time.
BENCHMARK(BM_PlainTCPVideoFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TLSVideoFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTCPControlRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TLSControlRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The result here is the counter, not the time. Each iteration lasts at least the 300 ms wait, so
// the number of iterations is fixed.
BENCHMARK(BM_TLSSendAheadOfAStalledReader)
    ->Arg(0)
    ->Arg(16 * 1024)
    ->Arg(128 * 1024)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune

BENCHMARK_MAIN();
