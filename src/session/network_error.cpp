#include "session/network_error.hpp"

#include <cstring>

namespace kestrune {

NetworkError NetworkError::posix(int code) {
    return {Domain::posix, code, std::strerror(code)};
}

NetworkError NetworkError::tls(int reason, std::string description) {
    return {Domain::tls, reason, std::move(description)};
}

NetworkError NetworkError::protocol(int reason, std::string description) {
    return {Domain::protocol, reason, std::move(description)};
}

std::string describe(const OptionalNetworkError& error) {
    if (!error) return "none";
    const char* domain = error->domain == NetworkError::Domain::posix ? "posix"
                         : error->domain == NetworkError::Domain::tls ? "tls"
                                                                      : "protocol";
    return std::string(domain) + "(" + std::to_string(error->code) + ": " + error->description + ")";
}

}  // namespace kestrune
