#pragma once
// Finds the default gateway's Internet Gateway Device by SSDP and sends it SOAP actions. Blocking
// calls, for a worker thread. Only the gateway is ever talked to: every location fetched and the
// control URL kept must be plain http on the gateway's address.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "remote/http_client.hpp"
#include "remote/udp_exchange.hpp"
#include "remote/upnp_gateway.hpp"

namespace kestrune {

struct UPnPClientConfig {
    // Where the search goes: the SSDP group in the program, a local fake in tests.
    std::string searchHost;
    std::uint16_t searchPort = 0;
    Duration searchTimeout = std::chrono::milliseconds(2500);
    Duration descriptionTimeout = std::chrono::seconds(10);
    Duration soapTimeout = std::chrono::seconds(4);
    std::size_t maxSearchAnswers = 32;
    std::size_t maxLocations = 8;
    std::size_t maxDescription = 256 * 1024;
    std::size_t maxSoapAnswer = 64 * 1024;

    // The standard SSDP multicast group. Only for the program's own wiring.
    static UPnPClientConfig multicast();
};

class UPnPClient {
  public:
    UPnPClient(UdpExchange& udp, HttpClient& http, UPnPClientConfig config)
        : udp_(udp), http_(http), config_(std::move(config)) {}

    // gateway: dotted IPv4 text of the default gateway.
    std::optional<UPnPGateway> discoverUPnPGateway(const std::string& gateway);
    std::optional<UPnPGateway> fetchGatewayDescription(const Url& location);
    // The answer body of a 200 answer (empty when not UTF-8); none on any failure.
    std::optional<std::string> soapRequest(const UPnPGateway& gateway, const std::string& action,
                                           const std::string& arguments);

    bool addPortMapping(const UPnPGateway& gateway, std::uint16_t port, const std::string& internalClient,
                        std::uint32_t lease);
    // The external address re-formatted from its bytes; empty when missing or not a dotted IPv4.
    std::optional<std::string> externalIPAddress(const UPnPGateway& gateway);
    bool deletePortMapping(const UPnPGateway& gateway, std::uint16_t port);

  private:
    UdpExchange& udp_;
    HttpClient& http_;
    UPnPClientConfig config_;
};

}  // namespace kestrune
