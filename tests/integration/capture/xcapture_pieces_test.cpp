// The X11 capture's pieces that need no X server: the frame pool, placing and converting a picture,
// drawing the cursor.
#include <gtest/gtest.h>
#include <libyuv/scale_argb.h>

#include <cstdlib>
#include <random>

#include "platform/linux/xcapture/bgrx_to_nv12.hpp"
#include "platform/linux/xcapture/frame_pool.hpp"
#include "platform/linux/xcapture/nv12_converter.hpp"

namespace kestrune {
namespace {

TEST(FramePool, HandsOutAtMostItsCapacityAndTakesFramesBack) {
    FramePool pool(5, 64, 32);
    std::vector<std::shared_ptr<Nv12Frame>> out;
    for (int i = 0; i < 5; ++i) out.push_back(pool.acquire());
    for (const auto& f : out) ASSERT_TRUE(f && f->isValid() && f->width == 64 && f->height == 32);
    EXPECT_EQ(pool.acquire(), nullptr) << "all five are out: the grab is dropped";
    const Nv12Frame* released = out.back().get();
    out.pop_back();
    auto again = pool.acquire();
    EXPECT_EQ(again.get(), released) << "buffers are reused, not reallocated";
    // Frames may outlive their pool (a consumer still holds one after the capture stopped).
    std::shared_ptr<Nv12Frame> survivor;
    {
        FramePool shortLived(1, 8, 8);
        survivor = shortLived.acquire();
    }
    survivor.reset();
}

TEST(FitInside, KeepsTheShapeCentredOnEvenPixels) {
    struct Case {
        std::int32_t w, h, ow, oh;
        FitRect expected;
    };
    const Case cases[] = {
        {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}}, {2880, 1800, 2560, 1600, {0, 0, 2560, 1600}},
        {3024, 1964, 2462, 1600, {0, 0, 2462, 1600}},  // 1599 high: stretched, no one-line bar
        {320, 240, 640, 240, {160, 0, 320, 240}},     {100, 100, 640, 480, {80, 0, 480, 480}},
        {333, 333, 200, 100, {50, 0, 100, 100}},      {0, 10, 640, 480, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitInside(c.w, c.h, c.ow, c.oh), c.expected)
            << c.w << "x" << c.h << " in " << c.ow << "x" << c.oh;
}

std::vector<std::uint8_t> solid(std::int32_t w, std::int32_t h, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 0;
    }
    return px;
}

TEST(Nv12Converter, ConvertsWithBt709InVideoRangeAsTheEncoderSignals) {
    // The encoder's stream says BT.709 video range; BT.601 red would be Y 82, Cb 90.
    struct Case {
        const char* name;
        std::uint8_t r, g, b;
        int y, cb, cr;
    };
    const Case cases[] = {
        {"red", 255, 0, 0, 63, 102, 240},  {"green", 0, 255, 0, 173, 42, 26},
        {"blue", 0, 0, 255, 32, 240, 118}, {"white", 255, 255, 255, 235, 128, 128},
        {"black", 0, 0, 0, 16, 128, 128},  {"grey", 128, 128, 128, 126, 128, 128},
    };
    Nv12Converter converter;
    for (const auto& c : cases) {
        // 7 x 5: the odd last column and row still get their chroma.
        auto px = solid(7, 5, c.r, c.g, c.b);
        Nv12Frame f = Nv12Frame::make(7, 5);
        ASSERT_TRUE(converter.convert({px.data(), 7, 5, 28}, f)) << c.name;
        for (std::size_t i = 0; i < f.y.size(); ++i) ASSERT_NEAR(f.y[i], c.y, 1) << c.name << " luma " << i;
        for (std::size_t i = 0; i < f.uv.size(); i += 2) {
            ASSERT_NEAR(f.uv[i], c.cb, 1) << c.name << " Cb " << i;
            ASSERT_NEAR(f.uv[i + 1], c.cr, 1) << c.name << " Cr " << i;
        }
    }
    // Chroma is the mean of each 2x2 block: red beside blue gives their average.
    auto split = solid(2, 2, 255, 0, 0);
    split[4] = split[12] = 255;  // the right column blue
    split[6] = split[14] = 0;
    Nv12Frame mixed = Nv12Frame::make(2, 2);
    ASSERT_TRUE(converter.convert({split.data(), 2, 2, 8}, mixed));
    EXPECT_NEAR(mixed.uv[0], (102 + 240) / 2, 1);
    EXPECT_NEAR(mixed.uv[1], (240 + 118) / 2, 1);
}

TEST(Nv12Converter, PadsOtherShapesWithBlack) {
    Nv12Converter converter;

    auto narrow = solid(4, 8, 255, 0, 0);
    Nv12Frame padded = Nv12Frame::make(8, 8);
    ASSERT_TRUE(converter.convert({narrow.data(), 4, 8, 16}, padded));
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(padded.y[std::size_t(row) * 8 + 0], 16) << row;  // black bars left and right
        EXPECT_EQ(padded.y[std::size_t(row) * 8 + 7], 16) << row;
        EXPECT_NEAR(padded.y[std::size_t(row) * 8 + 3], 63, 1) << row;
    }
    EXPECT_EQ(padded.uv[1], 128);
    EXPECT_NEAR(padded.uv[3], 240, 2);

    auto big = solid(16, 16, 0, 0, 255);
    Nv12Frame scaled = Nv12Frame::make(8, 8);
    ASSERT_TRUE(converter.convert({big.data(), 16, 16, 64}, scaled));
    EXPECT_NEAR(scaled.uv[0], 240, 2) << "blue, scaled down";
    EXPECT_FALSE(converter.convert({nullptr, 0, 0, 0}, scaled));
}

// A picture with padded rows and planes with padded rows, every byte outside the picture marked, so
// that a write past a row's end shows.
struct Planes {
    static constexpr std::uint8_t kMark = 0xA5;
    Planes(std::int32_t w, std::int32_t h, std::int32_t pad)
        : strideY(w + pad),
          strideUV((w + 1) / 2 * 2 + pad),
          y(std::size_t(strideY) * h, kMark),
          uv(std::size_t(strideUV) * ((h + 1) / 2), kMark) {}
    Nv12Planes planes() { return {y.data(), strideY, uv.data(), strideUV}; }
    std::int32_t strideY, strideUV;
    std::vector<std::uint8_t> y, uv;
};

TEST(BgrxToNv12, OnePassMatchesTheReferenceAndWritesOnlyThePicture) {
    struct Case {
        std::int32_t w, h, srcPad, dstPad;
    };
    // Widths around the vector form's 16 pixels (odd ones leave a last column that counts twice),
    // odd heights, 1x1, and rows with padding on both sides.
    const Case cases[] = {{1, 1, 0, 0},  {2, 2, 0, 0},    {15, 3, 4, 1},   {16, 2, 0, 0},
                          {17, 5, 8, 3}, {31, 1, 0, 5},   {32, 4, 12, 0},  {33, 7, 4, 2},
                          {64, 2, 0, 0}, {255, 9, 20, 7}, {1920, 4, 0, 0}, {1601, 3, 16, 1}};
    std::mt19937 random(7);
    for (const auto& c : cases) {
        const std::int32_t srcStride = c.w * 4 + c.srcPad;
        std::vector<std::uint8_t> src(std::size_t(srcStride) * c.h);
        // Random pixels, with the extremes (all 0, all 255, saturated primaries) in the first rows.
        for (auto& b : src) b = std::uint8_t(random());
        for (std::int32_t x = 0; x < c.w && c.h > 1; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                src[std::size_t(x) * 4 + ch] = (x % 3 == 0) ? 0 : 255;
                src[std::size_t(srcStride) + std::size_t(x) * 4 + ch] = (x % 4 == ch) ? 255 : 0;
            }
        Planes want(c.w, c.h, c.dstPad), got(c.w, c.h, c.dstPad);
        bgrxToNv12Reference(src.data(), srcStride, c.w, c.h, want.planes());
        bgrxToNv12(src.data(), srcStride, c.w, c.h, got.planes());
        const auto compare = [&](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                 std::int32_t stride, std::int32_t used, const char* plane) {
            for (std::size_t i = 0; i < a.size(); ++i) {
                const bool inside = std::int32_t(i % std::size_t(stride)) < used;
                ASSERT_TRUE(inside || a[i] == Planes::kMark) << "reference wrote outside";
                if (inside)
                    ASSERT_LE(std::abs(int(a[i]) - int(b[i])), 1)
                        << c.w << "x" << c.h << " " << plane << " at " << i;
                else
                    ASSERT_EQ(b[i], Planes::kMark)
                        << c.w << "x" << c.h << " " << plane << " padding at " << i;
            }
        };
        compare(want.y, got.y, want.strideY, c.w, "Y");
        compare(want.uv, got.uv, want.strideUV, (c.w + 1) / 2 * 2, "UV");
    }
}

TEST(Nv12Converter, ScalesInStripsAsAWholeScaledPictureWould) {
    // A ramp with detail, scaled down to odd and even sizes: converting in strips must give what
    // scaling the whole picture and converting it gives.
    const std::int32_t w = 160, h = 90;
    std::vector<std::uint8_t> src(std::size_t(w) * h * 4);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            auto* p = &src[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t(y * 255 / h);
            p[2] = std::uint8_t((x ^ y) * 5);
            p[3] = 0;
        }
    for (const auto& [ow, oh] : {std::pair{128, 72}, std::pair{100, 56}, std::pair{34, 18}}) {
        Nv12Converter converter;
        Nv12Frame got = Nv12Frame::make(ow, oh);
        ASSERT_TRUE(converter.convert({src.data(), w, h, w * 4}, got));
        const FitRect fit = fitInside(w, h, ow, oh);
        std::vector<std::uint8_t> scaled(std::size_t(fit.width) * fit.height * 4);
        ASSERT_EQ(libyuv::ARGBScale(src.data(), w * 4, w, h, scaled.data(), fit.width * 4, fit.width,
                                    fit.height, libyuv::kFilterBilinear),
                  0);
        Nv12Frame want = Nv12Frame::make(ow, oh);
        bgrxToNv12Reference(
            scaled.data(), fit.width * 4, fit.width, fit.height,
            {want.y.data() + std::ptrdiff_t(fit.y) * want.strideY + fit.x, want.strideY,
             want.uv.data() + std::ptrdiff_t(fit.y / 2) * want.strideUV + fit.x, want.strideUV});
        for (std::size_t i = 0; i < want.y.size(); ++i)
            ASSERT_LE(std::abs(want.y[i] - got.y[i]), 1) << ow << " Y " << i;
        for (std::size_t i = 0; i < want.uv.size(); ++i)
            ASSERT_LE(std::abs(want.uv[i] - got.uv[i]), 1) << ow << " UV " << i;
    }
}

TEST(DrawCursor, BlendsThePremultipliedCursorAtItsHotSpotAndClips) {
    auto black = solid(6, 6, 0, 0, 0);
    BgrxImage image{black.data(), 6, 6, 24};
    CursorImage cursor{2, 2, 1, 1, {0xffffffff, 0x80808080, 0x00000000, 0xffffffff}};
    drawCursor(image, cursor, 3, 3);
    const auto at = [&](int x, int y) { return black[std::size_t(y) * 24 + std::size_t(x) * 4]; };
    EXPECT_EQ(at(2, 2), 255);
    EXPECT_EQ(at(3, 2), 128);  // half-transparent white over black
    EXPECT_EQ(at(2, 3), 0);    // transparent
    EXPECT_EQ(at(3, 3), 255);
    EXPECT_EQ(at(4, 4), 0);
    drawCursor(image, cursor, 0, 0);  // partly outside: clipped
    drawCursor(image, cursor, 6, 6);
    EXPECT_EQ(at(0, 0), 255);
    EXPECT_EQ(at(5, 5), 255);
}

}  // namespace
}  // namespace kestrune
