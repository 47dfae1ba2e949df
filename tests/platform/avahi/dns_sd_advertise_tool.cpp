// Advertises the session and pairing services through avahi-daemon, as the host does, for the
// DNS-SD tests that run it inside their own network namespace.
// Usage: dns_sd_advertise_tool NAME HOST_ID SESSION_PORT PAIRING_PORT STOP_PAIRING_FILE
// The pairing service is withdrawn once STOP_PAIRING_FILE exists.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/logger.hpp"
#include "base/poll_executor.hpp"
#include "platform/linux/avahi/avahi_advertiser.hpp"

int main(int argc, char** argv) {
    using namespace kestrune;
    if (argc != 6) return 2;
    setLogSink([](const LogRecord& r) {
        std::printf("%.*s\n", int(r.message.size()), r.message.data());
        std::fflush(stdout);
    });
    const std::string name = argv[1];
    const std::string hostID = argv[2];
    const auto sessionPort = static_cast<std::uint16_t>(std::stoi(argv[3]));
    const auto pairingPort = static_cast<std::uint16_t>(std::stoi(argv[4]));
    const std::string stopFile = argv[5];

    PollExecutor executor;
    AvahiAdvertiser advertiser(executor);
    auto session = advertiser.advertise({name, "_quorvale._tcp", sessionPort, {{"id", hostID}}});
    auto pairing = advertiser.advertise({name, "_quorvale-pair._tcp", pairingPort, {{"id", hostID}}});

    std::function<void()> check = [&] {
        if (pairing && ::access(stopFile.c_str(), F_OK) == 0) {
            pairing.reset();
            std::printf("pairing withdrawn\n");
            std::fflush(stdout);
        }
        executor.after(std::chrono::milliseconds(50), check);
    };
    check();
    executor.run();
    return 0;
}
