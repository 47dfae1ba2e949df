#include "remote/nat_pmp_message.hpp"

#include "remote/pcp_address.hpp"

namespace kestrune {

namespace {
constexpr std::uint8_t kExternalAddressAnswer = 0x80;
constexpr std::uint8_t kMapTcpAnswer = 0x82;

bool accepted(ByteView answer, std::size_t minimum, std::uint8_t opcode) {
    return answer.size() >= minimum && answer[1] == opcode && answer[2] == 0 && answer[3] == 0;
}
}  // namespace

Bytes NatPmpMessage::externalAddressRequest() {
    return {0, 0};
}

Bytes NatPmpMessage::mapRequest(std::uint16_t internalPort, std::uint32_t lifetime) {
    Bytes out{0, 2, 0, 0};
    appendU16BE(out, internalPort);
    appendU16BE(out, lifetime == 0 ? 0 : internalPort);
    appendU32BE(out, lifetime);
    return out;
}

std::optional<std::string> NatPmpMessage::externalAddress(ByteView answer) {
    if (!accepted(answer, 12, kExternalAddressAnswer)) return std::nullopt;
    const std::uint8_t* address = answer.data() + 8;
    if (readU32BE(address) == 0) return std::nullopt;
    return dottedText(address);
}

std::optional<std::uint16_t> NatPmpMessage::mappedPort(ByteView answer) {
    if (!accepted(answer, 16, kMapTcpAnswer)) return std::nullopt;
    return readU16BE(answer.data() + 10);
}

std::optional<std::uint32_t> NatPmpMessage::grantedLifetime(ByteView answer) {
    if (!accepted(answer, 16, kMapTcpAnswer)) return std::nullopt;
    return readU32BE(answer.data() + 12);
}

}  // namespace kestrune
