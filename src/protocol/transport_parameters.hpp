#pragma once
// What every phone connection is made of: TCP options, and TLS 1.2 with one pre-shared-key suite whose
// key is derived from a connection key (the host secret, or the pairing code's key material).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace kestrune {

struct TCPOptions {
    bool noDelay = true;
    bool keepAlive = true;
    std::chrono::seconds keepAliveIdle{2};
    std::chrono::seconds keepAliveInterval{1};
    int keepAliveCount = 3;
    // Keepalive never probes while sent data waits for an acknowledgement, so a peer that vanishes
    // during a stream is only noticed through this bound.
    std::chrono::milliseconds userTimeout{5000};
    // A send counts as done once the kernel holds at most this much unsent data; the streamer's
    // pacing relies on completions meaning "close to the wire".
    int notSentLowWater = 128 * 1024;
    // The socket's send buffer (SO_SNDBUF: sent but unacknowledged plus unsent bytes); 0 leaves the
    // kernel to size it.
    int sendBuffer = 0;
};

inline constexpr std::uint16_t kTLSCipherSuite = 0xCCAC;  // TLS_ECDHE_PSK_WITH_CHACHA20_POLY1305_SHA256
inline constexpr std::string_view kTLSCipherName = "ECDHE-PSK-CHACHA20-POLY1305";
inline constexpr std::uint16_t kTLSVersion12 = 0x0303;

struct TLSOptions {
    Bytes preSharedKey;  // 32 bytes
    std::string identity;
    std::uint16_t cipherSuite = kTLSCipherSuite;
    std::uint16_t minimumVersion = kTLSVersion12;
    std::uint16_t maximumVersion = kTLSVersion12;
};

struct TransportParameters {
    TCPOptions tcp;
    TLSOptions tls;
    // Kept for parity with the phone's stack; they change nothing on Linux.
    bool includePeerToPeer = true;
    bool responsiveData = true;
    // Listeners set it so a restart can rebind the port while old connections sit in TIME_WAIT.
    bool allowLocalEndpointReuse = false;
};

Bytes hmacSHA256(ByteView key, ByteView message);

// The pairing listener's connection key: the fixed prefix followed by the code's ASCII digits.
Bytes pairingKeyMaterial(std::string_view code);
// Pre-shared key = HMAC-SHA256(connection key, label); identity fixed.
TLSOptions makeTLSOptions(ByteView connectionKey);
TransportParameters makeParameters(ByteView connectionKey);

}  // namespace kestrune
