// Runs the port mapper on the real network stack of whatever network namespace it was started in,
// for the namespace tests. Commands come one per line from a descriptor the test holds:
//   start <port>   start and wait until the refresh has been applied
//   renew          move the clock on to the renewal and wait for it
//   stop           stop and wait until the releases have been sent
//   quit
// Every report and every finished command is printed on one line. Each exchange passes the network
// fence: a destination the test did not allow is printed as a breach and not sent.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "platform/linux/curl/curl_http_client.hpp"
#include "platform/linux/curl/curl_public_address_echo.hpp"
#include "platform/linux/net/linux_net_source.hpp"
#include "platform/linux/net/udp_hop_prober.hpp"
#include "remote/counting_jobs.hpp"
#include "remote/ip_address.hpp"
#include "remote/network_fence.hpp"
#include "remote/port_mapper.hpp"
#include "remote/posix_udp_exchange.hpp"
#include "remote/tool_commands.hpp"

using namespace kestrune;

namespace {

using kestrune::testing::CountingJobs;
using kestrune::testing::say;

// Counts the fetches and passes each one on unchanged. It sits inside the fence (FencedEcho wraps
// it in main), so a fetch the fence holds back does not show up in the count.
class CountingEcho final : public PublicAddressEcho {
  public:
    explicit CountingEcho(PublicAddressEcho& inner) : inner_(inner) {}
    std::optional<std::string> fetch(const std::string& url) override {
        // Counted before the call, so a fetch that fails or gives no address counts too.
        ++asked;
        return inner_.fetch(url);
    }
    std::atomic<int> asked{0};

  private:
    PublicAddressEcho& inner_;
};

// Tells port mapping requests apart by their bytes on the wire, because an UdpExchange sees
// nothing but datagrams. It counts calls to sendUDP, whether or not the router answers, and passes
// each request on unchanged.
class CountingUdp final : public UdpExchange {
  public:
    explicit CountingUdp(UdpExchange& inner) : inner_(inner) {}
    std::vector<Bytes> sendUDP(const UdpRequest& request) override {
        // A NAT-PMP mapping request is 12 bytes with opcode 2 (TCP) in byte 1 and the lifetime in
        // bytes 8 to 11. 00020000CA9ECA9E00000E10 has lifetime 0xE10 = 3600 and counts as a map; a
        // lifetime of 0 is a deletion. The size is tested first, so the reads stay inside the
        // payload.
        if (request.port == 5351 && request.payload.size() == 12 && request.payload[1] == 2) {
            const bool deleting = readU32BE(request.payload.data() + 8) == 0;
            ++(deleting ? natPmpDeletes : natPmpMaps);
        }
        // A PCP MAP request is 60 bytes, a 24-byte header and 36 bytes of MAP data, with version 2
        // in byte 0. Its lifetime stands in bytes 4 to 7, not at 8 as in NAT-PMP.
        if (request.port == 5351 && request.payload.size() == 60 && request.payload[0] == 2) {
            const bool deleting = readU32BE(request.payload.data() + 4) == 0;
            ++(deleting ? pcpDeletes : pcpMaps);
        }
        return inner_.sendUDP(request);
    }
    std::atomic<int> natPmpMaps{0};
    std::atomic<int> natPmpDeletes{0};
    std::atomic<int> pcpMaps{0};
    std::atomic<int> pcpDeletes{0};

  private:
    UdpExchange& inner_;
};

std::string describe(const PortMappingState& s) {
    // Indexed by the value of the kind, so the names must keep the order of the enum, and a new
    // kind needs its name at the same position.
    static const char* names[] = {
        "off", "working", "ready", "noPublicAddress", "needsManualForward", "routerRefused", "noRouter"};
    return std::string(names[static_cast<int>(s.kind)]) + " ext=" + s.externalAddress +
           " port=" + std::to_string(s.port) + " method=" + s.method + " local=" + s.localAddress;
}

std::string describe(const IPv6Reachability& r) {
    static const char* names[] = {"unavailable", "unconfirmed", "open"};
    return std::string(names[static_cast<int>(r.kind)]) + " " + r.address;
}

}  // namespace

int main(int argc, char** argv) {
    int commandsFd = -1;
    std::string echoURL, caFile;
    // 0 stands for both "not given" and "not an IPv4 address"; the check after the loop turns
    // either into exit code 2.
    std::uint32_t target = 0;
    kestrune::testing::NetworkFence fence;
    fence.onBreach = [](const std::string& breach) { say("breach " + breach); };
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--commands-fd")
            commandsFd = std::atoi(value.c_str());
        else if (flag == "--echo-url")
            echoURL = value;
        else if (flag == "--ca")
            caFile = value;
        else if (flag == "--allow")
            fence.allow(value);
        else if (flag == "--probe-target")
            target = strictIPv4(value).value_or(0);
        else
            return 2;
    }
    if (commandsFd < 0 || target == 0) return 2;

    // The wrappers below hold references to these objects, so the order of declaration matters:
    // what is used is declared before its user and destroyed after it.
    ManualExecutor main;
    LinuxNetSource net;
    PosixUdpExchange realUdp;
    CurlHttpClient realHttp;
    CurlPublicAddressEcho realEcho(CurlEchoOptions{caFile.empty() ? std::nullopt : std::optional(caFile)});
    // A request goes from the mapper through the fence to the counter and then to the real socket.
    // With the two wrappers swapped, breaches would be counted as sent.
    CountingUdp counted(realUdp);
    kestrune::testing::FencedUdpExchange udp(counted, fence);
    kestrune::testing::FencedHttpClient http(realHttp, fence);
    CountingEcho echo(realEcho);
    kestrune::testing::FencedEcho fencedEcho(echo, fence);
    CountingJobs jobs;
    auto mapper = PortMapper::create(
        PortMapperEnvironment{main, jobs, net, udp, http, fencedEcho, &UdpHopProber::traceNow, echoURL,
                              target, RouterProtocolConfig{}, UPnPClientConfig::multicast()});
    // Set before the first command is read, so the reports of the first start are printed as well.
    mapper->onChange = [&](const PortMappingState& s) {
        say("report " + describe(s) + " | " + describe(mapper->ipv6()));
    };

    auto settle = [&] { return jobs.settle(main); };
    // The arguments are evaluated before the body runs, so with done("start", settle()) the
    // printed state and counters are those after settling. The counters run on from command to
    // command; a test has to compare them with the previous line.
    auto done = [&](const std::string& command, bool settled) {
        say("done " + command + (settled ? "" : " unsettled") + " state=" + describe(mapper->state()) +
            " ipv6=" + describe(mapper->ipv6()) +
            " natpmp-maps=" + std::to_string(counted.natPmpMaps.load()) +
            " natpmp-deletes=" + std::to_string(counted.natPmpDeletes.load()) +
            " pcp-maps=" + std::to_string(counted.pcpMaps.load()) + " pcp-deletes=" +
            std::to_string(counted.pcpDeletes.load()) + " echo=" + std::to_string(echo.asked.load()));
    };

    // A line that is none of the known commands gets no "done" line, and reading goes on.
    // Returning false, as for "quit", ends the loop.
    const bool read = kestrune::testing::forEachCommand(commandsFd, [&](const std::string& line) {
        if (line.starts_with("start ")) {
            mapper->start(static_cast<std::uint16_t>(std::atoi(line.c_str() + 6)));
            done("start", settle());
        } else if (line == "renew") {
            // Moves the manual clock instead of waiting, so a renewal takes no real time of that
            // length.
            main.advance(PortMapper::kRenewInterval);
            done("renew", settle());
        } else if (line == "stop") {
            bool released = false;
            mapper->terminate([&] { released = true; });
            // Two stages: first the mapper's own callback, then the remaining jobs. If the
            // callback has not come within the limit, settle() is skipped and the line says
            // "unsettled".
            const bool settled = main.runUntil([&] { return released; }, std::chrono::minutes(2)) && settle();
            done("stop", settled);
        }
        return line != "quit";
    });
    return read ? 0 : 2;
}
