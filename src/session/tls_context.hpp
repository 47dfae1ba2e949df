#pragma once
// One OpenSSL context per listener (or client connection): TLS 1.2 only, the one PSK suite, no
// certificate, and no resumption: with tickets or the session cache, a client holding a session from
// an earlier key resumes without proving the current key.
#include <memory>
#include <string>

#include "base/bytes.hpp"
#include "base/secure_bytes.hpp"
#include "protocol/transport_parameters.hpp"
#include "session/network_error.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace kestrune {

enum class TLSRole { server, client };

class TLSContext {
  public:
    // None when the options ask for something this build cannot do (another suite, no key).
    static std::shared_ptr<TLSContext> make(const TLSOptions& options, TLSRole role);
    ~TLSContext();
    TLSContext(const TLSContext&) = delete;
    TLSContext& operator=(const TLSContext&) = delete;

    TLSRole role() const { return role_; }
    // A new SSL object for one connection (nullptr if OpenSSL fails).
    ssl_st* newSSL() const;
    // Server side: whether the peer's whole ClientHello has been read and parsed on this SSL.
    static bool sawClientHello(ssl_st* ssl);

  private:
    TLSContext(TLSRole role, ByteView key, std::string identity);
    static unsigned int serverKey(ssl_st* ssl, const char* identity, unsigned char* psk,
                                  unsigned int maxLength);
    static unsigned int clientKey(ssl_st* ssl, const char* hint, char* identity, unsigned int maxIdentity,
                                  unsigned char* psk, unsigned int maxLength);
    static const TLSContext* of(ssl_st* ssl);
    static int helloArrived(ssl_st* ssl, int* alert, void* arg);

    TLSRole role_;
    SecureBytes key_;
    std::string identity_;
    ssl_ctx_st* ctx_ = nullptr;
};

// Turns the failure of an SSL call (its return value) into an error. Empties OpenSSL's error queue.
// inHandshake: a peer that closes before the handshake is done is reported as ECONNRESET.
NetworkError tlsFailure(ssl_st* ssl, int result, bool inHandshake);

}  // namespace kestrune
