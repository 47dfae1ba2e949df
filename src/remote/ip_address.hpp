#pragma once
// IP addresses as bytes and numbers, their strict text forms and the ranges the host cares about.
// IPv4 values are 32-bit numbers in host byte order (192.168.0.1 is 0xC0A80001).
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kestrune {

using IPv6Bytes = std::array<std::uint8_t, 16>;
using IPv6Prefix = std::array<std::uint8_t, 8>;

// Exactly four decimal parts 0-255 without leading zeros: the only form accepted from outside text
// (routers, echo services, settings). 010.1.1.1, 1.1, 0x7f.0.0.1 and "1.2.3.4 " are refused, where
// the C resolver would read octal, short or hexadecimal forms.
std::optional<std::uint32_t> strictIPv4(std::string_view text);
// An IPv6 address in the standard text form, with no zone.
std::optional<IPv6Bytes> strictIPv6(std::string_view text);
// A peer's host text: strict IPv4 (returned IPv4-mapped) or strict IPv6 with an optional zone.
std::optional<IPv6Bytes> parseHostAddress(std::string_view text);

std::string formatIPv4(std::uint32_t address);
std::string formatIPv6(const IPv6Bytes& address);
std::string formatIPv4Bytes(const std::uint8_t* fourBytes);
std::uint32_t ipv4FromBytes(const std::uint8_t* fourBytes);
IPv6Bytes ipv4Mapped(std::uint32_t address);
std::optional<std::uint32_t> mappedIPv4(const IPv6Bytes& address);

// fe80::1 becomes fe80::1%eth0; a text that already names its zone is kept as it is.
std::string withZone(const std::string& address, const std::string& interfaceName);

bool isPrivateIPv4(std::uint32_t a);         // 10/8, 172.16/12, 192.168/16
bool isCarrierGradeIPv4(std::uint32_t a);    // 100.64/10
bool isLinkLocalIPv4(std::uint32_t a);       // 169.254/16
bool isLoopbackIPv4(std::uint32_t a);        // 127/8
bool isGlobalIPv6(const IPv6Bytes& a);       // 2000::/3
bool isLinkLocalIPv6(const IPv6Bytes& a);    // fe80::/10
bool isUniqueLocalIPv6(const IPv6Bytes& a);  // fc00::/7
IPv6Prefix prefix64(const IPv6Bytes& a);

// Whether a peer is on the local network: private and link-local IPv4 (also IPv4-mapped), link-local
// and unique-local IPv6, or an IPv6 address in one of the computer's own /64 prefixes. Loopback and
// carrier-grade addresses are not local.
bool isLocal(const IPv6Bytes& address, const std::set<IPv6Prefix>& localPrefixes);
// A host name, or text that is no address, is not local.
bool isLocal(std::string_view host, const std::set<IPv6Prefix>& localPrefixes);

}  // namespace kestrune
