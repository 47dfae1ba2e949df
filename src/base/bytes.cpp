#include "base/bytes.hpp"

#include "base/secure_bytes.hpp"

#include <string.h>

namespace kestrune {

void wipeBytes(Bytes& bytes) noexcept {
    wipeMemory(bytes.data(), bytes.size());
    bytes.clear();
}

std::string toHex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

bool fromHex(std::string_view hex, Bytes& out) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Empty text is valid and gives an empty result.
    if (hex.size() % 2) return false;
    Bytes result;
    result.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        result.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    // Assigned only after each pair has parsed, so a failure leaves the caller's out unchanged.
    out = std::move(result);
    return true;
}

}  // namespace kestrune
