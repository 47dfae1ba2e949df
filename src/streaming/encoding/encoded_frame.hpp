#pragma once
// Reading one compressed output back into what goes on the wire.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "platform/video_encoder.hpp"

namespace kestrune {

struct EncodedFrame {
    std::int32_t width = 0;  // 0 when not read (every non-keyframe)
    std::int32_t height = 0;
    std::optional<std::vector<Bytes>> parameterSets;  // keyframes only, when the format gives them
    bool isKeyframe = false;
    Bytes avcc;
    std::int64_t presentationTimeUs = 0;
    std::int64_t grabTimeUs = 0;
    FrameTimes times;
};

struct ParameterSets {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<Bytes> sets;
};

// None (a failure) when the output has no bytes.
std::optional<EncodedFrame> extractEncodedFrame(const CompressedSample& sample);

// The dimensions and the H.264 parameter sets in index order; none when the sets cannot be read.
std::optional<ParameterSets> parameterSets(const VideoFormatDescription& description);

}  // namespace kestrune
