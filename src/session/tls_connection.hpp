#pragma once
// A Connection over a non-blocking socket with OpenSSL on top, driven by the executor. All SSL_* calls
// run on the executor thread; send() from other threads only appends to a locked queue and wakes the
// executor through an eventfd. Frames are cut and built with WireFramer.
#include <deque>
#include <memory>
#include <mutex>

#include "base/executor.hpp"
#include "protocol/wire_framer.hpp"
#include "session/tls_context.hpp"
#include "session/transport.hpp"

namespace kestrune {

class TLSConnection final : public Connection, public std::enable_shared_from_this<TLSConnection> {
  public:
    // Takes ownership of fd: an accepted socket (server role) or one whose connect is in progress
    // (client role). connectError: a connect that already failed; start() then reports it.
    // None if OpenSSL or eventfd fail (fd is then closed).
    static std::shared_ptr<TLSConnection> make(Executor& executor, int fd,
                                               std::shared_ptr<TLSContext> context, Endpoint remote,
                                               int connectError = 0);
    ~TLSConnection() override;

    void setStateHandler(StateHandler handler) override;
    void start() override;
    void receiveMessage(ReceiveHandler handler) override;
    void send(std::uint32_t kind, Bytes payload, SendCompletion completion) override;
    void cancel() override;
    std::optional<Endpoint> localEndpoint() const override { return local_; }
    Endpoint remoteEndpoint() const override { return remote_; }
    void setHelloHandler(std::function<void()> handler) override { helloHandler_ = std::move(handler); }

  private:
    struct Outgoing {
        Bytes head;  // the header, and the payload too when it is small
        Bytes body;  // a large payload, written after the header without copying it
        std::size_t offset = 0;
        SendCompletion completion;
    };
    enum class Phase { idle, connecting, handshaking, open, closed };
    // What the executor thread owns; handed to a posted clean-up when the last owner lets go elsewhere.
    struct Io;

    TLSConnection(Executor& executor, std::shared_ptr<TLSContext> context, Endpoint remote);
    void onSocket(unsigned events);
    void onWake();
    void finishConnect();
    void handshake();
    void noticeHello();
    void pumpRead();
    void pumpWrite();
    void deliver();
    void updateInterest();
    void fail(NetworkError error);
    // Releases the socket and SSL; every queued send completes with error.
    void teardown(const NetworkError& sendError);
    void notify(ConnectionState state, OptionalNetworkError error);
    void complete(SendCompletion completion, OptionalNetworkError error);

    Executor& executor_;
    std::shared_ptr<TLSContext> context_;
    std::optional<Endpoint> local_;  // read once the socket is connected
    Endpoint remote_;
    std::unique_ptr<Io> io_;
    Phase phase_ = Phase::idle;
    StateHandler stateHandler_;
    std::function<void()> helloHandler_;
    bool helloSeen_ = false;

    // Executor thread only.
    ReceiveHandler receiver_;
    std::deque<ReceivedMessage> inbox_;
    bool endOfStream_ = false;
    WireFramer framer_;
    std::deque<Outgoing> writing_;
    bool writeBlocked_ = false;
    bool handshakeWantsWrite_ = false;
    bool cancelled_ = false;
    int connectError_ = 0;

    // Shared with sending threads.
    std::mutex outboxMutex_;
    std::deque<Outgoing> outbox_;
    bool outboxClosed_ = false;
    int wakeFd_ = -1;
};

}  // namespace kestrune
