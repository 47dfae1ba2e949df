#include "session/tls_context.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>

#include "session/tcp_socket.hpp"

namespace kestrune {
namespace {

int contextIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Marks an SSL whose ClientHello came in whole.
int helloIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Reasons that mean the peer's key or identity did not match ours.
bool isKeyMismatch(int reason) {
    switch (reason) {
        case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
        case SSL_R_DECRYPTION_FAILED:
        case SSL_R_DIGEST_CHECK_FAILED:
        case SSL_R_PSK_IDENTITY_NOT_FOUND:
        case SSL_R_SSLV3_ALERT_BAD_RECORD_MAC:
        case SSL_R_TLSV1_ALERT_DECRYPTION_FAILED:
        case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
        case SSL_R_TLSV1_ALERT_UNKNOWN_PSK_IDENTITY:
            return true;
        default:
            return false;
    }
}

}  // namespace

TLSContext::TLSContext(TLSRole role, ByteView key, std::string identity)
    : role_(role), key_(key.begin(), key.end()), identity_(std::move(identity)) {}

TLSContext::~TLSContext() {
    SSL_CTX_free(ctx_);
}

std::shared_ptr<TLSContext> TLSContext::make(const TLSOptions& options, TLSRole role) {
    if (options.cipherSuite != kTLSCipherSuite || options.preSharedKey.empty() ||
        options.preSharedKey.size() > PSK_MAX_PSK_LEN || options.identity.empty() ||
        options.identity.size() > PSK_MAX_IDENTITY_LEN) {
        return nullptr;
    }
    // OpenSSL writes with write(2): a phone that reset its end after closing it would otherwise kill
    // the process with SIGPIPE on our next write. Every user of the transport gets this, not only a
    // main that remembers to set it.
    static const bool brokenPipeIgnored = (ignoreBrokenPipeSignal(), true);
    (void)brokenPipeIgnored;
    std::shared_ptr<TLSContext> context(new TLSContext(role, options.preSharedKey, options.identity));
    SSL_CTX* ctx = SSL_CTX_new(role == TLSRole::server ? TLS_server_method() : TLS_client_method());
    if (!ctx) return nullptr;
    context->ctx_ = ctx;
    const std::string cipher(kTLSCipherName);
    if (SSL_CTX_set_min_proto_version(ctx, options.minimumVersion) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, options.maximumVersion) != 1 ||
        SSL_CTX_set_cipher_list(ctx, cipher.c_str()) != 1 ||
        SSL_CTX_set_ex_data(ctx, contextIndex(), context.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    // A FIN without close_notify is how a killed phone app ends: read it as the end of the stream.
    // OpenSSL keeps the last decrypted record in its buffer unless told to wipe it once handed over.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF |
                                 SSL_OP_CLEANSE_PLAINTEXT);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (role == TLSRole::server) {
        SSL_CTX_set_psk_server_callback(ctx, &TLSContext::serverKey);
        SSL_CTX_set_client_hello_cb(ctx, &TLSContext::helloArrived, nullptr);
    } else {
        SSL_CTX_set_psk_client_callback(ctx, &TLSContext::clientKey);
    }
    return context;
}

ssl_st* TLSContext::newSSL() const {
    return SSL_new(ctx_);
}

int TLSContext::helloArrived(ssl_st* ssl, int*, void*) {
    static char marker;
    SSL_set_ex_data(ssl, helloIndex(), &marker);
    return SSL_CLIENT_HELLO_SUCCESS;
}

bool TLSContext::sawClientHello(ssl_st* ssl) {
    return ssl && SSL_get_ex_data(ssl, helloIndex()) != nullptr;
}

const TLSContext* TLSContext::of(ssl_st* ssl) {
    return static_cast<const TLSContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
}

unsigned int TLSContext::serverKey(ssl_st* ssl, const char* identity, unsigned char* psk,
                                   unsigned int maxLength) {
    const TLSContext* self = of(ssl);
    // Refusing here makes OpenSSL answer "unknown PSK identity"; the identity itself is public.
    if (!self || !identity || self->identity_ != identity || self->key_.size() > maxLength) return 0;
    std::memcpy(psk, self->key_.data(), self->key_.size());
    return static_cast<unsigned int>(self->key_.size());
}

unsigned int TLSContext::clientKey(ssl_st* ssl, const char*, char* identity, unsigned int maxIdentity,
                                   unsigned char* psk, unsigned int maxLength) {
    const TLSContext* self = of(ssl);
    if (!self || self->identity_.size() + 1 > maxIdentity || self->key_.size() > maxLength) return 0;
    std::memcpy(identity, self->identity_.c_str(), self->identity_.size() + 1);
    std::memcpy(psk, self->key_.data(), self->key_.size());
    return static_cast<unsigned int>(self->key_.size());
}

NetworkError tlsFailure(ssl_st* ssl, int result, bool inHandshake) {
    const int savedErrno = errno;
    const int kind = SSL_get_error(ssl, result);
    const unsigned long packed = ERR_peek_last_error();
    ERR_clear_error();
    // After the handshake this is a write that failed once the peer's close_notify had come in: the
    // socket's own error says what happened, never "no error".
    if (kind == SSL_ERROR_ZERO_RETURN) {
        return NetworkError::posix(inHandshake ? ECONNRESET : (savedErrno ? savedErrno : EPIPE));
    }
    if (kind == SSL_ERROR_SYSCALL) return NetworkError::posix(savedErrno ? savedErrno : ECONNRESET);
    if (packed == 0) return NetworkError::protocol(0, "tls failure");
    if (ERR_GET_LIB(packed) == ERR_LIB_SYS) return NetworkError::posix(ERR_GET_REASON(packed));
    const int reason = ERR_GET_REASON(packed);
    const char* text = ERR_reason_error_string(packed);
    std::string description = text ? text : "tls failure";
    if (reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) return NetworkError::posix(ECONNRESET);
    if (isKeyMismatch(reason)) return NetworkError::tls(reason, std::move(description));
    return NetworkError::protocol(reason, std::move(description));
}

}  // namespace kestrune
