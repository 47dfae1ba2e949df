#pragma once
// The host program's remote-access pieces on Linux, and the one place their real endpoints are named:
// the default gateway and IPv6 router from /proc, the SSDP multicast group, the NAT-PMP/PCP port,
// and the public-address echo and carrier-grade probe target fixed when the host is built.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/remote_access/remote_access.hpp"
#include "platform/linux/curl/curl_http_client.hpp"
#include "platform/linux/curl/curl_public_address_echo.hpp"
#include "platform/linux/net/linux_net_source.hpp"
#include "remote/background_jobs.hpp"
#include "remote/file_key_value_store.hpp"
#include "remote/port_mapper_environment.hpp"
#include "remote/posix_udp_exchange.hpp"

namespace kestrune {

struct RemoteAccessEndpoints {
    std::string echoURL;
    std::uint32_t carrierProbeTarget = 0;  // host byte order
    RouterProtocolConfig routerProtocol;
    UPnPClientConfig upnp;

    // The build's settings; none when they do not form an https URL and a numeric IPv4 address.
    static std::optional<RemoteAccessEndpoints> production();
};

class LinuxRemoteAccessEnvironment {
  public:
    LinuxRemoteAccessEnvironment(Executor& main, RemoteAccessEndpoints endpoints, std::string cloudFolder);
    LinuxRemoteAccessEnvironment(const LinuxRemoteAccessEnvironment&) = delete;
    LinuxRemoteAccessEnvironment& operator=(const LinuxRemoteAccessEnvironment&) = delete;

    // For PortMapper::create; refers to this object, which must outlive the mapper.
    PortMapperEnvironment portMapper();
    Executor& main() { return main_; }
    NetSource& net() { return net_; }
    FileKeyValueStore& cloudStore() { return cloudStore_; }
    const RemoteAccessEndpoints& endpoints() const { return endpoints_; }

  private:
    Executor& main_;
    RemoteAccessEndpoints endpoints_;
    LinuxNetSource net_;
    PosixUdpExchange udp_;
    CurlHttpClient http_;
    CurlPublicAddressEcho echo_;
    FileKeyValueStore cloudStore_;
    SerialBackgroundJobs jobs_;  // last: its jobs finish before the pieces they use go
};

// The program's environment with the build's endpoints (or the given ones) and the record beside the
// identity (or in the given folder); none when the build's endpoint settings are unusable.
std::unique_ptr<LinuxRemoteAccessEnvironment> makeLinuxRemoteAccessEnvironment(
    Executor& main, std::optional<RemoteAccessEndpoints> endpoints = std::nullopt,
    std::optional<std::string> recordFolder = std::nullopt);

// The driver with the real port mapper over that environment, which must outlive it.
std::shared_ptr<RemoteAccess> makeLinuxRemoteAccess(LinuxRemoteAccessEnvironment& environment,
                                                    RemoteAccessOwner owner);

}  // namespace kestrune
