#include "remote/upnp_gateway.hpp"

#include "base/trimmed.hpp"

namespace kestrune {

namespace {

bool qualifies(std::string_view serviceType) {
    return serviceType.find("WANIPConnection") != std::string_view::npos ||
           serviceType.find("WANPPPConnection") != std::string_view::npos;
}

std::string element(std::string_view name, std::string_view value) {
    std::string out;
    out.append("<").append(name).append(">").append(value).append("</").append(name).append(">");
    return out;
}

}  // namespace

std::optional<std::string> xmlValue(std::string_view tag, std::string_view text) {
    std::string open = "<" + std::string(tag) + ">";
    auto at = text.find(open);
    if (at == std::string_view::npos) {
        open = ":" + std::string(tag) + ">";
        at = text.find(open);
        if (at == std::string_view::npos) return std::nullopt;
    }
    const auto start = at + open.size();
    const auto end = text.find("</", start);
    if (end == std::string_view::npos) return std::nullopt;
    const auto value = trimmed(text.substr(start, end - start));
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

std::optional<UPnPGateway> UPnPGateway::parse(std::string_view text, const Url& location) {
    Url base = location;
    if (const auto urlBase = xmlValue("URLBase", text))
        if (auto parsed = Url::parse(*urlBase)) base = std::move(*parsed);

    constexpr std::string_view kService = "<service>";
    auto at = text.find(kService);
    while (at != std::string_view::npos) {
        const auto start = at + kService.size();
        const auto next = text.find(kService, start);
        const auto piece =
            text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        at = next;
        const auto serviceType = xmlValue("serviceType", piece);
        if (!serviceType || !qualifies(*serviceType) || !isValidServiceType(*serviceType)) continue;
        const auto control = xmlValue("controlURL", piece);
        if (!control) continue;
        if (auto resolved = base.resolve(*control)) return UPnPGateway{std::move(*resolved), *serviceType};
    }
    return std::nullopt;
}

bool UPnPGateway::isValidServiceType(std::string_view serviceType) {
    // ^urn:schemas-upnp-org:service:WAN(IP|PPP)Connection:[0-9]+$
    constexpr std::string_view kPrefix = "urn:schemas-upnp-org:service:WAN";
    if (!serviceType.starts_with(kPrefix)) return false;
    auto rest = serviceType.substr(kPrefix.size());
    if (rest.starts_with("IPConnection:"))
        rest.remove_prefix(13);
    else if (rest.starts_with("PPPConnection:"))
        rest.remove_prefix(14);
    else
        return false;
    if (rest.empty() || rest.size() > 9) return false;
    return rest.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string UPnPGateway::soapAction(const std::string& serviceType, const std::string& action) {
    return "\"" + serviceType + "#" + action + "\"";
}

std::string UPnPGateway::soapBody(const std::string& serviceType, const std::string& action,
                                  const std::string& arguments) {
    return "<?xml version=\"1.0\"?>"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<s:Body><u:" +
           action + " xmlns:u=\"" + serviceType + "\">" + arguments + "</u:" + action +
           "></s:Body></s:Envelope>";
}

std::string UPnPGateway::addPortMappingArguments(std::uint16_t port, const std::string& internalClient,
                                                 std::uint32_t lease) {
    const auto portText = std::to_string(port);
    return element("NewRemoteHost", "") + element("NewExternalPort", portText) +
           element("NewProtocol", "TCP") + element("NewInternalPort", portText) +
           element("NewInternalClient", internalClient) + element("NewEnabled", "1") +
           element("NewPortMappingDescription", "Quorvale") +
           element("NewLeaseDuration", std::to_string(lease));
}

std::string UPnPGateway::deletePortMappingArguments(std::uint16_t port) {
    return element("NewRemoteHost", "") + element("NewExternalPort", std::to_string(port)) +
           element("NewProtocol", "TCP");
}

}  // namespace kestrune
