#pragma once
// The host's side of the pairing exchange. The coder checks no lengths; the exchange does.
#include <string>

#include "base/bytes.hpp"
#include "protocol/record_coding.hpp"

namespace kestrune {

struct PairingReveal {
    Bytes hostPublicKey;  // raw X25519, 32 bytes
    Bytes nonce;          // 32 bytes
};

struct PairingGrant {
    std::string hostID;
    std::string hostName;
    Bytes hostPublicKey;  // raw X25519, 32 bytes
    Bytes sealedSecret;   // ChaCha20-Poly1305: 12-byte nonce, 32-byte ciphertext, 16-byte tag
};

template <>
struct RecordFields<PairingReveal> {
    static constexpr auto fields = std::tuple{field("hostPublicKey", &PairingReveal::hostPublicKey),
                                              field("nonce", &PairingReveal::nonce)};
};

template <>
struct RecordFields<PairingGrant> {
    static constexpr auto fields =
        std::tuple{field("hostID", &PairingGrant::hostID), field("hostName", &PairingGrant::hostName),
                   field("hostPublicKey", &PairingGrant::hostPublicKey),
                   field("sealedSecret", &PairingGrant::sealedSecret)};
};

}  // namespace kestrune
