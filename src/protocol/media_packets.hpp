#pragma once
// Binary payloads of the media frames, all big-endian. Each encoder returns no payload when a value
// is outside what its layout can carry; the caller then sends nothing for that packet.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"

namespace kestrune {

// width i32, height i32, count u8, then per set: length u16 + bytes.
struct VideoFormatPacket {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<Bytes> parameterSets;  // bare NAL units, SPS first, then PPS

    static constexpr std::size_t kMaxParameterSets = 255;
    static constexpr std::size_t kMaxParameterSetSize = 65'535;

    std::optional<Bytes> encoded() const;
    bool operator==(const VideoFormatPacket&) const = default;
};

// 1 for a keyframe or 0, then the AVCC bytes (4-byte NAL lengths).
struct VideoFramePacket {
    bool isKeyframe = false;
    Bytes avcc;

    Bytes encoded() const;
    bool operator==(const VideoFramePacket&) const = default;
};

// rate u32 (rounded, halves away from zero), channels u32, cookie length u32, cookie.
struct AudioFormatPacket {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    Bytes magicCookie;

    std::optional<Bytes> encoded() const;
    bool operator==(const AudioFormatPacket&) const = default;
};

}  // namespace kestrune
