#pragma once
// NAT-PMP (RFC 6886) requests and answers as bytes. Pure functions: no I/O.
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"

namespace kestrune {

struct NatPmpMessage {
    static Bytes externalAddressRequest();
    // Map TCP. A lifetime of 0 deletes the mapping and then suggests external port 0, as the RFC requires.
    static Bytes mapRequest(std::uint16_t internalPort, std::uint32_t lifetime);
    // The external address of an answer, as dotted text; none for a short or refused answer and for
    // 0.0.0.0, which the router sends when it has no external address.
    static std::optional<std::string> externalAddress(ByteView answer);
    // The mapped external port of an answer.
    static std::optional<std::uint16_t> mappedPort(ByteView answer);
    // The lifetime the gateway granted in a mapping answer, in seconds.
    static std::optional<std::uint32_t> grantedLifetime(ByteView answer);
};

}  // namespace kestrune
