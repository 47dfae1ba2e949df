#include "remote/nat_pmp_client.hpp"

#include "remote/nat_pmp_message.hpp"
#include "remote/pcp_address.hpp"

namespace kestrune {

std::optional<Bytes> NatPmpClient::exchange(const std::string& gateway, Bytes payload) {
    const auto host = canonicalIPv4(gateway);
    if (!host) return std::nullopt;
    UdpRequest request;
    request.payload = std::move(payload);
    request.host = *host;
    request.port = config_.port;
    request.firstReplyOnly = true;
    request.timeout = config_.timeout;
    request.resendAfter = config_.resendAfter;
    auto answers = udp_.sendUDP(request);
    if (answers.empty()) return std::nullopt;
    return std::move(answers.front());
}

std::optional<std::string> NatPmpClient::natPMPExternalAddress(const std::string& gateway) {
    const auto answer = exchange(gateway, NatPmpMessage::externalAddressRequest());
    if (!answer) return std::nullopt;
    return NatPmpMessage::externalAddress(*answer);
}

std::optional<std::uint16_t> NatPmpClient::natPMPMap(const std::string& gateway, std::uint16_t port,
                                                     std::uint32_t lifetime) {
    const auto mapping = natPMPMapping(gateway, port, lifetime);
    if (!mapping) return std::nullopt;
    return mapping->externalPort;
}

std::optional<NatPmpMapping> NatPmpClient::natPMPMapping(const std::string& gateway, std::uint16_t port,
                                                         std::uint32_t lifetime) {
    const auto answer = exchange(gateway, NatPmpMessage::mapRequest(port, lifetime));
    if (!answer) return std::nullopt;
    const auto mapped = NatPmpMessage::mappedPort(*answer);
    const auto granted = NatPmpMessage::grantedLifetime(*answer);
    if (!mapped || !granted) return std::nullopt;
    return NatPmpMapping{*mapped, *granted};
}

}  // namespace kestrune
