#include "remote/port_mapper_jobs.hpp"

#include "remote/ip_address.hpp"
#include "remote/local_interface.hpp"
#include "remote/nat_pmp_client.hpp"
#include "remote/network_info.hpp"
#include "remote/pcp_client.hpp"

#include "base/trimmed.hpp"

namespace kestrune {

MappingMethod MappingMethod::natPMP(std::string gateway, std::uint16_t port) {
    return {Kind::natPMP, std::move(gateway), {}, std::nullopt, port};
}

MappingMethod MappingMethod::pcp(std::string server, std::string client, std::uint16_t port) {
    return {Kind::pcp, std::move(server), std::move(client), std::nullopt, port};
}

MappingMethod MappingMethod::upnpGateway(UPnPGateway gateway, std::uint16_t port) {
    return {Kind::upnp, {}, {}, std::move(gateway), port};
}

bool MappingMethod::operator==(const MappingMethod& other) const {
    if (kind != other.kind || gateway != other.gateway || client != other.client || port != other.port)
        return false;
    if (upnp.has_value() != other.upnp.has_value()) return false;
    return !upnp ||
           (upnp->controlURL == other.upnp->controlURL && upnp->serviceType == other.upnp->serviceType);
}

std::optional<std::string> fetchPublicIPv4(const PortMapperEnvironment& env) {
    const auto body = env.echo.fetch(env.echoURL);
    if (!body) return std::nullopt;
    const auto address = strictIPv4(trimmed(*body));
    if (!address) return std::nullopt;
    return formatIPv4(*address);
}

IPv4Result mapIPv4(const PortMapperEnvironment& env, std::uint16_t port) {
    const auto gateway = NetworkInfo::ipv4Gateway(env.net);
    if (!gateway) return {PortMappingState::noRouter(), std::nullopt, 0};
    const auto interfaces = LocalInterface::all(env.net);

    NatPmpClient natPMP(env.udp, env.routerProtocol);
    if (const auto external = natPMP.natPMPExternalAddress(*gateway)) {
        const auto mapped = natPMP.natPMPMapping(*gateway, port, kMappingLease);
        // A lifetime of 0 is a deletion, not a grant.
        if (mapped && mapped->lifetime > 0)
            return {PortMappingState::fromMapping(*external, mapped->externalPort, "NAT-PMP"),
                    MappingMethod::natPMP(*gateway, port), mapped->lifetime};
    }

    const auto local = NetworkInfo::localAddressFacing(*gateway, interfaces);
    if (local) {
        const std::string client = "::ffff:" + *local;
        const auto answer =
            PcpClient(env.udp, env.routerProtocol).pcpMap(*gateway, client, port, kMappingLease);
        if (answer && answer->lifetime > 0)
            return {PortMappingState::fromMapping(answer->externalAddress, answer->externalPort, "PCP"),
                    MappingMethod::pcp(*gateway, client, port), answer->lifetime};
    }

    UPnPClient upnp(env.udp, env.http, env.upnp);
    if (const auto found = upnp.discoverUPnPGateway(*gateway)) {
        std::optional<std::string> internalClient = local;
        if (!internalClient && !interfaces.empty()) internalClient = interfaces.front().address;
        // Only a finite lease: a permanent one (lease 0) would outlive the host.
        if (internalClient && upnp.addPortMapping(*found, port, *internalClient, kMappingLease)) {
            const auto external = upnp.externalIPAddress(*found).value_or("");
            return {PortMappingState::fromMapping(external, port, "UPnP"),
                    MappingMethod::upnpGateway(*found, port), kMappingLease};
        }
    }

    if (NetworkInfo::isBehindCarrierNAT(env.traceHops(env.carrierProbeTarget, HopProbeOptions{})))
        return {PortMappingState::noPublicAddress({}), std::nullopt, 0};

    if (const auto ip = fetchPublicIPv4(env); ip && isPublicIPv4(*strictIPv4(*ip)))
        return {PortMappingState::needsManualForward(*ip, port, local.value_or("this Mac")), std::nullopt, 0};
    return {PortMappingState::routerRefused(), std::nullopt, 0};
}

IPv6Result probeIPv6(const PortMapperEnvironment& env, std::uint16_t port) {
    const auto addresses = NetworkInfo::globalIPv6Addresses(env.net);
    if (addresses.empty()) return {IPv6Reachability::unavailable(), std::nullopt, 0};
    const auto& first = addresses.front();
    if (const auto router = NetworkInfo::ipv6Gateway(env.net, first.name)) {
        const auto answer =
            PcpClient(env.udp, env.routerProtocol).pcpMap(*router, first.address, port, kMappingLease);
        if (answer && answer->lifetime > 0)
            return {IPv6Reachability::open(first.address), MappingMethod::pcp(*router, first.address, port),
                    answer->lifetime};
    }
    return {IPv6Reachability::unconfirmed(first.address), std::nullopt, 0};
}

void releaseMappings(const PortMapperEnvironment& env, const std::vector<MappingMethod>& methods) {
    for (const auto& method : methods) {
        switch (method.kind) {
            case MappingMethod::Kind::natPMP:
                (void)NatPmpClient(env.udp, env.routerProtocol).natPMPMap(method.gateway, method.port, 0);
                break;
            case MappingMethod::Kind::pcp:
                (void)PcpClient(env.udp, env.routerProtocol)
                    .pcpMap(method.gateway, method.client, method.port, 0);
                break;
            case MappingMethod::Kind::upnp:
                if (method.upnp)
                    (void)UPnPClient(env.udp, env.http, env.upnp)
                        .deletePortMapping(*method.upnp, method.port);
                break;
        }
    }
}

}  // namespace kestrune
