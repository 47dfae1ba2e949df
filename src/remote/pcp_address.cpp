#include "remote/pcp_address.hpp"

#include <arpa/inet.h>

namespace kestrune {

std::optional<IPv6Bytes> ipv6Bytes(std::string_view text) {
    const std::string address(text.substr(0, text.find('%')));
    IPv6Bytes out{};
    if (::inet_pton(AF_INET6, address.c_str(), out.data()) != 1) return std::nullopt;
    return out;
}

std::optional<std::string> ipv6String(const IPv6Bytes& bytes) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer)) return std::nullopt;
    return std::string(buffer);
}

std::string decimalText(std::uint8_t value) {
    return std::to_string(value);
}

std::string dottedText(const std::uint8_t* four) {
    return decimalText(four[0]) + "." + decimalText(four[1]) + "." + decimalText(four[2]) + "." +
           decimalText(four[3]);
}

std::optional<std::string> canonicalIPv4(std::string_view text) {
    if (text.size() > INET_ADDRSTRLEN) return std::nullopt;
    const std::string copy(text);
    std::uint8_t bytes[4];
    if (::inet_pton(AF_INET, copy.c_str(), bytes) != 1) return std::nullopt;
    return dottedText(bytes);
}

bool isNumericHost(std::string_view text) {
    if (text.size() > 64) return false;
    if (canonicalIPv4(text)) return true;
    const auto zone = text.find('%');
    if (zone != std::string_view::npos && zone + 1 >= text.size()) return false;
    return ipv6Bytes(text).has_value();
}

}  // namespace kestrune
