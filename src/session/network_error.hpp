#pragma once
// Why a connection ended. The domains keep apart what the host server must tell apart: a peer whose
// key or identity the handshake refused (a wrong pairing code, an old secret) is a TLS error; a port
// scan that connects and closes, a reset, or bytes that are not our TLS at all are not.
#include <optional>
#include <string>

namespace kestrune {

struct NetworkError {
    enum class Domain {
        posix,     // a socket error (errno), a peer that closed during the handshake, EMSGSIZE
        tls,       // the handshake or a record failed the key check: bad record MAC, decrypt error,
                   // unknown PSK identity
        protocol,  // other TLS failures: not TLS, another version, no shared suite
    };
    Domain domain = Domain::posix;
    int code = 0;             // errno for posix; OpenSSL's reason code otherwise
    std::string description;  // short text for logs; never carries key material

    static NetworkError posix(int code);
    static NetworkError tls(int reason, std::string description);
    static NetworkError protocol(int reason, std::string description);

    bool isTLS() const { return domain == Domain::tls; }
    bool isPosix(int errorNumber) const { return domain == Domain::posix && code == errorNumber; }
    bool operator==(const NetworkError& other) const { return domain == other.domain && code == other.code; }
};

using OptionalNetworkError = std::optional<NetworkError>;

// "tls(281: decryption failed or bad record mac)", "posix(104: Connection reset by peer)".
std::string describe(const OptionalNetworkError& error);

}  // namespace kestrune
