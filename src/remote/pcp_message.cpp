#include "remote/pcp_message.hpp"

#include <algorithm>

namespace kestrune {

namespace {
constexpr std::size_t kMapSize = 60;
constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kMap = 1;
constexpr std::uint8_t kAnswerBit = 0x80;
constexpr std::uint8_t kTcp = 6;

bool isMapped(const std::uint8_t* address) {
    return std::all_of(address, address + 10, [](std::uint8_t b) { return b == 0; }) && address[10] == 0xFF &&
           address[11] == 0xFF;
}
}  // namespace

Bytes PcpMessage::mapRequest(const IPv6Bytes& client, const PcpNonce& nonce, std::uint16_t internalPort,
                             std::uint32_t lifetime, bool mappedClient) {
    Bytes out{kVersion, kMap, 0, 0};
    appendU32BE(out, lifetime);
    out.insert(out.end(), client.begin(), client.end());
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), {kTcp, 0, 0, 0});
    appendU16BE(out, internalPort);
    appendU16BE(out, internalPort);
    IPv6Bytes suggested{};
    if (mappedClient) suggested[10] = suggested[11] = 0xFF;
    out.insert(out.end(), suggested.begin(), suggested.end());
    return out;
}

std::optional<PcpMapping> PcpMessage::mapAnswer(ByteView answer, const PcpNonce& nonce, bool deleting) {
    if (answer.size() < kMapSize || answer[0] != kVersion || answer[1] != (kAnswerBit | kMap) ||
        answer[3] != 0)
        return std::nullopt;
    if (!std::equal(nonce.begin(), nonce.end(), answer.begin() + 24)) return std::nullopt;
    PcpMapping mapping;
    mapping.externalPort = readU16BE(answer.data() + 42);
    mapping.lifetime = readU32BE(answer.data() + 4);
    const std::uint8_t* address = answer.data() + 44;
    bool unspecified;
    if (isMapped(address)) {
        mapping.externalAddress = dottedText(address + 12);
        unspecified = readU32BE(address + 12) == 0;
    } else {
        IPv6Bytes bytes;
        std::copy(address, address + 16, bytes.begin());
        mapping.externalAddress = ipv6String(bytes).value_or("");
        unspecified = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
    }
    if (unspecified && !deleting) return std::nullopt;
    return mapping;
}

}  // namespace kestrune
