#include "platform/linux/xcapture/nv12_converter.hpp"

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrune {

namespace {

// BT.709 in video range (Y 16...235, Cb and Cr 16...240), as the encoder's stream says; libyuv
// only converts with BT.601. Luma in 8-bit fixed point (16-bit lanes, so the compiler can
// vectorise it), chroma from the sum of each 2x2 block in 18-bit fixed point; each chroma row of
// coefficients sums to zero so that grey stays neutral.
constexpr int kYR = 47, kYG = 157, kYB = 16;
constexpr int kUR = -6596, kUG = -22189, kUB = 28785;
constexpr int kVR = 28785, kVG = -26145, kVB = -2640;

void lumaRow(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* y,
             std::int32_t width) {
    for (std::int32_t i = 0; i < width; ++i)
        y[i] = static_cast<std::uint8_t>(
            static_cast<std::uint16_t>(kYR * r[i] + kYG * g[i] + kYB * b[i] + (16 << 8) + 128) >> 8);
}

// Planes hold two rows each (top, then bottom); an odd last column counts twice.
void chromaRow(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::int32_t width,
               std::uint8_t* uv) {
    const auto put = [uv](std::int32_t at, int rs, int gs, int bs) {
        uv[at] = static_cast<std::uint8_t>((kUR * rs + kUG * gs + kUB * bs + (128 << 18) + (1 << 17)) >> 18);
        uv[at + 1] =
            static_cast<std::uint8_t>((kVR * rs + kVG * gs + kVB * bs + (128 << 18) + (1 << 17)) >> 18);
    };
    const std::uint8_t *r1 = r + width, *g1 = g + width, *b1 = b + width;
    const std::int32_t pairs = width / 2;
    for (std::int32_t j = 0; j < pairs; ++j) {
        const std::int32_t i = 2 * j;
        put(i, r[i] + r[i + 1] + r1[i] + r1[i + 1], g[i] + g[i + 1] + g1[i] + g1[i + 1],
            b[i] + b[i + 1] + b1[i] + b1[i + 1]);
    }
    if (width % 2) {
        const std::int32_t i = width - 1;
        put(i, 2 * (r[i] + r1[i]), 2 * (g[i] + g1[i]), 2 * (b[i] + b1[i]));
    }
}

}  // namespace

bool Nv12Converter::toNv12(const std::uint8_t* src, std::int32_t srcStride, std::uint8_t* y,
                           std::int32_t strideY, std::uint8_t* uv, std::int32_t strideUV, std::int32_t width,
                           std::int32_t height) {
    // Two rows at a time, split into planes (libyuv, vectorised) so that the sums below are too.
    planes_.resize(std::size_t(width) * 6);
    std::uint8_t* r = planes_.data();
    std::uint8_t* g = r + std::ptrdiff_t(width) * 2;
    std::uint8_t* b = g + std::ptrdiff_t(width) * 2;
    for (std::int32_t row = 0; row < height; row += 2) {
        const bool pair = row + 1 < height;
        libyuv::SplitARGBPlane(src + std::ptrdiff_t(row) * srcStride, srcStride, r, width, g, width, b, width,
                               nullptr, width, width, pair ? 2 : 1);
        if (!pair) {  // an odd last row counts twice
            std::memcpy(r + width, r, std::size_t(width));
            std::memcpy(g + width, g, std::size_t(width));
            std::memcpy(b + width, b, std::size_t(width));
        }
        lumaRow(r, g, b, y + std::ptrdiff_t(row) * strideY, width);
        if (pair) lumaRow(r + width, g + width, b + width, y + std::ptrdiff_t(row + 1) * strideY, width);
        chromaRow(r, g, b, width, uv + std::ptrdiff_t(row / 2) * strideUV);
    }
    return true;
}

FitRect fitInside(std::int32_t width, std::int32_t height, std::int32_t outWidth, std::int32_t outHeight) {
    if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0) return {};
    const double s = std::min(double(outWidth) / width, double(outHeight) / height);
    auto side = [](double v, std::int32_t limit) {
        auto n = static_cast<std::int32_t>(std::lround(v)) & ~1;
        if (limit - n <= 2) n = limit;
        return std::clamp(n, std::min<std::int32_t>(2, limit), limit);
    };
    FitRect r;
    r.width = side(width * s, outWidth);
    r.height = side(height * s, outHeight);
    r.x = ((outWidth - r.width) / 2) & ~1;
    r.y = ((outHeight - r.height) / 2) & ~1;
    return r;
}

void drawCursor(BgrxImage& image, const CursorImage& cursor, std::int32_t x, std::int32_t y) {
    const std::int32_t left = x - cursor.xhot;
    const std::int32_t top = y - cursor.yhot;
    for (std::int32_t row = 0; row < cursor.height; ++row) {
        const std::int32_t iy = top + row;
        if (iy < 0 || iy >= image.height) continue;
        std::uint8_t* line = image.data + std::ptrdiff_t(iy) * image.stride;
        for (std::int32_t col = 0; col < cursor.width; ++col) {
            const std::int32_t ix = left + col;
            if (ix < 0 || ix >= image.width) continue;
            const std::uint32_t p =
                cursor.pixels[std::size_t(row) * std::size_t(cursor.width) + std::size_t(col)];
            const std::uint32_t a = p >> 24;
            if (a == 0) continue;
            std::uint8_t* d = line + std::ptrdiff_t(ix) * 4;
            // Premultiplied source over the destination: d = s + d * (255 - a) / 255.
            for (int ch = 0; ch < 3; ++ch) {
                const std::uint32_t s = (p >> (8 * ch)) & 0xff;
                d[ch] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, s + (d[ch] * (255 - a) + 127) / 255));
            }
        }
    }
}

bool Nv12Converter::convert(const BgrxImage& image, Nv12Frame& out) {
    if (!image.data || image.width <= 0 || image.height <= 0 || !out.isValid()) return false;
    const FitRect fit = fitInside(image.width, image.height, out.width, out.height);
    const bool padded = fit.width != out.width || fit.height != out.height;
    if (padded) {
        std::memset(out.y.data(), 16, out.y.size());
        std::memset(out.uv.data(), 128, out.uv.size());
    }
    const std::uint8_t* src = image.data;
    std::int32_t srcStride = image.stride;
    if (fit.width != image.width || fit.height != image.height) {
        scaled_.resize(std::size_t(fit.width) * std::size_t(fit.height) * 4);
        if (libyuv::ARGBScale(image.data, image.stride, image.width, image.height, scaled_.data(),
                              fit.width * 4, fit.width, fit.height, libyuv::kFilterBilinear) != 0)
            return false;
        src = scaled_.data();
        srcStride = fit.width * 4;
    }
    std::uint8_t* y = out.y.data() + std::ptrdiff_t(fit.y) * out.strideY + fit.x;
    std::uint8_t* uv = out.uv.data() + std::ptrdiff_t(fit.y / 2) * out.strideUV + fit.x;
    return toNv12(src, srcStride, y, out.strideY, uv, out.strideUV, fit.width, fit.height);
}

}  // namespace kestrune
