#pragma once
// A home network in memory for the port mapper's environment: a scripted router at the default
// gateway, the public-address echo, held background jobs and the network fence every exchange
// passes. Tests add interfaces and script the router, then make the mapper from environment().
#include <cstdio>
#include <string>

#include "base/manual_executor.hpp"
#include "remote/held_jobs.hpp"
#include "remote/ip_address.hpp"
#include "remote/loopback_address.hpp"
#include "remote/net_fakes.hpp"
#include "remote/network_fence.hpp"
#include "remote/port_mapper_environment.hpp"
#include "remote/scripted_router.hpp"

namespace kestrune::testing {

struct ScriptedHome {
    ScriptedHome() {
        router.gateway = gateway;
        router.searchHost = loopbackAddress(250);
        net.ipv4Table = routeTable(gateway);
        upnp.searchHost = router.searchHost;
        upnp.searchPort = router.searchPort;
    }

    // The /proc/net/route line of a default route through gateway.
    static std::string routeTable(const std::string& gateway) {
        const auto g = strictIPv4(gateway).value();
        char hex[9];
        std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", g & 0xFF, (g >> 8) & 0xFF, (g >> 16) & 0xFF,
                      g >> 24);
        return std::string(
                   "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n") +
               "eth0\t00000000\t" + hex + "\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    }

    // The mapper's environment over this home; the echo answers at a loopback address behind the
    // fence and the carrier-grade probe aims at a documentation address.
    PortMapperEnvironment environment(HopTrace trace) {
        return PortMapperEnvironment{main,
                                     jobs,
                                     net,
                                     udp,
                                     http,
                                     fencedEcho,
                                     std::move(trace),
                                     "https://" + loopbackAddress(251) + "/ip",
                                     *strictIPv4("198.51.100.53"),
                                     RouterProtocolConfig{},
                                     upnp};
    }

    // Runs held jobs and what they post until nothing is left.
    void settle() {
        do main.runUntilIdle();
        while (jobs.runNext());
    }

    const std::string gateway = loopbackAddress(1);
    const std::string local = loopbackAddress(20);
    ManualExecutor main;
    HeldJobs jobs;
    FakeNetSource net;
    ScriptedRouter router;
    ScriptedEcho echo;
    NetworkFence fence;
    FencedUdpExchange udp{router, fence};
    FencedHttpClient http{router, fence};
    FencedEcho fencedEcho{echo, fence};
    UPnPClientConfig upnp;
};

}  // namespace kestrune::testing
