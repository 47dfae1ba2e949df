#include "session/tls_connection.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "session/tcp_socket.hpp"

namespace kestrune {
namespace {

// Payloads up to this size are copied behind their header so that the frame leaves in one record.
constexpr std::size_t kInlinePayload = 16 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

struct TLSConnection::Io {
    int fd = -1;
    int wakeFd = -1;
    SSL* ssl = nullptr;
    TaskHandle socketWatch;
    TaskHandle wakeWatch;
    Bytes readBuffer;

    ~Io() {
        // Watches end before their descriptors are closed, so the executor does not watch a number
        // the system has given to another socket. SSL_set_fd leaves fd open on SSL_free, so it is
        // closed here.
        socketWatch.cancel();
        wakeWatch.cancel();
        SSL_free(ssl);
        if (fd >= 0) ::close(fd);
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

TLSConnection::TLSConnection(Executor& executor, std::shared_ptr<TLSContext> context, Endpoint remote)
    : executor_(executor),
      context_(std::move(context)),
      remote_(std::move(remote)),
      io_(std::make_unique<Io>()) {}

std::shared_ptr<TLSConnection> TLSConnection::make(Executor& executor, int fd,
                                                   std::shared_ptr<TLSContext> context, Endpoint remote,
                                                   int connectError) {
    if (!context) {
        ::close(fd);
        return nullptr;
    }
    std::shared_ptr<TLSConnection> connection(new TLSConnection(executor, context, std::move(remote)));
    // From here the Io owns fd and closes it on every path.
    Io& io = *connection->io_;
    io.fd = fd;
    io.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    io.ssl = context->newSSL();
    if (io.wakeFd < 0 || !io.ssl || SSL_set_fd(io.ssl, fd) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    connection->wakeFd_ = io.wakeFd;
    connection->local_ = kestrune::localEndpoint(fd);
    connection->connectError_ = connectError;
    if (context->role() == TLSRole::server) {
        SSL_set_accept_state(io.ssl);
    } else {
        SSL_set_connect_state(io.ssl);
    }
    return connection;
}

TLSConnection::~TLSConnection() {
    if (!io_) return;
    std::deque<Outgoing> pending;
    {
        std::lock_guard lock(outboxMutex_);
        outboxClosed_ = true;
        pending.swap(outbox_);
    }
    for (auto* queue : {&writing_, &pending}) {
        // Sends still queued are answered with ECANCELED. The task that complete() posts captures
        // nothing of this object, so it may run after the object is gone.
        for (auto& frame : *queue) complete(std::move(frame.completion), NetworkError::posix(ECANCELED));
    }
    if (executor_.isCurrent()) return;  // io_ goes with this object
    // Watches and SSL belong to the executor thread: release them there.
    std::shared_ptr<Io> io(io_.release());
    executor_.post([io] {});
}

void TLSConnection::setStateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
}

void TLSConnection::start() {
    if (phase_ != Phase::idle || !io_) return;
    std::weak_ptr<TLSConnection> weak = weak_from_this();
    io_->readBuffer.resize(kReadChunk);
    io_->socketWatch = executor_.watch(io_->fd, 0, [weak](unsigned events) {
        if (auto self = weak.lock()) self->onSocket(events);
    });
    io_->wakeWatch = executor_.watch(io_->wakeFd, kFdReadable, [weak](unsigned) {
        if (auto self = weak.lock()) self->onWake();
    });
    notify(ConnectionState::preparing, std::nullopt);
    if (connectError_) {
        fail(NetworkError::posix(connectError_));
    } else if (context_->role() == TLSRole::client) {
        phase_ = Phase::connecting;
        updateInterest();
    } else {
        // The server tries at once, as the client's first bytes may already have arrived;
        // otherwise SSL_do_handshake wants to read and the watch takes over.
        phase_ = Phase::handshaking;
        handshake();
    }
}

void TLSConnection::onSocket(unsigned events) {
    switch (phase_) {
        case Phase::connecting:
            finishConnect();
            break;
        case Phase::handshaking:
            handshake();
            break;
        case Phase::open:
            if (events & kFdWritable) pumpWrite();
            if (events & kFdReadable) pumpRead();
            break;
        case Phase::idle:
        case Phase::closed:
            break;
    }
}

void TLSConnection::onWake() {
    if (!io_) return;
    std::uint64_t count = 0;
    // Reading resets the counter before the outbox is emptied. A frame queued after the emptying
    // finds the outbox empty and writes a new wake; in the opposite order this read could swallow
    // that wake.
    [[maybe_unused]] auto n = ::read(io_->wakeFd, &count, sizeof count);
    if (phase_ == Phase::open) pumpWrite();
}

void TLSConnection::finishConnect() {
    int error = 0;
    socklen_t length = sizeof error;
    // A socket turns writable whether the connect worked or not; SO_ERROR tells which. A refused
    // connection gives ECONNREFUSED, which becomes the error of the failed state.
    if (::getsockopt(io_->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error) {
        fail(NetworkError::posix(error));
        return;
    }
    phase_ = Phase::handshaking;
    handshake();
}

void TLSConnection::handshake() {
    ERR_clear_error();
    const int result = SSL_do_handshake(io_->ssl);
    noticeHello();
    if (result == 1) {
        phase_ = Phase::open;
        notify(ConnectionState::ready, std::nullopt);
        pumpWrite();
        pumpRead();
        return;
    }
    const int kind = SSL_get_error(io_->ssl, result);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
        handshakeWantsWrite_ = kind == SSL_ERROR_WANT_WRITE;
        updateInterest();
        return;
    }
    fail(tlsFailure(io_->ssl, result, true));
}

void TLSConnection::noticeHello() {
    if (helloSeen_ || context_->role() != TLSRole::server || !TLSContext::sawClientHello(io_->ssl)) return;
    helloSeen_ = true;
    executor_.post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->cancelled_ || !self->helloHandler_) return;
        auto handler = std::move(self->helloHandler_);
        self->helloHandler_ = nullptr;
        handler();
    });
}

void TLSConnection::pumpRead() {
    // Read only while nothing waits for a receiver: SSL_read must be drained to WANT_READ (decrypted
    // bytes may sit in OpenSSL where poll cannot see them), and an idle receiver bounds what we hold.
    while (phase_ == Phase::open && !endOfStream_ && inbox_.empty()) {
        if (framer_.failed()) {
            // The frames that came ahead of the bad header have all been handed on; now the error.
            fail(NetworkError::posix(EMSGSIZE));
            return;
        }
        ERR_clear_error();
        const int n = SSL_read(io_->ssl, io_->readBuffer.data(), static_cast<int>(io_->readBuffer.size()));
        if (n > 0) {
            auto frames = framer_.feed(ByteView(io_->readBuffer.data(), static_cast<std::size_t>(n)));
            // The framer holds what it still needs; the decrypted bytes here may be the unlock password.
            OPENSSL_cleanse(io_->readBuffer.data(), static_cast<std::size_t>(n));
            if (!frames) {
                fail(NetworkError::posix(frames.error()));
                return;
            }
            // One read can hold several frames. They all go to the inbox, the loop ends as it is
            // no longer empty, and the next read waits until receivers have taken them.
            for (auto& frame : *frames) inbox_.push_back({frame.kind, std::move(frame.payload), false});
            continue;
        }
        const int kind = SSL_get_error(io_->ssl, n);
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) break;
        if (kind == SSL_ERROR_ZERO_RETURN) {
            endOfStream_ = true;
            // The peer's close_notify becomes an empty final message, which PeerConnection turns
            // into a close without error.
            inbox_.push_back({std::nullopt, {}, true});
            break;
        }
        fail(tlsFailure(io_->ssl, n, false));
        return;
    }
    deliver();
    updateInterest();
}

void TLSConnection::pumpWrite() {
    {
        std::lock_guard lock(outboxMutex_);
        // Moved to writing_ so that SSL_write runs without the lock and senders are not held up.
        // Order is kept: newer frames go behind an unfinished one.
        for (auto& frame : outbox_) writing_.push_back(std::move(frame));
        outbox_.clear();
    }
    writeBlocked_ = false;
    while (phase_ == Phase::open && !writing_.empty()) {
        Outgoing& frame = writing_.front();
        // offset counts across head and body as one run. With a head of 10 bytes and a body of
        // 20000, offset 4 resumes at byte 4 of the head, and offset 510 at byte 500 of the body.
        const bool inHead = frame.offset < frame.head.size();
        const Bytes& part = inHead ? frame.head : frame.body;
        const std::size_t start = inHead ? frame.offset : frame.offset - frame.head.size();
        const std::size_t left = std::min<std::size_t>(part.size() - start, INT_MAX);
        if (left > 0) {
            // After WANT_WRITE the same bytes are offered again, as OpenSSL requires.
            ERR_clear_error();
            const int n = SSL_write(io_->ssl, part.data() + start, static_cast<int>(left));
            if (n <= 0) {
                const int kind = SSL_get_error(io_->ssl, n);
                if (kind == SSL_ERROR_WANT_WRITE || kind == SSL_ERROR_WANT_READ) {
                    writeBlocked_ = true;
                    break;
                }
                fail(tlsFailure(io_->ssl, n, false));
                return;
            }
            frame.offset += static_cast<std::size_t>(n);
        }
        if (frame.offset == frame.head.size() + frame.body.size()) {
            complete(std::move(frame.completion), std::nullopt);
            writing_.pop_front();
        }
    }
    updateInterest();
}

void TLSConnection::deliver() {
    if (!receiver_ || inbox_.empty()) return;
    ReceiveHandler handler = std::move(receiver_);
    receiver_ = nullptr;
    ReceivedMessage message = std::move(inbox_.front());
    inbox_.pop_front();
    // A frame already handed on still reaches its receiver when the connection fails right after it
    // (the failed state is posted behind it); after a cancel nothing is answered.
    executor_.post(
        [weak = weak_from_this(), handler = std::move(handler), message = std::move(message)]() mutable {
            auto self = weak.lock();
            if (self && !self->cancelled_) handler(std::move(message));
        });
}

void TLSConnection::receiveMessage(ReceiveHandler handler) {
    if (phase_ == Phase::closed) return;
    receiver_ = std::move(handler);
    deliver();
    // With the inbox empty, reading resumes directly, since bytes already inside OpenSSL would
    // raise no socket event.
    if (phase_ == Phase::open && inbox_.empty()) pumpRead();
}

void TLSConnection::updateInterest() {
    if (!io_ || phase_ == Phase::closed) return;
    unsigned events = 0;
    switch (phase_) {
        case Phase::connecting:
            events = kFdWritable;
            break;
        case Phase::handshaking:
            events = handshakeWantsWrite_ ? kFdWritable : kFdReadable;
            break;
        case Phase::open:
            // While messages wait, the socket is not read, so the kernel buffer fills and TCP
            // slows the sender down.
            if (inbox_.empty() && !endOfStream_) events |= kFdReadable;
            if (writeBlocked_) events |= kFdWritable;
            break;
        default:
            break;
    }
    executor_.updateWatch(io_->socketWatch, events);
}

void TLSConnection::send(std::uint32_t kind, Bytes payload, SendCompletion completion) {
    if (payload.size() > kMaxFramePayload) {
        // The peer would fail the whole connection on such a header.
        complete(std::move(completion), NetworkError::posix(EMSGSIZE));
        return;
    }
    Outgoing frame;
    frame.head = frameHeader(kind, static_cast<std::uint32_t>(payload.size()));
    // A payload of 16384 bytes is still copied into the head; one of 16385 is moved to body and
    // written after it.
    if (payload.size() <= kInlinePayload) {
        frame.head.insert(frame.head.end(), payload.begin(), payload.end());
    } else {
        frame.body = std::move(payload);
    }
    frame.completion = std::move(completion);
    {
        std::lock_guard lock(outboxMutex_);
        if (!outboxClosed_) {
            // A frame already waiting means that a wake is pending or that handshake() will call
            // pumpWrite() when it ends, so only the first one writes to the eventfd. Doing so
            // under the lock keeps wakeFd_ valid, since teardown() sets outboxClosed_ under the
            // same lock before the descriptor is closed.
            const bool wake = outbox_.empty();
            outbox_.push_back(std::move(frame));
            if (wake) {
                const std::uint64_t one = 1;
                [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
            }
            return;
        }
    }
    complete(std::move(frame.completion), NetworkError::posix(ENOTCONN));
}

void TLSConnection::cancel() {
    if (cancelled_) return;
    // Set first, so that other states already posted by notify() are held back when their tasks
    // run.
    cancelled_ = true;
    if (phase_ == Phase::open) {
        // Best effort close_notify, so the phone sees a clean end rather than a cut.
        ERR_clear_error();
        SSL_shutdown(io_->ssl);
        ERR_clear_error();
    }
    if (phase_ != Phase::closed) teardown(NetworkError::posix(ECANCELED));
    notify(ConnectionState::cancelled, std::nullopt);
}

void TLSConnection::fail(NetworkError error) {
    if (phase_ == Phase::closed) return;
    teardown(error);
    notify(ConnectionState::failed, std::move(error));
}

void TLSConnection::teardown(const NetworkError& sendError) {
    phase_ = Phase::closed;
    std::deque<Outgoing> pending;
    {
        std::lock_guard lock(outboxMutex_);
        // A send() from another thread either got its frame into outbox_ before this, and is
        // answered below, or sees the flag and completes with ENOTCONN.
        outboxClosed_ = true;
        pending.swap(outbox_);
    }
    for (auto* queue : {&writing_, &pending}) {
        for (auto& frame : *queue) complete(std::move(frame.completion), sendError);
        queue->clear();
    }
    inbox_.clear();
    receiver_ = nullptr;
    io_.reset();
}

void TLSConnection::notify(ConnectionState state, OptionalNetworkError error) {
    executor_.post([weak = weak_from_this(), state, error = std::move(error)] {
        auto self = weak.lock();
        if (!self || !self->stateHandler_) return;
        // After cancel nothing but the cancelled state is reported, even if an earlier one was on its way.
        if (self->cancelled_ && state != ConnectionState::cancelled) return;
        auto handler = self->stateHandler_;  // the handler may replace itself
        handler(state, error);
    });
}

void TLSConnection::complete(SendCompletion completion, OptionalNetworkError error) {
    if (!completion) return;
    executor_.post([completion = std::move(completion), error = std::move(error)] { completion(error); });
}

}  // namespace kestrune
