/*
 * Derives the TLS pre-shared key from a connection key and packs it, with the fixed identity, into
 * the settings of a phone connection. makeParameters goes through makeTLSOptions to hmacSHA256,
 * and the remaining settings keep their header defaults.
 */
#include "protocol/transport_parameters.hpp"

#include <openssl/evp.h>

#include "protocol/constants.hpp"

namespace kestrune {

Bytes hmacSHA256(ByteView key, ByteView message) {
    Bytes out(32);
    std::size_t length = 0;
    // A null key pointer makes OpenSSL refuse an empty key; any non-null pointer will do for length 0.
    static const std::uint8_t empty = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &empty : key.data(), key.size(),
                   message.data(), message.size(), out.data(), out.size(), &length) ||
        length != out.size()) {
        // Failure, or a digest that is not 32 bytes long, comes back as an empty result rather
        // than a partly filled key.
        return {};
    }
    return out;
}

Bytes pairingKeyMaterial(std::string_view code) {
    Bytes key = bytesOf(kPairingCodePrefix);
    key.insert(key.end(), code.begin(), code.end());
    return key;
}

TLSOptions makeTLSOptions(ByteView connectionKey) {
    TLSOptions options;
    options.preSharedKey = hmacSHA256(connectionKey, bytesOf(kTLSKeyLabel));
    options.identity = std::string(kTLSIdentity);
    return options;
}

TransportParameters makeParameters(ByteView connectionKey) {
    TransportParameters parameters;
    parameters.tls = makeTLSOptions(connectionKey);
    return parameters;
}

}  // namespace kestrune
