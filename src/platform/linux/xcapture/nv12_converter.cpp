/*
 * Fits a BGRx picture into an NV12 frame without changing its shape. fitInside picks the target
 * rectangle; convert blackens the frame if bars remain, then converts directly at equal size or
 * scales and converts strip by strip. drawCursor writes into the source image, so it has to run
 * before convert for the cursor to appear in the frame. The strip buffer is reused between calls,
 * so one converter cannot serve two threads at once.
 */
#include "platform/linux/xcapture/nv12_converter.hpp"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/linux/xcapture/bgrx_to_nv12.hpp"

namespace kestrune {

namespace {

// Rows scaled at a time: small enough to stay in cache between the scale and the conversion.
constexpr std::int32_t kStripRows = 16;

}  // namespace

FitRect fitInside(std::int32_t width, std::int32_t height, std::int32_t outWidth, std::int32_t outHeight) {
    if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0) return {};
    // The tighter side decides: 1920x1200 into 1920x1080 gives s = 0.9, so a 1728x1080 picture at
    // x = 96, y = 0.
    const double s = std::min(double(outWidth) / width, double(outHeight) / height);
    auto side = [](double v, std::int32_t limit) {
        // With limit 1080, 1077.6 becomes 1078 and snaps to 1080, while 1077.4 becomes 1076 and
        // stays.
        auto n = static_cast<std::int32_t>(std::lround(v)) & ~1;
        if (limit - n <= 2) n = limit;
        // A very thin picture can round to 0 and is raised to 2.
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
                // Channel 0 is blue in both the pixel value and the image bytes. With a = 128, s =
                // 100 and d = 200 the result is 100 + 100 = 200; the cap catches colours brighter
                // than their alpha allows.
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
        // Luma 16 with chroma 128 is video-range black. Without this the bars would show whatever
        // the frame held before.
        std::memset(out.y.data(), 16, out.y.size());
        std::memset(out.uv.data(), 128, out.uv.size());
    }
    std::uint8_t* y = out.y.data() + std::ptrdiff_t(fit.y) * out.strideY + fit.x;
    // A chroma row has one U and V pair per two pixels, so the byte offset equals fit.x; an odd
    // one would start on V.
    std::uint8_t* uv = out.uv.data() + std::ptrdiff_t(fit.y / 2) * out.strideUV + fit.x;
    if (fit.width == image.width && fit.height == image.height) {
        bgrxToNv12(image.data, image.stride, fit.width, fit.height, {y, out.strideY, uv, out.strideUV});
        return true;
    }
    // Scaled a strip at a time and converted while the strip is still in cache, instead of a
    // second pass over a whole scaled picture.
    const std::int32_t stripStride = fit.width * 4;
    strip_.resize(std::size_t(stripStride) * kStripRows);
    // The strip height must stay even so that top / 2 is an exact chroma row. A height of 1080
    // takes 67 full strips and one of 8 rows.
    for (std::int32_t top = 0; top < fit.height; top += kStripRows) {
        const std::int32_t rows = std::min(kStripRows, fit.height - top);
        // libyuv writes the clip at dst + top * stride; this makes that land on the strip.
        auto* dst = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(strip_.data()) -
                                                    std::uintptr_t(top) * std::uintptr_t(stripStride));
        // Passing the full sizes with a clip samples each strip as part of the whole picture, so
        // no seams appear. A failure here leaves the frame partly written.
        if (libyuv::ARGBScaleClip(image.data, image.stride, image.width, image.height, dst, stripStride,
                                  fit.width, fit.height, 0, top, fit.width, rows,
                                  libyuv::kFilterBilinear) != 0)
            return false;
        bgrxToNv12(strip_.data(), stripStride, fit.width, rows,
                   {y + std::ptrdiff_t(top) * out.strideY, out.strideY,
                    uv + std::ptrdiff_t(top / 2) * out.strideUV, out.strideUV});
    }
    return true;
}

}  // namespace kestrune
