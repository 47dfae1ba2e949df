/*
 * Runs the phone's pairing cryptography on OpenSSL, holding no state but the X25519 key pair
 * inside a PhonePairingKey. sharedKey turns that pair and the host's public key into 32 bytes, the
 * key length openSealedSecret insists on. The commitment check and the check code both rest on one
 * SHA-256 helper, and differ in the label and the values fed to it. Failures come back as an empty
 * optional, empty bytes or false, not as exceptions of this code's own.
 */
#include "phone_pairing.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdio>

#include "protocol/constants.hpp"

namespace kestrune::testphone {

// Owns the OpenSSL key and is held through a shared_ptr, so copies of PhonePairingKey share one
// pair, freed once with the last copy. EVP_PKEY_free accepts null, which covers a failed generate.
struct PhonePairingKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

// Hashes the parts as one run of bytes with no separators or lengths, so both sides must feed the
// same values in the same order.
Bytes sha256Of(std::initializer_list<ByteView> parts) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (auto part : parts) EVP_DigestUpdate(ctx, part.data(), part.size());
    Bytes digest(32);
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest.data(), &length);
    EVP_MD_CTX_free(ctx);
    return digest;
}

ByteView textBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<PhonePairingKey> PhonePairingKey::generate() {
    auto key = std::make_shared<Key>();
    key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (!key->pkey) return std::nullopt;
    return PhonePairingKey(std::move(key));
}

Bytes PhonePairingKey::publicKey() const {
    Bytes raw(32);
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_->pkey, raw.data(), &length) != 1) return {};
    raw.resize(length);
    return raw;
}

std::optional<Bytes> PhonePairingKey::sharedKey(ByteView hostPublicKey) const {
    EVP_PKEY* peer =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, hostPublicKey.data(), hostPublicKey.size());
    // OpenSSL gives null here when the host's key is not 32 bytes long.
    if (!peer) return std::nullopt;
    Bytes shared(32);
    std::size_t sharedLength = shared.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey, nullptr);
    const bool derived = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                         EVP_PKEY_derive(ctx, shared.data(), &sharedLength) == 1;
    // Both frees come before the failure return, so either outcome releases them; both accept
    // null.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    if (!derived) return std::nullopt;

    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* kctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context keeps its own reference to the KDF, so this one can go at once.
    EVP_KDF_free(kdf);
    if (!kctx) return std::nullopt;
    char digest[] = "SHA256";
    // The parameters point at digest, shared and the label without copying them, so all three must
    // live until the derive call returns.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared.data(), sharedLength),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kPairingKeyInfo.data()),
                                          kPairingKeyInfo.size()),
        OSSL_PARAM_construct_end()};
    Bytes key(32);
    const bool ok = EVP_KDF_derive(kctx, key.data(), key.size(), params) == 1;
    EVP_KDF_CTX_free(kctx);
    // Wiped before the result is looked at, so the raw X25519 output is cleared whether or not the
    // derivation worked.
    OPENSSL_cleanse(shared.data(), shared.size());
    if (!ok) return std::nullopt;
    return key;
}

bool revealMatchesCommitment(ByteView commitment, ByteView hostPublicKey, ByteView hostNonce) {
    const Bytes digest = sha256Of({textBytes(kCommitLabel), hostPublicKey, hostNonce});
    // The sizes are compared first because CRYPTO_memcmp reads 32 bytes from both sides.
    return commitment.size() == digest.size() &&
           CRYPTO_memcmp(digest.data(), commitment.data(), digest.size()) == 0;
}

std::string phoneCheckCode(ByteView phonePublicKey, ByteView hostPublicKey, ByteView phoneNonce,
                           ByteView hostNonce) {
    const Bytes d = sha256Of({textBytes(kCheckLabel), phonePublicKey, hostPublicKey, phoneNonce, hostNonce});
    // Takes the first four digest bytes, highest first. Bytes 00 0F 42 41 make 1000001, whose
    // remainder is 1, shown as 000001.
    const std::uint32_t value = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) |
                                (std::uint32_t{d[2]} << 8) | std::uint32_t{d[3]};
    char text[8];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value % 1000000u));
    return text;
}

std::optional<Bytes> openSealedSecret(ByteView key, ByteView box) {
    constexpr std::size_t kNonce = 12, kTag = 16;
    // A 60-byte box splits into a 12-byte nonce, 32 bytes of ciphertext and a 16-byte tag; below
    // 28 bytes the subtraction further down would wrap.
    if (key.size() != 32 || box.size() < kNonce + kTag) return std::nullopt;
    const auto nonce = box.first(kNonce);
    const auto cipher = box.subspan(kNonce, box.size() - kNonce - kTag);
    const auto tag = box.last(kTag);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes plain(cipher.size());
    int length = 0, finalLength = 0;
    // The tag has to be set before the final call, which is where it is verified.
    const bool ok =
        EVP_DecryptInit_ex2(ctx, EVP_chacha20_poly1305(), key.data(), nonce.data(), nullptr) == 1 &&
        EVP_DecryptUpdate(ctx, plain.data(), &length, cipher.data(), static_cast<int>(cipher.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTag),
                            const_cast<std::uint8_t*>(tag.data())) == 1 &&
        EVP_DecryptFinal_ex(ctx, plain.data() + length, &finalLength) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        // Decryption has already written unverified plaintext by now, so it is wiped instead of
        // returned.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace kestrune::testphone
