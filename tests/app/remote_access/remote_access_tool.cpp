// Runs the remote-access driver with the real port mapper and the program's Linux pieces on the
// network stack of whatever namespace it was started in, for the namespace tests. Commands come one
// per line from a descriptor the test holds:
//   port <n>       the session listener reports its port
//   allow on|off   the user changes the setting (written, applied, then welcome, as the setter does)
//   quit           clean-up at exit: the mappings are released
// Each command waits until the mapper's jobs have settled and prints one "done" line; every welcome
// prints the addresses and the summary the phone would get. Each exchange passes the network fence:
// a destination the test did not allow is printed as a breach and not sent.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/linux/linux_remote_access_environment.hpp"
#include "base/manual_executor.hpp"
#include "remote/counting_jobs.hpp"
#include "remote/ip_address.hpp"
#include "remote/network_fence.hpp"
#include "remote/tool_commands.hpp"

using namespace kestrune;

namespace {

using kestrune::testing::CountingJobs;
using kestrune::testing::say;

constexpr const char* kHostID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

std::string describe(const std::vector<HostAddress>& list) {
    static const char* kinds[] = {"lan", "vpn", "internet", "manual"};
    std::string out;
    for (const auto& a : list)
        out += (out.empty() ? "" : ",") + a.host + "/" + std::to_string(a.port) + "/" +
               kinds[static_cast<int>(a.kind)];
    return out;
}

std::string describe(const RemoteAccessInfo& info) {
    static const char* statuses[] = {"off",         "working", "ready", "needsRouterSetting",
                                     "notPossible", "noRouter"};
    return std::string("on=") + (info.isOn ? "1" : "0") +
           " status=" + statuses[static_cast<int>(info.status)] +
           " port=" + std::to_string(info.port.value_or(0)) + " local=" + info.localAddress.value_or("");
}

std::string describe(const PortMappingState& s) {
    static const char* names[] = {
        "off", "working", "ready", "noPublicAddress", "needsManualForward", "routerRefused", "noRouter"};
    return std::string(names[static_cast<int>(s.kind)]) + " ext=" + s.externalAddress +
           " port=" + std::to_string(s.port) + " method=" + s.method;
}

}  // namespace

int main(int argc, char** argv) {
    int commandsFd = -1;
    std::string recordFolder;
    RemoteAccessEndpoints endpoints;
    endpoints.upnp = UPnPClientConfig::multicast();
    kestrune::testing::NetworkFence fence;
    fence.onBreach = [](const std::string& breach) { say("breach " + breach); };
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--commands-fd")
            commandsFd = std::atoi(value.c_str());
        else if (flag == "--record-folder")
            recordFolder = value;
        else if (flag == "--echo-url")
            endpoints.echoURL = value;
        else if (flag == "--allow")
            fence.allow(value);
        else if (flag == "--probe-target")
            endpoints.carrierProbeTarget = strictIPv4(value).value_or(0);
        else
            return 2;
    }
    if (commandsFd < 0 || recordFolder.empty() || endpoints.carrierProbeTarget == 0) return 2;

    ManualExecutor main;
    LinuxRemoteAccessEnvironment environment(main, endpoints, recordFolder);
    // The program's pieces, each exchange through the fence, and jobs the tool can wait for.
    const auto real = environment.portMapper();
    CountingJobs jobs;
    kestrune::testing::FencedUdpExchange udp(real.udp, fence);
    kestrune::testing::FencedHttpClient http(real.http, fence);
    kestrune::testing::FencedEcho echo(real.echo, fence);
    auto mapper = PortMapper::create(
        PortMapperEnvironment{real.main, jobs, real.net, udp, http, echo, real.traceHops, real.echoURL,
                              real.carrierProbeTarget, real.routerProtocol, real.upnp});

    bool allowed = false;
    std::uint16_t port = 0;
    auto access = RemoteAccess::create(main, environment.net(), environment.cloudStore(), mapper,
                                       {[&] { return allowed; }, [&] { return port; }, [] { return kHostID; },
                                        [] { return std::string("Namespace host"); }});
    access->onWelcome = [&] {
        say("welcome " + describe(access->remoteAccessInfo()) +
            " addresses=" + describe(access->sharedAddresses()));
    };

    auto settle = [&] {
        if (!jobs.settle(main)) return false;
        environment.cloudStore().drain();
        return true;
    };
    auto done = [&](const std::string& command, bool settled) {
        say("done " + command + (settled ? "" : " unsettled") +
            " state=" + describe(access->remoteAccessState()) + " | " + describe(access->remoteAccessInfo()) +
            " shared=" + describe(access->lastSharedAddresses()));
    };

    const bool read = kestrune::testing::forEachCommand(commandsFd, [&](const std::string& line) {
        if (line.starts_with("port ")) {
            port = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
            access->serverPortChanged();
            done("port", settle());
        } else if (line == "allow on" || line == "allow off") {
            allowed = line == "allow on";
            access->applyRemoteAccess();
            access->onWelcome();
            done("allow", settle());
        }
        return line != "quit";
    });
    if (!read) return 2;
    bool released = false;
    access->terminate([&] { released = true; });
    main.runUntil([&] { return released; }, std::chrono::minutes(2));
    return 0;
}
