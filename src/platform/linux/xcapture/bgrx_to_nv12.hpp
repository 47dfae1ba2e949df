#pragma once
// BGRx to NV12 with BT.709 in video range (Y 16...235, Cb and Cr 16...240), as the encoder's stream
// says; libyuv only converts with BT.601. Chroma is the mean of each 2x2 block; an odd last row or
// column counts twice.
#include <cstdint>

namespace kestrune {

struct Nv12Planes {
    std::uint8_t* y = nullptr;
    std::int32_t strideY = 0;
    std::uint8_t* uv = nullptr;  // Cb, Cr interleaved
    std::int32_t strideUV = 0;
};

// One pixel at a time: the definition the fast form is checked against.
void bgrxToNv12Reference(const std::uint8_t* src, std::int32_t srcStride, std::int32_t width,
                         std::int32_t height, const Nv12Planes& out);

// The same result in one pass over the picture, with AVX2 where the processor has it.
void bgrxToNv12(const std::uint8_t* src, std::int32_t srcStride, std::int32_t width, std::int32_t height,
                const Nv12Planes& out);

bool bgrxToNv12IsVectorised();

}  // namespace kestrune
