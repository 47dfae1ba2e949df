// OpenSSL's old RAND_METHOD hook is the one way to make the system generator fail on purpose.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "pairing/pairing_crypto.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <set>
#include <string>

#include "support/hex.hpp"

namespace kestrune {
namespace {

using testing::hex;

// RFC 7748 section 6.1.
const std::string_view kAlicePrivate = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const std::string_view kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const std::string_view kBobPrivate = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const std::string_view kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
const std::string_view kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

// Each private key must give its known public key, and each side's private key with the other's
// public key must give the same shared secret. Host and phone rely on that symmetry to reach one
// key without sending it.
TEST(CryptoPrimitives, X25519MatchesRfc7748) {
    auto alice = X25519PrivateKey::fromRaw(hex(kAlicePrivate));
    auto bob = X25519PrivateKey::fromRaw(hex(kBobPrivate));
    ASSERT_TRUE(alice && bob);
    EXPECT_EQ(toHex(alice->publicKey()), kAlicePublic);
    EXPECT_EQ(toHex(bob->publicKey()), kBobPublic);
    auto ab = x25519SharedSecret(*alice, hex(kBobPublic));
    auto ba = x25519SharedSecret(*bob, hex(kAlicePublic));
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(toHex(*ab), kShared);
    EXPECT_EQ(toHex(*ba), kShared);
}

TEST(CryptoPrimitives, HkdfMatchesRfc5869) {
    struct Case {
        const char* name;
        // Hex text; hex() turns an empty string into empty input.
        std::string_view ikm, salt, info, okm;
    };
    const Case cases[] = {
        {"case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
         "f0f1f2f3f4f5f6f7f8f9",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // Empty salt and info: the pairing key is derived with an empty salt.
        {"case 3", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        // 42 bytes is more than one SHA-256 block of 32, so the output needs a second expand step
        // cut to 10 bytes. Asking for 32 would leave that chaining untested.
        auto okm = hkdfSHA256(hex(c.ikm), hex(c.salt), hex(c.info), 42);
        ASSERT_TRUE(okm) << c.name;
        EXPECT_EQ(toHex(*okm), c.okm) << c.name;
    }
}

TEST(CryptoPrimitives, ChaCha20Poly1305MatchesRfc8439) {
    const Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const Bytes nonce = hex("070000004041424344454647");
    const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
    const Bytes plaintext = bytesOf(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
        "sunscreen "
        "would be it.");
    const std::string expected =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71"
        "de0a9e"
        "060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a"
        "9de576d"
        "26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691";
    // The result is the ciphertext with the 16-byte tag appended, 114 + 16 = 130 bytes here. The
    // nonce is not part of it; a caller that sends the result must send the nonce too.
    auto sealed = chaCha20Poly1305Seal(key, nonce, plaintext, aad);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(toHex(*sealed), expected);
    auto opened = chaCha20Poly1305Open(key, nonce, *sealed, aad);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plaintext);
    Bytes flipped = *sealed;
    // The last byte belongs to the tag, so this alters the tag while the ciphertext stays intact.
    flipped.back() ^= 0x01;
    EXPECT_FALSE(chaCha20Poly1305Open(key, nonce, flipped, aad));
    // The additional data is not in the sealed bytes but is covered by the tag, so opening without
    // it must fail.
    EXPECT_FALSE(chaCha20Poly1305Open(key, nonce, *sealed, {}));
}

// The code is the first four digest bytes read as a big-endian number, modulo 1,000,000, padded to
// six digits. 00003039 is 12345 and gives 012345; read in the other byte order it would be
// 959447040 and give 447040.
TEST(PairingCrypto, CheckCodeFromDigestPrefix) {
    const struct {
        std::string_view digestPrefix;
        const char* code;
    } cases[] = {
        {"ffffffff", "967295"},  // 4294967295 % 1000000
        {"00003039", "012345"},  // zero-padded
        {"00000000", "000000"},
        {"000f4240", "000000"},  // exactly 1,000,000
    };
    for (const auto& c : cases) {
        Bytes digest = hex(c.digestPrefix);
        // Filled up to a full 32-byte digest with nonzero bytes, so a code that took in more than
        // the first four would come out different.
        digest.resize(32, 0xAA);
        EXPECT_EQ(PairingCrypto::checkCodeFromDigest(digest), c.code) << c.digestPrefix;
    }
}

// Golden values computed independently (Python hashlib/hmac) with the protocol labels, the RFC 7748
// keys as host (Alice) and phone (Bob), host nonce 32 x 0x11, phone nonce 32 x 0x22.
class PairingVectors : public ::testing::Test {
  protected:
    // The two keys differ and so do the two nonces, so exchanging either pair changes what is
    // hashed.
    Bytes hostPublic = hex(kAlicePublic);
    Bytes phonePublic = hex(kBobPublic);
    Bytes hostNonce = Bytes(32, 0x11);
    Bytes phoneNonce = Bytes(32, 0x22);
};

TEST_F(PairingVectors, CommitmentAndCheckCodePinLabelsAndOrder) {
    EXPECT_EQ(toHex(PairingCrypto::commitment(hostPublic, hostNonce)),
              "0bc60abb33508858ec19dc325896c5a7fe7f077a93bd34c2036a2ce3dd4cae1e");
    // Argument order is phone key, host key, phone nonce, host nonce. Both devices must use it,
    // whichever side they are, or they show different codes.
    EXPECT_EQ(PairingCrypto::checkCode(phonePublic, hostPublic, phoneNonce, hostNonce), "877342");
    // Host values where the phone's belong: another code, so a side that swaps them cannot agree.
    EXPECT_EQ(PairingCrypto::checkCode(hostPublic, phonePublic, hostNonce, phoneNonce), "704132");
}

TEST_F(PairingVectors, DerivedKeyMatchesBothSides) {
    auto host = X25519PrivateKey::fromRaw(hex(kAlicePrivate));
    auto phone = X25519PrivateKey::fromRaw(hex(kBobPrivate));
    ASSERT_TRUE(host && phone);
    auto hostKey = PairingCrypto::deriveKey(*host, phonePublic);
    auto phoneKey = PairingCrypto::deriveKey(*phone, hostPublic);
    ASSERT_TRUE(hostKey && phoneKey);
    // The fixed value is needed besides the equality below: if the salt or info changed, both
    // sides would still agree with each other but no longer with phones already in use.
    EXPECT_EQ(toHex(*hostKey), "8ba797a2e2db11ccb0ee0d4eb105e077f05e58707c527172a343fa187863d043");
    EXPECT_EQ(*hostKey, *phoneKey);
}

// A wrong length is refused before any key agreement. The 32-byte cases are points of small order,
// for which X25519 yields an all-zero secret whatever the host's key is, so a key derived from
// them would be known to anyone. Both deriveKey and seal must refuse, with the same error.
TEST(PairingCrypto, RejectsPhoneKeysOfWrongLengthOrLowOrder) {
    // A random key will do: X25519 private scalars are multiples of 8, which cancels points whose
    // order divides 8.
    const auto host = X25519PrivateKey::generate();
    const struct {
        const char* name;
        Bytes key;
        PairingCryptoError error;
    } cases[] = {
        {"31 bytes", Bytes(31, 0x09), PairingCryptoError::invalidPublicKey},
        {"33 bytes", Bytes(33, 0x09), PairingCryptoError::invalidPublicKey},
        {"empty", Bytes{}, PairingCryptoError::invalidPublicKey},
        {"zero", Bytes(32, 0x00), PairingCryptoError::keyAgreementFailed},
        {"u = 1", hex("0100000000000000000000000000000000000000000000000000000000000000"),
         PairingCryptoError::keyAgreementFailed},
        {"order 8", hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
         PairingCryptoError::keyAgreementFailed},
        {"p - 1", hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
         PairingCryptoError::keyAgreementFailed},
        {"p", hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
         PairingCryptoError::keyAgreementFailed},
    };
    for (const auto& c : cases) {
        auto key = PairingCrypto::deriveKey(host, c.key);
        ASSERT_FALSE(key) << c.name;
        EXPECT_EQ(key.error(), c.error) << c.name;
        auto sealed = PairingCrypto::seal(Bytes(32, 1), c.key, host);
        ASSERT_FALSE(sealed) << c.name;
        EXPECT_EQ(sealed.error(), c.error) << c.name;
    }
}

// The phone's side, written against OpenSSL directly (raw X25519, HKDF from HMAC by hand, AEAD open),
// so a wrong salt or info, swapped roles or a misplaced nonce or tag in seal cannot hide behind a round trip.
std::optional<Bytes> phoneOpens(EVP_PKEY* phonePrivate, ByteView hostPublic, ByteView box) {
    // Null when the key length is wrong; the chain below tests for that before using it. The
    // phone's own key is only borrowed and stays with the caller.
    EVP_PKEY* peer =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, hostPublic.data(), hostPublic.size());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(phonePrivate, nullptr);
    unsigned char shared[32];
    std::size_t sharedLength = sizeof shared;
    const bool agreed = peer && ctx && EVP_PKEY_derive_init(ctx) == 1 &&
                        EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                        EVP_PKEY_derive(ctx, shared, &sharedLength) == 1;
    // Freed before the early return so that both paths release them; OpenSSL accepts null here.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    if (!agreed) return std::nullopt;
    // HKDF's extract step with an empty salt is HMAC keyed with 32 zero bytes.
    unsigned char zeros[32] = {};
    unsigned char prk[32], key[32];
    std::size_t n = 0;
    std::string info = "quorvale-pairing-v2";
    // HKDF's expand step appends a block counter to the info. A 32-byte key fits in one SHA-256
    // block, so the first counter, 1, is the only one needed.
    info.push_back('\x01');
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, zeros, 32, shared, 32, prk, 32, &n);
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, prk, 32,
              reinterpret_cast<const unsigned char*>(info.data()), info.size(), key, 32, &n);
    // A box holds a 12-byte nonce, the ciphertext and a 16-byte tag. Anything under 28 bytes would
    // make the unsigned subtraction below wrap to a huge size.
    if (box.size() < 28) return std::nullopt;
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    Bytes plain(box.size() - 28);
    int length = 0, finalLength = 0;
    // For a 60-byte box the nonce is bytes 0 to 11, the ciphertext 12 to 43 and the tag 44 to 59.
    // The tag must be set before the final call, which is the one that checks it; until then the
    // decrypted bytes are unverified.
    bool ok = EVP_DecryptInit_ex(cipher, EVP_chacha20_poly1305(), nullptr, key, box.data()) == 1 &&
              EVP_DecryptUpdate(cipher, plain.data(), &length, box.data() + 12,
                                static_cast<int>(plain.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_AEAD_SET_TAG, 16,
                                  const_cast<unsigned char*>(box.data() + 12 + plain.size())) == 1 &&
              EVP_DecryptFinal_ex(cipher, plain.data() + length, &finalLength) == 1;
    EVP_CIPHER_CTX_free(cipher);
    if (!ok) return std::nullopt;
    return plain;
}

TEST(PairingCrypto, SealedSecretOpensOnThePhoneAndNotWhenTampered) {
    EVP_PKEY* phone = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    ASSERT_NE(phone, nullptr);
    Bytes phonePublic(32);
    std::size_t length = phonePublic.size();
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(phone, phonePublic.data(), &length), 1);
    const auto host = X25519PrivateKey::generate();
    const Bytes secret = secureRandomBytes(32);

    auto first = PairingCrypto::seal(secret, phonePublic, host);
    auto second = PairingCrypto::seal(secret, phonePublic, host);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->hostPublicKey, host.publicKey());
    // 12 bytes of nonce, 32 of secret and 16 of tag.
    ASSERT_EQ(first->box.size(), 60u);
    EXPECT_EQ(second->box.size(), 60u);
    // Both boxes use the same derived key, since host and phone are the same. Repeating a nonce
    // under one key would break ChaCha20-Poly1305, so each seal needs a new one.
    EXPECT_NE(Bytes(first->box.begin(), first->box.begin() + 12),
              Bytes(second->box.begin(), second->box.begin() + 12));

    EXPECT_EQ(phoneOpens(phone, first->hostPublicKey, first->box), secret);
    EXPECT_EQ(phoneOpens(phone, second->hostPublicKey, second->box), secret);
    // One byte from each part of the box: 0 lies in 0-11, 20 in 12-43, and 59 is the last byte of
    // the tag.
    for (std::size_t byte : {0u, 20u, 59u}) {  // nonce, ciphertext, tag
        Bytes tampered = first->box;
        tampered[byte] ^= 0x01;
        EXPECT_FALSE(phoneOpens(phone, first->hostPublicKey, tampered)) << "byte " << byte;
    }
    EVP_PKEY_free(phone);
}

TEST(PairingCrypto, NoncesAndKeysAreFresh) {
    std::set<Bytes> seen;
    for (int i = 0; i < 8; ++i) {
        const Bytes nonce = PairingCrypto::randomNonce();
        EXPECT_EQ(nonce.size(), 32u);
        seen.insert(nonce);
        seen.insert(X25519PrivateKey::generate().publicKey());
    }
    // Eight rounds add one nonce and one public key each. Any repeat would leave fewer than 16
    // entries.
    EXPECT_EQ(seen.size(), 16u);
}

// OpenSSL takes 1 as success from this hook, so 0 reports that no random bytes were produced.
int failingBytes(unsigned char*, int) {
    return 0;
}

TEST(PairingCryptoDeathTest, FailingGeneratorIsFatal) {
    // Runs the death test in a freshly started process instead of a plain fork, which is the
    // dependable choice if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the replaced generator does not reach the other
    // tests. The method table is static because OpenSSL keeps the pointer. The child must die with
    // this message and not return a predictable nonce.
    EXPECT_DEATH(
        {
            static RAND_METHOD failing = *RAND_OpenSSL();
            failing.bytes = failingBytes;
            RAND_set_rand_method(&failing);
            PairingCrypto::randomNonce();
        },
        "The system random number generator failed");
}

}  // namespace
}  // namespace kestrune
