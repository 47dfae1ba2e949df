/*
 * Paints an NV12 test picture from its index alone, so the same arguments give the same bytes on
 * every run. Luma is built up in order: texture, a fixed brightness ramp and noise for each pixel,
 * then four flat blocks painted over them. Chroma is filled last as drifting ramps that ignore the
 * blocks.
 */
#include "streaming/encoding/moving_picture.hpp"

#include <algorithm>
#include <cstdint>

namespace kestrune::testing {
namespace {

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    std::uint32_t h = x * 73'856'093u ^ y * 19'349'663u ^ z * 83'492'791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

std::uint8_t clampLuma(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 16, 235));
}

}  // namespace

void paintMovingPicture(Nv12Frame& frame, int index, int noise) {
    const int w = frame.width;
    const int h = frame.height;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = frame.y.data() + static_cast<std::ptrdiff_t>(y) * frame.strideY;
        for (int x = 0; x < w; ++x) {
            // A texture of 8x8 cells that scrolls 3 pixels right and 1 down per frame.
            const int sx = x - 3 * index;
            // Left of and above the origin these go negative. The shift below rounds down, so -1
            // falls in cell -1, where division by 8 would put it in cell 0 and double that cell's
            // width.
            const int sy = y - index;
            int v = 40 + static_cast<int>(hash(static_cast<std::uint32_t>(sx >> 3),
                                               static_cast<std::uint32_t>(sy >> 3), 1) %
                                          120);
            v += (x + y) / 16 % 32;
            if (noise > 0) {
                v += static_cast<int>(hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                           static_cast<std::uint32_t>(index) + 7) %
                                      static_cast<std::uint32_t>(2 * noise + 1)) -
                     noise;
            }
            // Texture and ramp stay within 40 to 190, so only noise can reach the clamp: at
            // amplitude 60 the sum runs from -20 to 250.
            row[x] = clampLuma(v);
        }
    }
    // Four blocks moving at their own speeds, bouncing off the edges.
    const int side = std::max(16, h / 6);
    for (int b = 0; b < 4; ++b) {
        const int spanX = std::max(1, w - side);
        const int spanY = std::max(1, h - side);
        // The position runs over twice the span and its second half is mirrored. At 640x360, side
        // is 60 and spanX 580: block 0 in picture 150 has px = 750, so bx = 1,160 - 750 = 410.
        // index must not be negative, or % could give a position before the row.
        const int px = (index * (5 + 3 * b) + b * w / 4) % (2 * spanX);
        const int py = (index * (2 + b) + b * h / 5) % (2 * spanY);
        const int bx = px < spanX ? px : 2 * spanX - px;
        const int by = py < spanY ? py : 2 * spanY - py;
        for (int y = by; y < std::min(h, by + side); ++y) {
            std::uint8_t* row = frame.y.data() + static_cast<std::ptrdiff_t>(y) * frame.strideY;
            std::fill(row + bx, row + std::min(w, bx + side), static_cast<std::uint8_t>(60 + 50 * b));
        }
    }
    for (int y = 0; y < (h + 1) / 2; ++y) {
        std::uint8_t* row = frame.uv.data() + static_cast<std::ptrdiff_t>(y) * frame.strideUV;
        for (int x = 0; x < (w + 1) / 2; ++x) {
            // U stays within 96 to 159 and V within 97 to 160, and both jump back when the ramp
            // wraps.
            row[2 * x] = static_cast<std::uint8_t>(96 + (x + index) % 64);
            row[2 * x + 1] = static_cast<std::uint8_t>(160 - (y + index) % 64);
        }
    }
}

}  // namespace kestrune::testing
