#pragma once
// Everything the port mapper reaches the network through. There is no default: the program's wiring
// names the real gateway lookup, SSDP group, echo service and probe target, tests name local fakes,
// and a forgotten piece fails to compile instead of reaching the machine's real router.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "platform/hop_prober.hpp"
#include "platform/net_source.hpp"
#include "remote/background_jobs.hpp"
#include "remote/http_client.hpp"
#include "remote/public_address_echo.hpp"
#include "remote/router_protocol_config.hpp"
#include "remote/udp_exchange.hpp"
#include "remote/upnp_client.hpp"

namespace kestrune {

// The probes toward a target, blocking the calling job (UdpHopProber::traceNow in the program).
using HopTrace = std::function<std::vector<Hop>(std::uint32_t target, HopProbeOptions options)>;

// Every referenced object outlives the mapper and every job it started; the jobs object is destroyed
// (and so finishes its jobs) before the others and before the main executor.
struct PortMapperEnvironment {
    Executor& main;        // reports, and the renewal timer on the continuous clock
    BackgroundJobs& jobs;  // the router exchanges
    NetSource& net;        // interfaces, the default gateway and the IPv6 router
    UdpExchange& udp;      // NAT-PMP, PCP and the SSDP search
    HttpClient& http;      // UPnP descriptions and actions
    PublicAddressEcho& echo;
    HopTrace traceHops;
    std::string echoURL;               // an https URL
    std::uint32_t carrierProbeTarget;  // a public resolver's IPv4 address, host byte order
    RouterProtocolConfig routerProtocol;
    UPnPClientConfig upnp;  // where the search goes and how long it waits
};

}  // namespace kestrune
