/*
 * Packs media values into byte payloads, checking ranges before any narrowing cast.
 */
#include "protocol/media_packets.hpp"

#include <cmath>
#include <limits>

namespace kestrune {

std::optional<Bytes> VideoFormatPacket::encoded() const {
    if (parameterSets.size() > kMaxParameterSets) return std::nullopt;
    // Width, height and count take 4 + 4 + 1 bytes. Sets of 20 and 4 bytes add 22 and 6, giving
    // 37.
    std::size_t size = 9;
    for (const auto& set : parameterSets) {
        if (set.size() > kMaxParameterSetSize) return std::nullopt;
        size += 2 + set.size();
    }
    Bytes out;
    out.reserve(size);
    // The cast keeps the bits of a negative value: -1 becomes four 0xFF bytes.
    appendU32BE(out, static_cast<std::uint32_t>(width));
    appendU32BE(out, static_cast<std::uint32_t>(height));
    out.push_back(static_cast<std::uint8_t>(parameterSets.size()));
    for (const auto& set : parameterSets) {
        appendU16BE(out, static_cast<std::uint16_t>(set.size()));
        out.insert(out.end(), set.begin(), set.end());
    }
    return out;
}

Bytes VideoFramePacket::encoded() const {
    Bytes out;
    out.reserve(avcc.size() + 1);
    out.push_back(isKeyframe ? 1 : 0);
    out.insert(out.end(), avcc.begin(), avcc.end());
    return out;
}

std::optional<Bytes> AudioFormatPacket::encoded() const {
    // NaN would pass both comparisons below and make the cast undefined.
    if (!std::isfinite(sampleRate)) return std::nullopt;
    const double rounded = std::round(sampleRate);  // halves away from zero
    // The check follows rounding: 4294967295.5 rounds up to 2^32 and is refused, while -0.4 rounds
    // to zero and is sent as 0.
    if (rounded < 0 || rounded >= 4'294'967'296.0) return std::nullopt;
    if (magicCookie.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    Bytes out;
    out.reserve(12 + magicCookie.size());
    appendU32BE(out, static_cast<std::uint32_t>(rounded));
    appendU32BE(out, channels);
    appendU32BE(out, static_cast<std::uint32_t>(magicCookie.size()));
    out.insert(out.end(), magicCookie.begin(), magicCookie.end());
    return out;
}

}  // namespace kestrune
