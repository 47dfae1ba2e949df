#include "remote/ip_address.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace kestrune {

std::optional<std::uint32_t> strictIPv4(std::string_view text) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        unsigned part = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            part = part * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || part > 255) return std::nullopt;
        if (digits > 1 && text[i - digits] == '0') return std::nullopt;  // 010 would be octal elsewhere
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != text.size()) return std::nullopt;
    return value;
}

std::optional<IPv6Bytes> strictIPv6(std::string_view text) {
    // INET6_ADDRSTRLEN covers the longest form, with an embedded IPv4 address.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    char buffer[INET6_ADDRSTRLEN];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    IPv6Bytes out{};
    if (::inet_pton(AF_INET6, buffer, out.data()) != 1) return std::nullopt;
    return out;
}

std::optional<IPv6Bytes> parseHostAddress(std::string_view text) {
    if (auto v4 = strictIPv4(text)) return ipv4Mapped(*v4);
    const auto percent = text.find('%');
    if (percent != std::string_view::npos) {
        const auto zone = text.substr(percent + 1);
        if (zone.empty() || zone.size() > 15) return std::nullopt;  // IFNAMSIZ less the terminator
        text = text.substr(0, percent);
    }
    return strictIPv6(text);
}

std::string formatIPv4(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::string formatIPv6(const IPv6Bytes& address) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, address.data(), buffer, sizeof buffer)) return {};
    return buffer;
}

std::uint32_t ipv4FromBytes(const std::uint8_t* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::string formatIPv4Bytes(const std::uint8_t* fourBytes) {
    return formatIPv4(ipv4FromBytes(fourBytes));
}

IPv6Bytes ipv4Mapped(std::uint32_t a) {
    IPv6Bytes out{};
    out[10] = 0xFF;
    out[11] = 0xFF;
    out[12] = static_cast<std::uint8_t>(a >> 24);
    out[13] = static_cast<std::uint8_t>(a >> 16);
    out[14] = static_cast<std::uint8_t>(a >> 8);
    out[15] = static_cast<std::uint8_t>(a);
    return out;
}

std::optional<std::uint32_t> mappedIPv4(const IPv6Bytes& a) {
    for (int i = 0; i < 10; ++i)
        if (a[i] != 0) return std::nullopt;
    if (a[10] != 0xFF || a[11] != 0xFF) return std::nullopt;
    return ipv4FromBytes(a.data() + 12);
}

std::string withZone(const std::string& address, const std::string& interfaceName) {
    if (address.find('%') != std::string::npos) return address;
    return address + "%" + interfaceName;
}

bool isPrivateIPv4(std::uint32_t a) {
    return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168);
}
bool isCarrierGradeIPv4(std::uint32_t a) {
    return (a >> 22) == 401;
}
bool isLinkLocalIPv4(std::uint32_t a) {
    return (a >> 16) == ((169u << 8) | 254);
}
bool isLoopbackIPv4(std::uint32_t a) {
    return (a >> 24) == 127;
}
bool isGlobalIPv6(const IPv6Bytes& a) {
    return (a[0] & 0xE0) == 0x20;
}
bool isLinkLocalIPv6(const IPv6Bytes& a) {
    return a[0] == 0xFE && (a[1] & 0xC0) == 0x80;
}
bool isUniqueLocalIPv6(const IPv6Bytes& a) {
    return (a[0] & 0xFE) == 0xFC;
}

IPv6Prefix prefix64(const IPv6Bytes& a) {
    IPv6Prefix out{};
    std::memcpy(out.data(), a.data(), out.size());
    return out;
}

bool isLocal(const IPv6Bytes& address, const std::set<IPv6Prefix>& localPrefixes) {
    if (auto v4 = mappedIPv4(address)) return isPrivateIPv4(*v4) || isLinkLocalIPv4(*v4);
    if (isLinkLocalIPv6(address) || isUniqueLocalIPv6(address)) return true;
    return localPrefixes.count(prefix64(address)) > 0;
}

bool isLocal(std::string_view host, const std::set<IPv6Prefix>& localPrefixes) {
    const auto address = parseHostAddress(host);
    return address && isLocal(*address, localPrefixes);
}

}  // namespace kestrune
