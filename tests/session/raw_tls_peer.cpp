/*
 * Plays one end of a TLS 1.2 connection with a pre-shared key, as client or server, over a
 * blocking socket. The connect and accept calls obtain a descriptor and pass it to handshake,
 * which hangs the key on the SSL object for the OpenSSL callbacks to find. The resulting peer owns
 * the descriptor, context, SSL object and key until it is destroyed. The free functions make
 * loopback sockets and build frames byte by byte.
 */
#include "session/raw_tls_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace kestrune::testing {
namespace {

struct Key {
    Bytes psk;
    std::string identity;
};

int keyIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

unsigned int clientCallback(SSL* ssl, const char*, char* identity, unsigned int maxIdentity,
                            unsigned char* psk, unsigned int maxPsk) {
    auto* key = static_cast<Key*>(SSL_get_ex_data(ssl, keyIndex()));
    // The identity needs room for its terminating zero: 8 characters take 9 bytes. Returning 0
    // makes the handshake fail.
    if (key->identity.size() + 1 > maxIdentity || key->psk.size() > maxPsk) return 0;
    std::memcpy(identity, key->identity.c_str(), key->identity.size() + 1);
    std::memcpy(psk, key->psk.data(), key->psk.size());
    return static_cast<unsigned int>(key->psk.size());
}

// The identity sent by the client is not looked at; the key alone decides whether the handshake
// succeeds.
unsigned int serverCallback(SSL* ssl, const char*, unsigned char* psk, unsigned int maxPsk) {
    auto* key = static_cast<Key*>(SSL_get_ex_data(ssl, keyIndex()));
    if (key->psk.size() > maxPsk) return 0;
    std::memcpy(psk, key->psk.data(), key->psk.size());
    return static_cast<unsigned int>(key->psk.size());
}

}  // namespace

std::unique_ptr<RawTLSPeer> RawTLSPeer::handshake(int fd, bool server, ByteView psk,
                                                  const std::string& identity, std::string* failure) {
    // The limit applies to each blocking socket call, so a silent other end gives a failure
    // instead of a hang.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    // Equal bounds pin the version to 1.2, which the cipher list below is for; TLS 1.3 suites are
    // configured separately.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, "ECDHE-PSK-CHACHA20-POLY1305");
    if (server) {
        SSL_CTX_set_psk_server_callback(ctx, serverCallback);
    } else {
        SSL_CTX_set_psk_client_callback(ctx, clientCallback);
    }
    // SSL_new copies the callbacks from the context, so they are set before it. They read the key,
    // so it is attached before the handshake starts.
    SSL* ssl = SSL_new(ctx);
    auto* key = new Key{Bytes(psk.begin(), psk.end()), identity};
    SSL_set_ex_data(ssl, keyIndex(), key);
    SSL_set_fd(ssl, fd);
    const int result = server ? SSL_accept(ssl) : SSL_connect(ssl);
    // Built before the result is checked, so that on failure the destructor frees everything, the
    // descriptor included.
    std::unique_ptr<RawTLSPeer> peer(new RawTLSPeer(fd, ctx, ssl));
    if (result != 1) {
        if (failure) {
            const unsigned long e = ERR_get_error();
            *failure = e ? ERR_reason_error_string(e) : "handshake failed";
        }
        // The error queue belongs to the thread; a leftover entry could be taken for the error of
        // a later call.
        ERR_clear_error();
        return nullptr;
    }
    return peer;
}

std::unique_ptr<RawTLSPeer> RawTLSPeer::connect(std::uint16_t port, ByteView psk, const std::string& identity,
                                                std::string* failure) {
    const int fd = connectLoopback(port);
    if (fd < 0) {
        if (failure) *failure = std::strerror(errno);
        return nullptr;
    }
    return handshake(fd, false, psk, identity, failure);
}

std::unique_ptr<RawTLSPeer> RawTLSPeer::accept(int listenFd, ByteView psk, std::string* failure) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        if (failure) *failure = std::strerror(errno);
        return nullptr;
    }
    return handshake(fd, true, psk, "quorvale", failure);
}

RawTLSPeer::~RawTLSPeer() {
    // The key is reached through the SSL object, so it goes first. SSL_free leaves the descriptor
    // open, hence the close below.
    if (ssl_) delete static_cast<Key*>(SSL_get_ex_data(ssl_, keyIndex()));
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
}

bool RawTLSPeer::write(ByteView bytes) {
    std::size_t written = 0;
    return bytes.empty() ||
           (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1 && written == bytes.size());
}

std::optional<Bytes> RawTLSPeer::read(std::size_t n) {
    Bytes out(n);
    std::size_t got = 0;
    // One call may return less than asked: with n = 10 and chunks of 4 and 6, got goes 0, 4, 10. A
    // failure part way discards what was read.
    while (got < n) {
        std::size_t chunk = 0;
        if (SSL_read_ex(ssl_, out.data() + got, n - got, &chunk) != 1) {
            ERR_clear_error();
            return std::nullopt;
        }
        got += chunk;
    }
    return out;
}

void RawTLSPeer::closeCleanly() {
    // Comes before the socket's shutdown, after which close_notify could no longer be sent. The
    // other end's reply is not awaited.
    SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
}

void RawTLSPeer::closeAbruptly() {
    ::shutdown(fd_, SHUT_WR);
}

void RawTLSPeer::reset() {
    // A zero linger time makes close drop unsent data and send RST.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    // Keeps the destructor from closing a number the system may have given out again. The SSL
    // object still holds the old one, so only destruction may follow.
    fd_ = -1;
}

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

int loopbackSocket(bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a free port.
    const sockaddr_in address = loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 4) != 0)) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved because close may change errno, which RawTLSPeer::connect turns into its failure
        // text.
        const int error = errno;
        if (fd >= 0) ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Writes the highest byte first: kind 1 and length 300 give 00 00 00 01 00 00 01 2C.
Bytes literalHeader(std::uint32_t kind, std::uint32_t length) {
    Bytes out;
    for (std::uint32_t v : {kind, length}) {
        out.push_back(static_cast<std::uint8_t>(v >> 24));
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

// The length counts the payload alone: a payload of 2 bytes gives a frame of 10.
Bytes literalFrame(std::uint32_t kind, ByteView payload) {
    Bytes out = literalHeader(kind, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace kestrune::testing
