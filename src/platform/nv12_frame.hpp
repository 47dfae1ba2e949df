#pragma once
// One captured picture in NV12 (a luma plane, then one plane of interleaved Cb/Cr at half size):
// what capture hands to the video encoder.
#include <cstdint>

#include "base/bytes.hpp"

namespace kestrune {

// Host-clock times (hostTimeMicros) of one picture on its way out, for measuring each stage; 0
// where a stage did not note its time.
struct FrameTimes {
    std::int64_t damageUs = 0;     // the newest change this picture holds was reported
    std::int64_t grabbedUs = 0;    // the grab (and the cursor) done
    std::int64_t convertedUs = 0;  // NV12 ready
    std::int64_t submittedUs = 0;  // handed to the encoder
    std::int64_t encodedUs = 0;    // the encoder's output ready
};

struct Nv12Frame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t strideY = 0;     // bytes per luma row
    std::int32_t strideUV = 0;    // bytes per chroma row (width rounded up to even, Cb and Cr interleaved)
    Bytes y;                      // height rows of strideY bytes
    Bytes uv;                     // (height + 1) / 2 rows of strideUV bytes
    std::int64_t grabTimeUs = 0;  // host clock (hostTimeMicros) when the grab began
    FrameTimes times;

    // A frame with tight strides and both planes allocated (black luma, neutral chroma).
    static Nv12Frame make(std::int32_t width, std::int32_t height) {
        Nv12Frame f;
        f.width = width;
        f.height = height;
        f.strideY = width;
        f.strideUV = (width + 1) / 2 * 2;
        f.y.assign(static_cast<std::size_t>(f.strideY) * static_cast<std::size_t>(height), 16);
        f.uv.assign(static_cast<std::size_t>(f.strideUV) * static_cast<std::size_t>((height + 1) / 2), 128);
        return f;
    }
    // True when the planes hold what the dimensions and strides promise.
    bool isValid() const {
        if (width <= 0 || height <= 0 || strideY < width || strideUV < (width + 1) / 2 * 2) return false;
        return y.size() >= static_cast<std::size_t>(strideY) * static_cast<std::size_t>(height) &&
               uv.size() >= static_cast<std::size_t>(strideUV) * static_cast<std::size_t>((height + 1) / 2);
    }
};

}  // namespace kestrune
