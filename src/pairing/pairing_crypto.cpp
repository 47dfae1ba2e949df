/*
 * Provides the cryptography for handing the host secret to a phone. The commitment and the check
 * code are SHA-256 hashes over labelled keys and nonces. Sealing runs in a chain: X25519 agreement
 * gives a shared secret, HKDF turns it into a key, and ChaCha20-Poly1305 encrypts under that key
 * with a fresh nonce. Failures come back as an empty value or an error code, except that a failing
 * random generator ends the program. Shared secrets and derived keys are cleansed once used.
 */
#include "pairing/pairing_crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/logger.hpp"
#include "protocol/constants.hpp"

namespace kestrune {
namespace {

constexpr std::size_t kX25519KeySize = 32;

// This deleter and the two below let every early return release its OpenSSL object.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The EVP update calls take lengths as int, so a larger size would be mangled by the casts further
// down.
bool fitsInt(std::size_t n) {
    return n <= static_cast<std::size_t>(INT_MAX);
}

// Joins the parts without separators or lengths. The boundaries are therefore not part of what
// gets hashed, and the parts should keep fixed sizes.
Bytes concat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

void randomGeneratorFailed() {
    constexpr const char* message = "The system random number generator failed";
    hostLog().error(message);
    std::fprintf(stderr, "Fatal error: %s\n", message);
    // Aborts rather than returns, so no caller can go on with a buffer that was never filled with
    // random bytes.
    std::abort();
}

void secureRandomFill(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // RAND_bytes takes an int count, so a buffer above INT_MAX is filled in several rounds. An
        // empty span does nothing.
        const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
        if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) randomGeneratorFailed();
        out = out.subspan(chunk);
    }
}

Bytes secureRandomBytes(std::size_t count) {
    Bytes out(count);
    secureRandomFill(out);
    return out;
}

// --- X25519 -----------------------------------------------------------------------------------------

X25519PrivateKey::X25519PrivateKey(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {}

X25519PrivateKey X25519PrivateKey::generate() {
    // Key generation draws from the same generator; its failure is the generator's failure.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (!key) randomGeneratorFailed();
    return X25519PrivateKey(key);
}

std::optional<X25519PrivateKey> X25519PrivateKey::fromRaw(ByteView raw) {
    // Only the length can be wrong here: X25519 accepts any 32 bytes as a private key and fixes
    // the required bits when it uses them.
    if (raw.size() != kX25519KeySize) return std::nullopt;
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size());
    if (!key) return std::nullopt;
    return X25519PrivateKey(key);
}

Bytes X25519PrivateKey::publicKey() const {
    Bytes out(kX25519KeySize);
    // Passed in as the room available and set by OpenSSL to the bytes written, hence the second
    // check. An empty result means failure.
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &length) != 1 || length != kX25519KeySize)
        return {};
    return out;
}

Expected<Bytes, PairingCryptoError> x25519SharedSecret(const X25519PrivateKey& privateKey,
                                                       ByteView peerPublicKey) {
    // A key of the wrong length or one OpenSSL cannot load is reported as invalidPublicKey.
    // Trouble later on, in the agreement itself, is keyAgreementFailed.
    if (peerPublicKey.size() != kX25519KeySize) return unexpected(PairingCryptoError::invalidPublicKey);
    Pkey peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    if (!peer) return unexpected(PairingCryptoError::invalidPublicKey);
    PkeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey.get(), nullptr));
    Bytes secret(kX25519KeySize);
    std::size_t length = secret.size();
    // OpenSSL refuses a low-order peer point (all-zero output) in derive; keep that check.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != kX25519KeySize) {
        // A failed derive may have written part of the output, so the buffer is cleansed before it
        // is freed.
        OPENSSL_cleanse(secret.data(), secret.size());
        return unexpected(PairingCryptoError::keyAgreementFailed);
    }
    return secret;
}

// --- Hashes, HKDF, AEAD -------------------------------------------------------------------------------

Bytes sha256(ByteView data) {
    Bytes out(32);
    unsigned int length = 0;
    // An empty result means failure, since a real digest has 32 bytes.
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    return out;
}

std::optional<Bytes> hkdfSHA256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) return std::nullopt;
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context keeps its own reference to the algorithm, so this one can be dropped at once,
    // before the null check.
    EVP_KDF_free(kdf);
    if (!ctx) return std::nullopt;
    char digest[] = "SHA256";
    // Five slots are just enough: digest, key, salt, info and the end marker. The entries hold
    // pointers, not copies, so the digest name and the caller's buffers must stay alive until the
    // derive call.
    OSSL_PARAM params[5];
    OSSL_PARAM* p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(inputKey.data()),
                                             inputKey.size());
    // Left out, the salt is HashLen zero bytes, as RFC 5869 says for an absent salt.
    if (!salt.empty()) {
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                                 salt.size());
    }
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()),
                                             info.size());
    *p = OSSL_PARAM_construct_end();
    // HKDF with SHA-256 can give at most 255 blocks of 32 bytes, 8160 in all. For a longer request
    // the derive call fails and the result is nullopt.
    Bytes out(length);
    const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return out;
}

// Returns the ciphertext with the tag appended, so the result is kTagSize bytes longer than the
// plaintext. chaCha20Poly1305Open expects this same layout.
std::optional<Bytes> chaCha20Poly1305Seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
    if (key.size() != 32 || nonce.size() != PairingCrypto::kBoxNonceSize || !fitsInt(plaintext.size()) ||
        !fitsInt(aad.size())) {
        return std::nullopt;
    }
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_EncryptInit_ex2(ctx.get(), EVP_chacha20_poly1305(), key.data(), nonce.data(), nullptr) != 1) {
        return std::nullopt;
    }
    int length = 0;
    // A null output pointer marks the input as associated data: authenticated but not encrypted.
    // It has to go in before the plaintext. The length set here is overwritten by the next update.
    if (!aad.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) {
        return std::nullopt;
    }
    Bytes out(plaintext.size() + PairingCrypto::kTagSize);
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &length, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1) {
        return std::nullopt;
    }
    // ChaCha20 is a stream cipher, so the final call adds no bytes; the size check confirms it.
    // The tag can be fetched only after that call.
    int finalLength = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &finalLength) != 1 ||
        static_cast<std::size_t>(length + finalLength) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, PairingCrypto::kTagSize,
                            out.data() + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<Bytes> chaCha20Poly1305Open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
    // The minimum size keeps the subtraction below from wrapping around. Input of exactly kTagSize
    // bytes is valid and stands for an empty plaintext.
    if (key.size() != 32 || nonce.size() != PairingCrypto::kBoxNonceSize ||
        sealed.size() < PairingCrypto::kTagSize || !fitsInt(sealed.size()) || !fitsInt(aad.size())) {
        return std::nullopt;
    }
    const std::size_t textSize = sealed.size() - PairingCrypto::kTagSize;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_DecryptInit_ex2(ctx.get(), EVP_chacha20_poly1305(), key.data(), nonce.data(), nullptr) != 1) {
        return std::nullopt;
    }
    int length = 0;
    if (!aad.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) {
        return std::nullopt;
    }
    Bytes out(textSize);
    // The tag is handed over before the final call, which compares it. The const_cast only
    // satisfies the void* parameter; setting a tag reads the bytes and does not change them.
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &length, sealed.data(), static_cast<int>(textSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, PairingCrypto::kTagSize,
                            const_cast<std::uint8_t*>(sealed.data() + textSize)) != 1) {
        return std::nullopt;
    }
    int finalLength = 0;
    // Until this call succeeds the decrypted bytes are unverified. A wrong key, nonce, tag or
    // associated data ends here, and the text is cleansed instead of returned.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &finalLength) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

// --- The pairing steps --------------------------------------------------------------------------------

Bytes PairingCrypto::randomNonce() {
    return secureRandomBytes(kNonceSize);
}

// Whoever checks the commitment must hash the same bytes in the same order: label, host key, host
// nonce.
Bytes PairingCrypto::commitment(ByteView hostPublicKey, ByteView hostNonce) {
    return sha256(concat({bytesOf(kCommitLabel), hostPublicKey, hostNonce}));
}

// Both keys and both nonces go in, phone before host each time. The two sides must use this order,
// or their codes will differ even when the values agree.
std::string PairingCrypto::checkCode(ByteView phonePublicKey, ByteView hostPublicKey, ByteView phoneNonce,
                                     ByteView hostNonce) {
    return checkCodeFromDigest(
        sha256(concat({bytesOf(kCheckLabel), phonePublicKey, hostPublicKey, phoneNonce, hostNonce})));
}

std::string PairingCrypto::checkCodeFromDigest(ByteView digest) {
    // A digest starting 00 0F 42 41 reads as 1000001, which leaves 1 after the modulo and shows as
    // "000001". The padding keeps the code at six digits.
    const std::uint32_t value = digest.size() >= 4 ? readU32BE(digest.data()) : 0;
    char text[8];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value % 1'000'000u));
    return text;
}

Expected<Bytes, PairingCryptoError> PairingCrypto::deriveKey(const X25519PrivateKey& hostPrivateKey,
                                                             ByteView phonePublicKey) {
    auto shared = x25519SharedSecret(hostPrivateKey, phonePublicKey);
    if (!shared) return unexpected(shared.error());
    // Built once and reused, as the label is the same in every call.
    static const Bytes info = bytesOf(kPairingKeyInfo);
    // The raw X25519 output is not used as a key directly. HKDF runs without a salt here, so the
    // same key pair always gives the same key.
    auto key = hkdfSHA256(*shared, {}, info, kKeySize);
    // Comes before the result is tested, so the shared secret is cleansed whether or not the
    // derivation worked.
    OPENSSL_cleanse(shared->data(), shared->size());
    if (!key) return unexpected(PairingCryptoError::keyAgreementFailed);
    return std::move(*key);
}

Expected<SealedSecret, PairingCryptoError> PairingCrypto::seal(ByteView secret, ByteView phonePublicKey,
                                                               const X25519PrivateKey& hostPrivateKey) {
    auto key = deriveKey(hostPrivateKey, phonePublicKey);
    if (!key) return unexpected(key.error());
    // The key is the same for each call with the same two keys, so the nonce must be new every
    // time: repeating one would reveal how the plaintexts differ and break the authentication.
    Bytes nonce = secureRandomBytes(kBoxNonceSize);
    auto sealed = chaCha20Poly1305Seal(*key, nonce, secret);
    // Cleansed ahead of the check, so a cipher failure does not leave the key behind.
    OPENSSL_cleanse(key->data(), key->size());
    if (!sealed) return unexpected(PairingCryptoError::cipherFailed);
    // The host's public key travels with the box because the phone needs it to derive the same
    // key. The nonce is needed for opening too and is not secret.
    SealedSecret result{hostPrivateKey.publicKey(), std::move(nonce)};
    result.box.insert(result.box.end(), sealed->begin(), sealed->end());
    return result;
}

}  // namespace kestrune
