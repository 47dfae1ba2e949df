#include "remote/upnp_client.hpp"

#include "base/utf8_text.hpp"
#include "remote/pcp_address.hpp"
#include "remote/ssdp_search.hpp"

namespace kestrune {

namespace {
bool onGateway(const Url& url, const std::string& gateway) {
    return url.scheme() == "http" && url.host() == gateway;
}
}  // namespace

UPnPClientConfig UPnPClientConfig::multicast() {
    UPnPClientConfig config;
    config.searchHost = "239.255.255.250";
    config.searchPort = 1900;
    return config;
}

std::optional<UPnPGateway> UPnPClient::discoverUPnPGateway(const std::string& gateway) {
    const auto host = canonicalIPv4(gateway);
    if (!host) return std::nullopt;
    UdpRequest request;
    const auto search = SsdpSearch::message();
    request.payload = Bytes(search.begin(), search.end());
    request.host = config_.searchHost;
    request.port = config_.searchPort;
    request.firstReplyOnly = false;
    request.timeout = config_.searchTimeout;
    request.maxDatagrams = config_.maxSearchAnswers;
    const auto answers = udp_.sendUDP(request);
    for (const auto& location : SsdpSearch::locations(answers, config_.maxLocations)) {
        if (!onGateway(location, *host)) continue;
        auto found = fetchGatewayDescription(location);
        if (found && onGateway(found->controlURL, *host)) return found;
    }
    return std::nullopt;
}

std::optional<UPnPGateway> UPnPClient::fetchGatewayDescription(const Url& location) {
    HttpRequest request(location);
    request.timeout = config_.descriptionTimeout;
    request.maxBody = config_.maxDescription;
    const auto response = http_.send(request);
    if (!response || !isUtf8(response->body)) return std::nullopt;
    return UPnPGateway::parse(response->body, location);
}

std::optional<std::string> UPnPClient::soapRequest(const UPnPGateway& gateway, const std::string& action,
                                                   const std::string& arguments) {
    if (!UPnPGateway::isValidServiceType(gateway.serviceType)) return std::nullopt;
    HttpRequest request(gateway.controlURL);
    request.method = "POST";
    request.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""},
                       {"SOAPAction", UPnPGateway::soapAction(gateway.serviceType, action)}};
    request.body = UPnPGateway::soapBody(gateway.serviceType, action, arguments);
    request.timeout = config_.soapTimeout;
    request.maxBody = config_.maxSoapAnswer;
    auto response = http_.send(request);
    if (!response || response->status != 200) return std::nullopt;
    if (!isUtf8(response->body)) return std::string();
    return std::move(response->body);
}

bool UPnPClient::addPortMapping(const UPnPGateway& gateway, std::uint16_t port,
                                const std::string& internalClient, std::uint32_t lease) {
    const auto client = canonicalIPv4(internalClient);
    if (!client) return false;
    return soapRequest(gateway, "AddPortMapping", UPnPGateway::addPortMappingArguments(port, *client, lease))
        .has_value();
}

std::optional<std::string> UPnPClient::externalIPAddress(const UPnPGateway& gateway) {
    const auto answer = soapRequest(gateway, "GetExternalIPAddress", "");
    if (!answer) return std::nullopt;
    const auto value = xmlValue("NewExternalIPAddress", *answer);
    if (!value) return std::string();
    return canonicalIPv4(*value).value_or("");
}

bool UPnPClient::deletePortMapping(const UPnPGateway& gateway, std::uint16_t port) {
    return soapRequest(gateway, "DeletePortMapping", UPnPGateway::deletePortMappingArguments(port))
        .has_value();
}

}  // namespace kestrune
