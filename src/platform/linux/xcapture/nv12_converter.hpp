#pragma once
// BGRx (X's 32-bit Z-pixmap layout, libyuv's "ARGB") to NV12 at the output size, BT.709 video
// range: scaled with libyuv keeping the picture's shape, centred, the rest black. Also draws the
// pointer's cursor.
#include <cstdint>
#include <vector>

#include "platform/nv12_frame.hpp"

namespace kestrune {

struct BgrxImage {
    std::uint8_t* data = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;  // bytes per row
};

// Where a width x height picture lands inside an output of outWidth x outHeight: the largest
// centred rectangle of the same shape, with even origin and size (NV12 chroma is 2x2). A side
// within 2 pixels of the output is stretched to it rather than leaving a thin black bar.
struct FitRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const FitRect&) const = default;
};
FitRect fitInside(std::int32_t width, std::int32_t height, std::int32_t outWidth, std::int32_t outHeight);

// The cursor as XFixes gives it: premultiplied ARGB, one 32-bit value per pixel.
struct CursorImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t xhot = 0;
    std::int32_t yhot = 0;
    std::vector<std::uint32_t> pixels;
};

// Blends the cursor into the image with its hot spot at (x, y) in image coordinates.
void drawCursor(BgrxImage& image, const CursorImage& cursor, std::int32_t x, std::int32_t y);

class Nv12Converter {
  public:
    // False when the image or the frame is empty.
    bool convert(const BgrxImage& image, Nv12Frame& out);

  private:
    std::vector<std::uint8_t> strip_;  // a few scaled rows
};

}  // namespace kestrune
