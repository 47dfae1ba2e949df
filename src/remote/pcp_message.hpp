#pragma once
// PCP (RFC 6887) MAP requests and answers as bytes. Pure functions: no I/O.
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "remote/pcp_address.hpp"
#include "remote/pcp_nonce.hpp"

namespace kestrune {

struct PcpMapping {
    std::string externalAddress;
    std::uint16_t externalPort = 0;
    std::uint32_t lifetime = 0;  // as granted, in seconds
};

struct PcpMessage {
    // The 60-byte MAP request for TCP. mappedClient picks ::ffff:0.0.0.0 as the suggested external
    // address (an IPv4 client), else all zeros.
    static Bytes mapRequest(const IPv6Bytes& client, const PcpNonce& nonce, std::uint16_t internalPort,
                            std::uint32_t lifetime, bool mappedClient);
    // The granted mapping of an answer to the request with this nonce. When granting (not deleting),
    // an unspecified external address (0.0.0.0 or ::) is no mapping.
    static std::optional<PcpMapping> mapAnswer(ByteView answer, const PcpNonce& nonce, bool deleting);
};

}  // namespace kestrune
