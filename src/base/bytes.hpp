#pragma once
// Byte buffers and big-endian helpers shared by the wire code.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline void appendU16BE(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline void appendU32BE(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline std::uint16_t readU16BE(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t readU32BE(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

inline std::string_view textOf(ByteView b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Zeroes the bytes where they are (a store the compiler may not drop), then empties the buffer.
void wipeBytes(Bytes& bytes) noexcept;

// Lower-case hex, for test output and key fingerprints.
std::string toHex(ByteView bytes);
// Parses hex (either case, no separators); fails on odd length or other characters.
bool fromHex(std::string_view hex, Bytes& out);

}  // namespace kestrune
