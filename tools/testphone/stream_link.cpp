/*
 * Carries the stream over TCP and TLS 1.2 with a pre-shared key instead of certificates. open()
 * derives the key, connects the socket and completes the handshake, during which OpenSSL calls
 * back for the identity and key. Everything it acquires belongs to one State, whose destructor
 * also cleans up after a failed open. Afterwards write() sends whole messages, and read() returns
 * what has arrived, optionally held to a bit rate.
 */
#include "stream_link.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "protocol/constants.hpp"

namespace kestrune::testphone {
namespace {

using Clock = std::chrono::steady_clock;

// The slot is allocated on first use and shared by all connections; storing and fetching the key
// must use the same index.
int pskIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// 32 bytes, exactly the output of HMAC-SHA256.
struct Psk {
    unsigned char key[32];
};

// Called by OpenSSL during the handshake. The return value is the key length, and 0 makes the
// handshake fail. The identity needs one byte more than its text for the closing NUL.
unsigned int clientKey(SSL* ssl, const char*, char* identity, unsigned int maxIdentity, unsigned char* psk,
                       unsigned int maxPsk) {
    const auto* key = static_cast<const Psk*>(SSL_get_ex_data(ssl, pskIndex()));
    if (!key || kTLSIdentity.size() + 1 > maxIdentity || sizeof key->key > maxPsk) return 0;
    std::memcpy(identity, kTLSIdentity.data(), kTLSIdentity.size());
    identity[kTLSIdentity.size()] = '\0';
    std::memcpy(psk, key->key, sizeof key->key);
    return sizeof key->key;
}

// Tries IPv4, then IPv6, without looking up names. Returns a connected descriptor that the caller
// must close, or -1.
int connectSocket(const StreamLink::Options& o) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* four = reinterpret_cast<sockaddr_in*>(&storage);
    auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, o.host.c_str(), &four->sin_addr) == 1) {
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<std::uint16_t>(o.port));
        length = sizeof *four;
    } else if (::inet_pton(AF_INET6, o.host.c_str(), &six->sin6_addr) == 1) {
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<std::uint16_t>(o.port));
        length = sizeof *six;
    } else {
        std::fprintf(stderr, "%s: --host must be a numeric address\n", o.command.c_str());
        return -1;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set before connect because the TCP window scale is agreed in the handshake. It applies only
    // with a read cap, where a small buffer makes unread data push back on the sender sooner.
    if (o.readBitsPerSecond > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &o.receiveBuffer, sizeof o.receiveBuffer);
    // Limits a blocked send to 5 seconds; on Linux it limits connect as well.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        std::fprintf(stderr, "%s: connect: %s\n", o.command.c_str(), std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

struct StreamLink::State {
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    Psk psk{};
    std::int64_t bitsPerSecond = 0;
    // Token bucket for the read cap: bytes that may be read now, refilled with time.
    double allowance = 0;
    Clock::time_point refilled = Clock::now();

    // The order matters: SSL_shutdown sends its closing alert while the socket is still open, and
    // the descriptor is closed last because SSL_set_fd leaves its ownership here. The checks allow
    // for a State that open() filled only in part.
    ~State() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) ::close(fd);
        OPENSSL_cleanse(psk.key, sizeof psk.key);
        ERR_clear_error();
    }
};

StreamLink::StreamLink(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamLink::~StreamLink() = default;

std::unique_ptr<StreamLink> StreamLink::open(const Options& o) {
    auto s = std::make_unique<State>();
    s->bitsPerSecond = o.readBitsPerSecond;
    std::size_t pskLength = 0;
    // The pre-shared key, derived as the phone does: HMAC-SHA256(connection key, label).
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, o.connectionKey.data(),
                   o.connectionKey.size(), reinterpret_cast<const unsigned char*>(kTLSKeyLabel.data()),
                   kTLSKeyLabel.size(), s->psk.key, sizeof s->psk.key, &pskLength)) {
        return nullptr;
    }
    s->fd = connectSocket(o);
    if (s->fd < 0) return nullptr;
    s->ctx = SSL_CTX_new(TLS_client_method());
    // Both bounds are 1.2 because the suite below exists only for that version; TLS 1.3 has its
    // own suites.
    SSL_CTX_set_min_proto_version(s->ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(s->ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(s->ctx, "ECDHE-PSK-CHACHA20-POLY1305");
    // With SSL_OP_IGNORE_UNEXPECTED_EOF, a peer that closes TCP without a TLS closing alert is
    // reported as a normal end, so read() treats it as clean.
    SSL_CTX_set_options(s->ctx, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_psk_client_callback(s->ctx, clientKey);
    s->ssl = SSL_new(s->ctx);
    // Stores a pointer into the State. It stays valid because the State is on the heap and only
    // its unique_ptr moves.
    SSL_set_ex_data(s->ssl, pskIndex(), &s->psk);
    SSL_set_fd(s->ssl, s->fd);
    timeval timeout{5, 0};
    ::setsockopt(s->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);  // bounds the handshake
    if (SSL_connect(s->ssl) != 1) {
        const unsigned long e = ERR_get_error();
        std::fprintf(stderr, "%s: TLS handshake failed: %s\n", o.command.c_str(),
                     e ? ERR_reason_error_string(e) : "closed");
        return nullptr;
    }
    return std::make_unique<StreamLink>(std::move(s));
}

std::string StreamLink::cipherName() const {
    return SSL_get_cipher_name(state_->ssl);
}

// The socket blocks, so success means that all the bytes were handed over; a send timeout shows as
// false.
bool StreamLink::write(ByteView bytes) {
    std::size_t written = 0;
    return SSL_write_ex(state_->ssl, bytes.data(), bytes.size(), &written) == 1 && written == bytes.size();
}

// Three outcomes: bytes, an empty buffer when nothing is ready yet, or nullopt when the connection
// has ended, with cleanEnd_ telling how.
std::optional<Bytes> StreamLink::read(std::size_t max, int timeoutMs) {
    State& s = *state_;
    if (s.bitsPerSecond > 0) {
        const auto now = Clock::now();
        const double rate = static_cast<double>(s.bitsPerSecond) / 8.0;
        s.allowance = std::min(s.allowance + std::chrono::duration<double>(now - s.refilled).count() * rate,
                               rate / 20.0);  // at most 50 ms of burst
        s.refilled = now;
        if (s.allowance < 1024) {
            const double wait = (1024 - s.allowance) / rate;
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, timeoutMs / 1000.0)));
            return Bytes{};
        }
        max = std::min(max, static_cast<std::size_t>(s.allowance));
    }
    // Bytes already decrypted inside OpenSSL are invisible to poll, which could wait out the
    // timeout with data at hand.
    if (SSL_pending(s.ssl) == 0) {
        pollfd p{s.fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) == 0) return Bytes{};
    }
    Bytes buffer(max);
    std::size_t got = 0;
    if (SSL_read_ex(s.ssl, buffer.data(), buffer.size(), &got) != 1) {
        // Must precede ERR_clear_error(), because SSL_get_error() consults the error queue. The 0
        // is what SSL_read_ex returns on failure.
        const int error = SSL_get_error(s.ssl, 0);
        ERR_clear_error();
        cleanEnd_ = error == SSL_ERROR_ZERO_RETURN;
        return std::nullopt;
    }
    buffer.resize(got);
    // Charges what was really read, not what was asked for. max was cut to the allowance, so it
    // does not go below zero.
    if (s.bitsPerSecond > 0) s.allowance -= static_cast<double>(got);
    return buffer;
}

}  // namespace kestrune::testphone
