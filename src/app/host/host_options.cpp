#include "app/host/host_options.hpp"

namespace kestrune {

std::optional<HostOptions> HostOptions::parse(const std::vector<std::string>& arguments) {
    HostOptions o;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--display" && i + 1 < arguments.size() && !arguments[i + 1].empty()) {
            o.display = arguments[++i];
        } else if (a == "--loopback-only") {
            o.loopbackOnly = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

}  // namespace kestrune
