#include "remote/pcp_client.hpp"

namespace kestrune {

std::optional<PcpMapping> PcpClient::pcpMap(const std::string& server, const std::string& client,
                                            std::uint16_t port, std::uint32_t lifetime) {
    const auto clientBytes = ipv6Bytes(client);
    if (!clientBytes || !isNumericHost(server)) return std::nullopt;
    const bool mapped = client.starts_with("::ffff:");
    const auto& nonce = processPcpNonce();

    UdpRequest request;
    request.payload = PcpMessage::mapRequest(*clientBytes, nonce, port, lifetime, mapped);
    request.host = server;
    request.port = config_.port;
    request.firstReplyOnly = true;
    request.timeout = config_.timeout;
    request.resendAfter = config_.resendAfter;
    // An IPv4 server is reached from the plain IPv4 form of the mapped client address.
    if (mapped && canonicalIPv4(server))
        request.bindAddress = dottedText(clientBytes->data() + 12);
    else
        request.bindAddress = client;
    const auto answers = udp_.sendUDP(request);
    if (answers.empty()) return std::nullopt;
    return PcpMessage::mapAnswer(answers.front(), nonce, lifetime == 0);
}

}  // namespace kestrune
