/*
 * Formats an endpoint as host:port, bracketing hosts that contain a colon (IPv6).
 */
#include "session/transport.hpp"

namespace kestrune {

std::string Endpoint::description() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace kestrune
