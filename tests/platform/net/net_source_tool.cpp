// Runs the Linux network source or the hop prober in whatever network namespace it was started in,
// and prints what it found, for the namespace tests:
//   net_source_tool routes <interface>   the default gateway and the IPv6 router, from /proc
//   net_source_tool hops <IPv4 target>    the first three hops and the carrier-grade verdict
#include <cstdio>
#include <cstring>
#include <string>

#include "base/poll_executor.hpp"
#include "platform/linux/net/linux_net_source.hpp"
#include "platform/linux/net/udp_hop_prober.hpp"
#include "remote/network_info.hpp"

using namespace kestrune;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (std::strcmp(argv[1], "routes") == 0) {
        LinuxNetSource source;
        std::printf("gateway %s\n", NetworkInfo::ipv4Gateway(source).value_or("none").c_str());
        std::printf("router %s\n", NetworkInfo::ipv6Gateway(source, argv[2]).value_or("none").c_str());
        return 0;
    }
    if (std::strcmp(argv[1], "hops") == 0) {
        const auto target = strictIPv4(argv[2]);
        if (!target) return 2;
        PollExecutor executor;
        UdpHopProber prober(executor);
        bool done = false;
        prober.trace(*target, HopProbeOptions{3, std::chrono::seconds(5)}, [&](std::vector<Hop> hops) {
            for (const auto& hop : hops)
                std::printf("hop %d %s\n", hop.ttl, hop.address ? formatIPv4(*hop.address).c_str() : "*");
            std::printf("carrierNAT %s\n", NetworkInfo::isBehindCarrierNAT(hops) ? "yes" : "no");
            std::printf("on main %s\n", executor.isCurrent() ? "yes" : "no");
            done = true;
        });
        if (!executor.runUntil([&] { return done; }, std::chrono::seconds(30))) return 1;
        return 0;
    }
    return 2;
}
