/*
 * Range-checks a raw kind number before casting it to WireKind.
 */
#include "protocol/wire_message.hpp"

namespace kestrune {

std::optional<WireKind> wireKindFromRaw(std::uint32_t raw) {
    if (raw < 1 || raw > 5) return std::nullopt;
    return static_cast<WireKind>(raw);
}

}  // namespace kestrune
