#include "app/linux/linux_remote_access_environment.hpp"

#include "app/linux/remote_access_endpoints.hpp"
#include "platform/linux/net/udp_hop_prober.hpp"
#include "remote/ip_address.hpp"

namespace kestrune {

std::optional<RemoteAccessEndpoints> RemoteAccessEndpoints::production() {
    RemoteAccessEndpoints endpoints;
    endpoints.echoURL = build::kPublicAddressEchoURL;
    if (!endpoints.echoURL.starts_with("https://")) return std::nullopt;
    const auto target = strictIPv4(build::kCarrierProbeTarget);
    if (!target) return std::nullopt;
    endpoints.carrierProbeTarget = *target;
    endpoints.upnp = UPnPClientConfig::multicast();
    return endpoints;
}

LinuxRemoteAccessEnvironment::LinuxRemoteAccessEnvironment(Executor& main, RemoteAccessEndpoints endpoints,
                                                           std::string cloudFolder)
    : main_(main), endpoints_(std::move(endpoints)), cloudStore_(std::move(cloudFolder)) {}

PortMapperEnvironment LinuxRemoteAccessEnvironment::portMapper() {
    return PortMapperEnvironment{main_,
                                 jobs_,
                                 net_,
                                 udp_,
                                 http_,
                                 echo_,
                                 &UdpHopProber::traceNow,
                                 endpoints_.echoURL,
                                 endpoints_.carrierProbeTarget,
                                 endpoints_.routerProtocol,
                                 endpoints_.upnp};
}

std::unique_ptr<LinuxRemoteAccessEnvironment> makeLinuxRemoteAccessEnvironment(
    Executor& main, std::optional<RemoteAccessEndpoints> endpoints, std::optional<std::string> recordFolder) {
    if (!endpoints) endpoints = RemoteAccessEndpoints::production();
    if (!endpoints) return nullptr;
    return std::make_unique<LinuxRemoteAccessEnvironment>(
        main, std::move(*endpoints),
        recordFolder ? std::move(*recordFolder) : FileKeyValueStore::defaultFolder());
}

std::shared_ptr<RemoteAccess> makeLinuxRemoteAccess(LinuxRemoteAccessEnvironment& environment,
                                                    RemoteAccessOwner owner) {
    return RemoteAccess::create(environment.main(), environment.net(), environment.cloudStore(),
                                PortMapper::create(environment.portMapper()), std::move(owner));
}

}  // namespace kestrune
