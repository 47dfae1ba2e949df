#pragma once
// A home router in memory, for the port mapper's tests: answers NAT-PMP, PCP, the SSDP search, the
// gateway description and the SOAP actions as scripted, and records every request. Nothing is sent
// anywhere.
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "remote/http_client.hpp"
#include "remote/public_address_echo.hpp"
#include "remote/udp_exchange.hpp"

namespace kestrune::testing {

class ScriptedRouter final : public UdpExchange, public HttpClient {
  public:
    static constexpr std::uint16_t kHttpPort = 5000;

    std::string gateway;     // where NAT-PMP, PCP and UPnP answer
    std::string ipv6Router;  // where PCP for IPv6 answers, with its zone
    std::string searchHost;  // the SSDP search destination
    std::uint16_t searchPort = 1900;

    // NAT-PMP: none gives no answer at all.
    std::optional<std::string> natPmpExternal;
    bool natPmpGrants = true;            // false: mapping requests are refused (result 2)
    std::uint16_t natPmpMappedPort = 0;  // 0: the port asked for
    std::uint32_t natPmpLifetime = 3600;

    // PCP on the IPv4 gateway and on the IPv6 router.
    bool pcp = false;
    std::string pcpExternal = "203.0.113.7";
    std::uint16_t pcpPort = 40001;
    std::uint32_t pcpLifetime = 3600;
    bool ipv6Pcp = false;
    std::uint32_t ipv6PcpLifetime = 3600;

    // UPnP IGD.
    bool upnp = false;
    bool upnpAccepts = true;
    // GetExternalIPAddress: none fails the action; empty leaves the element out.
    std::optional<std::string> upnpExternal = "198.51.100.9";

    struct NatPmpMap {
        std::string host;
        std::uint16_t port;
        std::uint32_t lifetime;
        bool operator==(const NatPmpMap&) const = default;
    };
    struct PcpMap {
        std::string host;
        std::string bindAddress;
        std::uint16_t port;
        std::uint32_t lifetime;
        bool operator==(const PcpMap&) const = default;
    };
    struct Soap {
        std::string action;
        std::string body;
    };

    std::vector<Bytes> sendUDP(const UdpRequest& request) override;
    std::optional<HttpResponse> send(const HttpRequest& request) override;

    std::vector<UdpRequest> udpRequests() const;
    std::vector<NatPmpMap> natPmpRequests() const;
    std::vector<PcpMap> pcpRequests() const;
    std::vector<Soap> soapActions() const;
    // Everything sent so far: UDP requests and HTTP requests together.
    std::size_t sent() const;

  private:
    std::vector<Bytes> natPmpAnswer(const Bytes& request);
    std::vector<Bytes> pcpAnswer(const Bytes& request, const std::string& external, std::uint16_t port,
                                 std::uint32_t lifetime);
    mutable std::mutex mutex_;
    std::vector<UdpRequest> udp_;
    std::vector<std::string> http_;
    std::vector<Soap> soap_;
};

inline std::ostream& operator<<(std::ostream& out, const ScriptedRouter::NatPmpMap& m) {
    return out << "{NAT-PMP " << m.host << " port " << m.port << " lifetime " << m.lifetime << "}";
}
inline std::ostream& operator<<(std::ostream& out, const ScriptedRouter::PcpMap& m) {
    return out << "{PCP " << m.host << " from " << m.bindAddress << " port " << m.port << " lifetime "
               << m.lifetime << "}";
}

class ScriptedEcho final : public PublicAddressEcho {
  public:
    std::optional<std::string> body;  // none: unreachable
    std::vector<std::string> urls;
    std::optional<std::string> fetch(const std::string& url) override {
        urls.push_back(url);
        return body;
    }
};

}  // namespace kestrune::testing
