/*
 * Answers the mapper's UDP and HTTP requests from the fields a test has set, without opening a
 * socket. sendUDP picks a NAT-PMP, PCP or search reply by host, port and first payload byte. The
 * search reply points at the description that send serves, and the description names the control
 * path where send takes SOAP actions. Requests are recorded under mutex_ before an answer is
 * chosen, so unanswered ones still show in the accessors, which return copies. The scripted fields
 * are read outside the lock, so set them while no exchange is running.
 */
#include "remote/scripted_router.hpp"

#include "base/bytes.hpp"
#include "remote/ip_address.hpp"
#include "remote/pcp_address.hpp"

namespace kestrune::testing {
std::vector<Bytes> ScriptedRouter::natPmpAnswer(const Bytes& request) {
    if (!natPmpExternal || request.size() < 2) return {};
    // Operation 0 asks for the public address. The answer is 12 bytes with the address last; text
    // that is no IPv4 address goes out as 0.0.0.0.
    if (request[1] == 0) {
        Bytes answer{0, 128, 0, 0, 0, 0, 0, 1};
        const auto address = strictIPv4(*natPmpExternal).value_or(0);
        appendU32BE(answer, address);
        return {answer};
    }
    // Operation 2 maps a TCP port. Any other operation or length gets silence, not an error
    // result.
    if (request[1] != 2 || request.size() != 12) return {};
    const std::uint16_t port = readU16BE(request.data() + 4);
    const std::uint32_t asked = readU32BE(request.data() + 8);
    // A lifetime of 0 deletes the mapping, which succeeds even when natPmpGrants is false.
    Bytes answer{0, 130, 0, static_cast<std::uint8_t>(natPmpGrants || asked == 0 ? 0 : 2), 0, 0, 0, 1};
    appendU16BE(answer, port);
    // Asking for 51870 grants 51870 while natPmpMappedPort is 0, and 40000 when that field is
    // 40000. A deletion answers port 0.
    appendU16BE(answer, asked == 0 ? 0 : (natPmpMappedPort ? natPmpMappedPort : port));
    appendU32BE(answer, asked == 0 ? 0 : natPmpLifetime);
    return {answer};
}

std::vector<Bytes> ScriptedRouter::pcpAnswer(const Bytes& request, const std::string& external,
                                             std::uint16_t port, std::uint32_t lifetime) {
    if (request.size() != 60) return {};
    // Copying the request sends its nonce, protocol and internal port back unchanged, which is how
    // a PCP client matches an answer to its request.
    Bytes answer(request);
    // The response bit 0x80 joined with opcode 1, MAP.
    answer[1] = 0x81;
    answer[3] = 0;
    const bool deleting = readU32BE(request.data() + 4) == 0;
    const std::uint32_t granted = deleting ? 0 : lifetime;
    // Big-endian: 3600 is 0x0E10, so these bytes become 0, 0, 0x0E, 0x10.
    answer[4] = static_cast<std::uint8_t>(granted >> 24);
    answer[5] = static_cast<std::uint8_t>(granted >> 16);
    answer[6] = static_cast<std::uint8_t>(granted >> 8);
    answer[7] = static_cast<std::uint8_t>(granted);
    answer[42] = static_cast<std::uint8_t>(port >> 8);
    answer[43] = static_cast<std::uint8_t>(port);
    // The field holds 16 bytes, so an IPv4 address goes in its mapped form, such as
    // ::ffff:203.0.113.7.
    const auto bytes =
        external.find(':') == std::string::npos ? ipv6Bytes("::ffff:" + external) : ipv6Bytes(external);
    if (bytes) std::copy(bytes->begin(), bytes->end(), answer.begin() + 44);
    return {answer};
}

std::vector<Bytes> ScriptedRouter::sendUDP(const UdpRequest& request) {
    {
        std::lock_guard lock(mutex_);
        udp_.push_back(request);
    }
    const auto& payload = request.payload;
    if (request.port == 5351 && request.host == gateway && !payload.empty()) {
        if (payload[0] == 0) return natPmpAnswer(payload);
        if (payload[0] == 2 && pcp) return pcpAnswer(payload, pcpExternal, pcpPort, pcpLifetime);
        return {};
    }
    if (request.port == 5351 && !ipv6Router.empty() && request.host == ipv6Router && ipv6Pcp)
        return pcpAnswer(payload, "2001:db8::99", 0, ipv6PcpLifetime);
    if (request.host == searchHost && request.port == searchPort && upnp)
        return {bytesOf("HTTP/1.1 200 OK\r\nLOCATION: http://" + gateway + ":" + std::to_string(kHttpPort) +
                        "/rootDesc.xml\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n")};
    return {};
}

std::optional<HttpResponse> ScriptedRouter::send(const HttpRequest& request) {
    const std::string base = "http://" + gateway + ":" + std::to_string(kHttpPort);
    const std::string url = request.url.text();
    {
        std::lock_guard lock(mutex_);
        http_.push_back(url);
    }
    // None means no HTTP response at all, unlike the 404 and 500 answers below.
    if (!upnp) return std::nullopt;
    if (request.method == "GET" && url == base + "/rootDesc.xml")
        return HttpResponse{200,
                            "<root><device><serviceList><service><serviceType>urn:schemas-upnp-org:service:"
                            "WANIPConnection:1</serviceType><controlURL>/ctl/IPConn</controlURL></service>"
                            "</serviceList></device></root>"};
    if (request.method != "POST" || url != base + "/ctl/IPConn") return HttpResponse{404, ""};
    std::string action;
    // The value is quoted, as in "type#Action": the text starts after '#', and the 2 taken off the
    // length stands for the '#' and the closing quote.
    for (const auto& [name, value] : request.headers)
        if (name == "SOAPAction")
            action = value.substr(value.find('#') + 1, value.size() - value.find('#') - 2);
    {
        std::lock_guard lock(mutex_);
        soap_.push_back({action, request.body});
    }
    if (action == "AddPortMapping") return upnpAccepts ? HttpResponse{200, ""} : HttpResponse{500, ""};
    if (action == "GetExternalIPAddress") {
        if (!upnpExternal) return HttpResponse{500, ""};
        if (upnpExternal->empty()) return HttpResponse{200, "<u:GetExternalIPAddressResponse/>"};
        return HttpResponse{200, "<u:GetExternalIPAddressResponse><NewExternalIPAddress>" + *upnpExternal +
                                     "</NewExternalIPAddress></u:GetExternalIPAddressResponse>"};
    }
    // Deleting succeeds whatever upnpAccepts says.
    if (action == "DeletePortMapping") return HttpResponse{200, ""};
    return HttpResponse{500, ""};
}

std::vector<UdpRequest> ScriptedRouter::udpRequests() const {
    std::lock_guard lock(mutex_);
    return udp_;
}

std::vector<ScriptedRouter::NatPmpMap> ScriptedRouter::natPmpRequests() const {
    std::vector<NatPmpMap> out;
    for (const auto& r : udpRequests())
        if (r.port == 5351 && r.payload.size() == 12 && r.payload[0] == 0 && r.payload[1] == 2)
            out.push_back({r.host, readU16BE(r.payload.data() + 4), readU32BE(r.payload.data() + 8)});
    return out;
}

std::vector<ScriptedRouter::PcpMap> ScriptedRouter::pcpRequests() const {
    std::vector<PcpMap> out;
    for (const auto& r : udpRequests())
        if (r.port == 5351 && r.payload.size() == 60 && r.payload[0] == 2)
            out.push_back(
                {r.host, r.bindAddress, readU16BE(r.payload.data() + 40), readU32BE(r.payload.data() + 4)});
    return out;
}

std::vector<ScriptedRouter::Soap> ScriptedRouter::soapActions() const {
    std::lock_guard lock(mutex_);
    return soap_;
}

std::size_t ScriptedRouter::sent() const {
    std::lock_guard lock(mutex_);
    // SOAP posts are already in http_, so adding soap_ would count them twice.
    return udp_.size() + http_.size();
}

}  // namespace kestrune::testing
