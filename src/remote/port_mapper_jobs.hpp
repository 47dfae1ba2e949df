#pragma once
// The port mapper's background work: what one refresh asks the routers, and the releases. Called on a
// worker with values only (the port, the methods); the answers are values too.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "remote/port_mapper_environment.hpp"
#include "remote/port_mapping_state.hpp"
#include "remote/upnp_gateway.hpp"

namespace kestrune {

inline constexpr std::uint32_t kMappingLease = 3600;

// How one mapping was made, with everything needed to release it, its port included: a release after
// a start with another port must still delete the mapping this one made.
struct MappingMethod {
    enum class Kind { natPMP, pcp, upnp };
    Kind kind = Kind::natPMP;
    std::string gateway;  // natPMP: the gateway; pcp: the server (IPv6 with its zone)
    std::string client;   // pcp: the client address in the request
    std::optional<UPnPGateway> upnp;
    std::uint16_t port = 0;

    static MappingMethod natPMP(std::string gateway, std::uint16_t port);
    static MappingMethod pcp(std::string server, std::string client, std::uint16_t port);
    static MappingMethod upnpGateway(UPnPGateway gateway, std::uint16_t port);
    bool operator==(const MappingMethod& other) const;
};

struct IPv4Result {
    PortMappingState state;
    std::optional<MappingMethod> method;
    std::uint32_t lifetime = 0;  // as granted; 0 without a method
};

struct IPv6Result {
    IPv6Reachability reachability;
    std::optional<MappingMethod> method;
    std::uint32_t lifetime = 0;
};

IPv4Result mapIPv4(const PortMapperEnvironment& env, std::uint16_t port);
IPv6Result probeIPv6(const PortMapperEnvironment& env, std::uint16_t port);
// Each in order, results ignored: lifetime 0 for NAT-PMP and PCP, DeletePortMapping for UPnP.
void releaseMappings(const PortMapperEnvironment& env, const std::vector<MappingMethod>& methods);
// The echo's answer trimmed, when it is a strict dotted quad.
std::optional<std::string> fetchPublicIPv4(const PortMapperEnvironment& env);

}  // namespace kestrune
