#pragma once
// The phone's half of the pairing exchange, on OpenSSL directly and apart from the host's pairing
// code, so that each checks the other: its X25519 key, the check of the reveal against the
// commitment, the check code, and opening the sealed host secret.
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"

namespace kestrune::testphone {

class PhonePairingKey {
  public:
    // A fresh X25519 key; none when OpenSSL cannot make one.
    static std::optional<PhonePairingKey> generate();
    Bytes publicKey() const;
    // The 32-byte key both sides derive: HKDF-SHA256 (empty salt, the pairing label) over X25519.
    std::optional<Bytes> sharedKey(ByteView hostPublicKey) const;

  private:
    struct Key;
    explicit PhonePairingKey(std::shared_ptr<Key> key) : key_(std::move(key)) {}
    std::shared_ptr<Key> key_;
};

// SHA-256(commit label || host key || host nonce) equals the commitment, compared in constant time.
bool revealMatchesCommitment(ByteView commitment, ByteView hostPublicKey, ByteView hostNonce);
// The six digits both screens show; phone values before host values.
std::string phoneCheckCode(ByteView phonePublicKey, ByteView hostPublicKey, ByteView phoneNonce,
                           ByteView hostNonce);
// The secret inside nonce (12) || ciphertext || tag (16); none when the tag does not verify.
std::optional<Bytes> openSealedSecret(ByteView key, ByteView box);

}  // namespace kestrune::testphone
