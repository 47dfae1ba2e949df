#pragma once
// The pairing exchange's cryptography: the host's commitment, the six-digit check code both screens
// show, the key both sides derive from X25519, and the host secret sealed under it. The phone app
// mirrors every step byte for byte. Built on OpenSSL 3 EVP.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/expected.hpp"

struct evp_pkey_st;

namespace kestrune {

// Ends the program: the system random number generator failed. Never returns.
[[noreturn]] void randomGeneratorFailed();
// Fills out from the system's secure generator; a failure ends the program.
void secureRandomFill(std::span<std::uint8_t> out);
Bytes secureRandomBytes(std::size_t count);

class X25519PrivateKey {
  public:
    // A fresh key from the secure generator.
    static X25519PrivateKey generate();
    // From 32 raw bytes (fixed keys in tests and tools); none for another length.
    static std::optional<X25519PrivateKey> fromRaw(ByteView raw);
    // The 32-byte raw public key.
    Bytes publicKey() const;
    evp_pkey_st* get() const { return key_.get(); }

  private:
    explicit X25519PrivateKey(evp_pkey_st* key);
    std::shared_ptr<evp_pkey_st> key_;
};

enum class PairingCryptoError {
    invalidPublicKey,    // not 32 bytes, or OpenSSL refused it
    keyAgreementFailed,  // e.g. a low-order point: the shared secret would be all zeros
    cipherFailed,
};

struct SealedSecret {
    Bytes hostPublicKey;  // 32 bytes
    Bytes box;            // nonce (12) || ciphertext || tag (16)
};

// Primitives, each pinned by its RFC's test vectors.
Bytes sha256(ByteView data);
Expected<Bytes, PairingCryptoError> x25519SharedSecret(const X25519PrivateKey& privateKey,
                                                       ByteView peerPublicKey);
// RFC 5869 with SHA-256; an empty salt means a salt of 32 zero bytes.
std::optional<Bytes> hkdfSHA256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length);
// ChaCha20-Poly1305 (RFC 8439, 12-byte nonce): ciphertext || 16-byte tag.
std::optional<Bytes> chaCha20Poly1305Seal(ByteView key, ByteView nonce, ByteView plaintext,
                                          ByteView aad = {});
// None when the tag does not verify.
std::optional<Bytes> chaCha20Poly1305Open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad = {});

class PairingCrypto final {
  public:
    static constexpr std::size_t kNonceSize = 32;
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kBoxNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;

    PairingCrypto() = delete;

    static Bytes randomNonce();
    // SHA-256(commit label || host public key || host nonce).
    static Bytes commitment(ByteView hostPublicKey, ByteView hostNonce);
    // Phone values before host values.
    static std::string checkCode(ByteView phonePublicKey, ByteView hostPublicKey, ByteView phoneNonce,
                                 ByteView hostNonce);
    // The first four digest bytes, big-endian, modulo 1,000,000, as six zero-padded digits.
    static std::string checkCodeFromDigest(ByteView digest);
    // HKDF-SHA256 over the X25519 shared secret, empty salt, the pairing info label; 32 bytes.
    static Expected<Bytes, PairingCryptoError> deriveKey(const X25519PrivateKey& hostPrivateKey,
                                                         ByteView phonePublicKey);
    // Seals the secret under the derived key with a fresh nonce; returns the host public key with the box.
    static Expected<SealedSecret, PairingCryptoError> seal(ByteView secret, ByteView phonePublicKey,
                                                           const X25519PrivateKey& hostPrivateKey);
};

}  // namespace kestrune
