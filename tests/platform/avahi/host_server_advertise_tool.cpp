// Runs the host server with its DNS-SD advertising on avahi-daemon, as the program does, for the
// DNS-SD tests that start it inside their own network namespace.
// Usage: host_server_advertise_tool NAME HOST_ID STOP_PAIRING_FILE
// Prints "session port N" and "pairing port N"; stops pairing once STOP_PAIRING_FILE exists.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/logger.hpp"
#include "base/poll_executor.hpp"
#include "platform/linux/avahi/avahi_advertiser.hpp"
#include "session/host_server.hpp"
#include "session/tls_transport_factory.hpp"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrune;
    if (argc != 4) return 2;
    setLogSink([](const LogRecord& r) { say(std::string(r.message)); });
    const std::string name = argv[1];
    const std::string hostID = argv[2];
    const std::string stopFile = argv[3];

    PollExecutor executor;
    TLSTransportFactory transport(executor);
    AvahiAdvertiser advertiser(executor);
    auto server = std::make_shared<HostServer>(executor, transport, &advertiser);
    server->onPortChange = [](std::uint16_t port) { say("session port " + std::to_string(port)); };
    server->onPairingPortChange = [&] {
        say(server->pairingPort() ? "pairing port " + std::to_string(*server->pairingPort())
                                  : "pairing stopped");
    };
    server->start(hostID, Bytes(32, 0x42), name);
    server->startPairing("042917", hostID, name);

    bool stopped = false;
    std::function<void()> check = [&] {
        if (!stopped && ::access(stopFile.c_str(), F_OK) == 0) {
            stopped = true;
            server->stopPairing();
        }
        executor.after(std::chrono::milliseconds(50), check);
    };
    check();
    executor.run();
    return 0;
}
