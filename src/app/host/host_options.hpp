#pragma once
// What the host program is told on its command line.
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

struct HostOptions {
    std::string display;  // empty: $DISPLAY
    // Phones only from this machine: the listener on 127.0.0.1, no DNS-SD, no router port mapping
    // and no update check, so nothing is sent beyond the loopback interface.
    bool loopbackOnly = false;
    bool help = false;

    static constexpr const char* kUsage =
        "usage: kestrune-host [--display :N] [--loopback-only]\n"
        "  --display :N      the X display to share (default: $DISPLAY)\n"
        "  --loopback-only   accept phones from this machine only (127.0.0.1): no DNS-SD, no router\n"
        "                    port mapping, no update check\n";

    // None for an argument it does not know.
    static std::optional<HostOptions> parse(const std::vector<std::string>& arguments);
};

}  // namespace kestrune
