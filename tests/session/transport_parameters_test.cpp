/*
 * Pins key derivation to fixed values: the HMAC against published vectors, the layout of the
 * pairing key, and the PSK and TLS options made from a connection key. Both ends must derive the
 * same PSK from the same key, so a change that alters these bytes stops a peer with the former
 * derivation from connecting.
 */
#include "protocol/transport_parameters.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(TransportParameters, HmacSHA256MatchesRfc4231) {
    const struct {
        const char* name;
        Bytes key;
        Bytes data;
        std::string_view mac;
    } cases[] = {
        {"case 1", Bytes(20, 0x0b), bytesOf("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2", bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 6, key longer than a block", Bytes(131, 0xaa),
         bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) EXPECT_EQ(toHex(hmacSHA256(c.key, c.data)), c.mac) << c.name;
}

TEST(TransportParameters, PairingKeyMaterialIsPrefixThenDigits) {
    const Bytes key = pairingKeyMaterial("042917");
    // The prefix with its colon is 17 bytes and the code adds 6 digits, leading zero included,
    // with no terminator: 17 + 6 = 23.
    EXPECT_EQ(key.size(), 23u);
    EXPECT_EQ(textOf(key), "quorvale-pairing:042917");
}

// Expected keys computed independently (Python hmac) from the protocol label.
TEST(TransportParameters, PreSharedKeyAndIdentity) {
    const struct {
        const char* name;
        Bytes connectionKey;
        std::string_view psk;
    } cases[] = {
        {"host secret of zeros", Bytes(32, 0),
         "b0e6ea808635e643ee1583b0575528cd66027b8c6001de3f72016a0c18930f5f"},
        {"pairing code 042917", pairingKeyMaterial("042917"),
         "91f8d88d873457841752b53bc52c0f53524736da1eceb1c9b93d80a34b4dc592"},
    };
    for (const auto& c : cases) {
        const TLSOptions options = makeTLSOptions(c.connectionKey);
        EXPECT_EQ(toHex(options.preSharedKey), c.psk) << c.name;
        EXPECT_EQ(options.identity, "quorvale");
        // 0xCCAC is the registered number of ECDHE-PSK with ChaCha20-Poly1305. Minimum and maximum
        // are both 0x0303, TLS 1.2, so no other version can be negotiated.
        EXPECT_EQ(options.cipherSuite, 0xCCAC);
        EXPECT_EQ(options.minimumVersion, 0x0303);
        EXPECT_EQ(options.maximumVersion, 0x0303);
    }
}

}  // namespace
}  // namespace kestrune
