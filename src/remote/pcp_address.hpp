#pragma once
// Address text for router answers: parsed with inet_pton and always re-formatted from bytes, so
// text that reaches the phone or the UI never comes from the router as it stood.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

using IPv6Bytes = std::array<std::uint8_t, 16>;

// The 16 bytes of an IPv6 text; a zone after "%" is dropped. IPv4-mapped text (::ffff:a.b.c.d) parses.
std::optional<IPv6Bytes> ipv6Bytes(std::string_view text);
// The system's text form of 16 bytes.
std::optional<std::string> ipv6String(const IPv6Bytes& bytes);
// A byte as decimal text without leading zeros.
std::string decimalText(std::uint8_t value);
// Dotted text of four bytes.
std::string dottedText(const std::uint8_t* four);
// A strict dotted IPv4 text (no octal, no short forms), re-formatted; none otherwise.
std::optional<std::string> canonicalIPv4(std::string_view text);
// A numeric IPv4 or IPv6 host (IPv6 may carry a zone), checked with inet_pton.
bool isNumericHost(std::string_view text);

}  // namespace kestrune
