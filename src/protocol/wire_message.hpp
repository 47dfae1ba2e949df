#pragma once
// One framed message: its kind and its payload bytes.
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"

namespace kestrune {

enum class WireKind : std::uint32_t {
    control = 1,
    videoFormat = 2,
    videoFrame = 3,
    audioFormat = 4,
    audioPacket = 5
};

// No kind for 0 and for everything above 5.
std::optional<WireKind> wireKindFromRaw(std::uint32_t raw);

inline std::uint32_t rawValue(WireKind kind) {
    return static_cast<std::uint32_t>(kind);
}

struct WireMessage {
    WireKind kind;
    Bytes payload;
    bool operator==(const WireMessage&) const = default;
};

}  // namespace kestrune
