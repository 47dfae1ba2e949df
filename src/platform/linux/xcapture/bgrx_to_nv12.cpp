#include "platform/linux/xcapture/bgrx_to_nv12.hpp"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESTRUNE_HAVE_AVX2_PATH 1
#endif

namespace kestrune {

namespace {

// Luma in 8-bit fixed point; chroma from the sum of each 2x2 block in 18-bit fixed point, each
// chroma row of coefficients summing to zero so that grey stays neutral. Every coefficient fits
// the vector form's lanes: luma's in unsigned bytes, chroma's in signed 16 bits.
constexpr int kYR = 47, kYG = 157, kYB = 16;
constexpr int kUR = -6596, kUG = -22189, kUB = 28785;
constexpr int kVR = 28785, kVG = -26145, kVB = -2640;
constexpr int kYBias = (16 << 8) + 128;
constexpr int kCBias = (128 << 18) + (1 << 17);

std::uint8_t luma(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((kYR * p[2] + kYG * p[1] + kYB * p[0] + kYBias) >> 8);
}

std::uint8_t chroma(int cr, int cg, int cb, int rs, int gs, int bs) {
    return static_cast<std::uint8_t>((cr * rs + cg * gs + cb * bs + kCBias) >> 18);
}

// Columns [from, width) of one row pair (row1 == row0 for an odd last row).
void rowPairScalar(const std::uint8_t* row0, const std::uint8_t* row1, std::int32_t from, std::int32_t width,
                   std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* uv, bool secondRow) {
    for (std::int32_t x = from; x < width; x += 2) {
        const std::int32_t x1 = x + 1 < width ? x + 1 : x;
        const std::uint8_t* p[4] = {row0 + 4 * x, row0 + 4 * x1, row1 + 4 * x, row1 + 4 * x1};
        y0[x] = luma(p[0]);
        if (x1 != x) y0[x1] = luma(p[1]);
        if (secondRow) {
            y1[x] = luma(p[2]);
            if (x1 != x) y1[x1] = luma(p[3]);
        }
        int s[3] = {0, 0, 0};
        for (const auto* q : p)
            for (int c = 0; c < 3; ++c) s[c] += q[c];
        uv[x] = chroma(kUR, kUG, kUB, s[2], s[1], s[0]);
        uv[x + 1] = chroma(kVR, kVG, kVB, s[2], s[1], s[0]);
    }
}

#ifdef KESTRUNE_HAVE_AVX2_PATH

__attribute__((target("avx2"))) __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight pixels' luma, as 16-bit lanes in the order hadd leaves them. The pixels are made signed
// (p - 128) so that maddubs can take the unsigned coefficients; the bias puts the 128s back.
__attribute__((target("avx2"))) __m256i lumaSums(__m256i a, __m256i b) {
    const __m256i coef = _mm256_set1_epi32(kYB | (kYG << 8) | (kYR << 16));
    const __m256i flip = _mm256_set1_epi8(char(0x80));
    const __m256i ma = _mm256_maddubs_epi16(coef, _mm256_xor_si256(a, flip));
    const __m256i mb = _mm256_maddubs_epi16(coef, _mm256_xor_si256(b, flip));
    const __m256i bias = _mm256_set1_epi16(short(128 * (kYR + kYG + kYB) + kYBias));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(ma, mb), bias), 8);
}

// Sixteen luma bytes from two registers of eight pixels each.
__attribute__((target("avx2"))) void storeLuma(__m256i a, __m256i b, std::uint8_t* y) {
    const __m256i w = lumaSums(a, b);  // lane 0: 0-3, 8-11; lane 1: 4-7, 12-15
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y),
                     _mm_shuffle_epi32(_mm256_castsi256_si128(bytes), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Per 2x2 block of eight pixels from each row: B, G, R, x sums in 16-bit lanes.
__attribute__((target("avx2"))) __m256i blockSums(__m256i top, __m256i bottom) {
    // Same channel of neighbouring pixels side by side, then added by maddubs with ones.
    const __m256i pairUp = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5,
                                            2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    return _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairUp), ones),
                            _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairUp), ones));
}

// U0 U1 V0 V1 | U2 U3 V2 V3 for the four blocks of one blockSums.
__attribute__((target("avx2"))) __m256i chromaOf(__m256i sums) {
    const __m256i u = _mm256_madd_epi16(
        sums, _mm256_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0));
    const __m256i v = _mm256_madd_epi16(
        sums, _mm256_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(u, v), _mm256_set1_epi32(kCBias)), 18);
}

__attribute__((target("avx2"))) void storeChroma(__m256i a, __m256i b, std::uint8_t* uv) {
    // a: blocks 0-3, b: 4-7. Packed: lane 0 U0 U1 V0 V1 U4 U5 V4 V5, lane 1 the same for 2, 3, 6, 7.
    const __m256i w = _mm256_packs_epi32(chromaOf(a), chromaOf(b));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08);
    const __m128i order = _mm_setr_epi8(0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv), _mm_shuffle_epi8(_mm256_castsi256_si128(bytes), order));
}

__attribute__((target("avx2"))) void convertAvx2(const std::uint8_t* src, std::int32_t srcStride,
                                                 std::int32_t width, std::int32_t height,
                                                 const Nv12Planes& out) {
    const std::int32_t body = width / 16 * 16;
    for (std::int32_t row = 0; row < height; row += 2) {
        const bool second = row + 1 < height;
        const std::uint8_t* r0 = src + std::ptrdiff_t(row) * srcStride;
        const std::uint8_t* r1 = second ? r0 + srcStride : r0;
        std::uint8_t* y0 = out.y + std::ptrdiff_t(row) * out.strideY;
        std::uint8_t* y1 = y0 + out.strideY;
        std::uint8_t* uv = out.uv + std::ptrdiff_t(row / 2) * out.strideUV;
        for (std::int32_t x = 0; x < body; x += 16) {
            const __m256i a0 = load(r0 + 4 * x), b0 = load(r0 + 4 * x + 32);
            const __m256i a1 = load(r1 + 4 * x), b1 = load(r1 + 4 * x + 32);
            storeLuma(a0, b0, y0 + x);
            if (second) storeLuma(a1, b1, y1 + x);
            storeChroma(blockSums(a0, a1), blockSums(b0, b1), uv + x);
        }
        rowPairScalar(r0, r1, body, width, y0, y1, uv, second);
    }
}

bool hasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

}  // namespace

void bgrxToNv12Reference(const std::uint8_t* src, std::int32_t srcStride, std::int32_t width,
                         std::int32_t height, const Nv12Planes& out) {
    for (std::int32_t row = 0; row < height; row += 2) {
        const bool second = row + 1 < height;
        const std::uint8_t* r0 = src + std::ptrdiff_t(row) * srcStride;
        std::uint8_t* y0 = out.y + std::ptrdiff_t(row) * out.strideY;
        rowPairScalar(r0, second ? r0 + srcStride : r0, 0, width, y0, y0 + out.strideY,
                      out.uv + std::ptrdiff_t(row / 2) * out.strideUV, second);
    }
}

void bgrxToNv12(const std::uint8_t* src, std::int32_t srcStride, std::int32_t width, std::int32_t height,
                const Nv12Planes& out) {
#ifdef KESTRUNE_HAVE_AVX2_PATH
    if (hasAvx2()) return convertAvx2(src, srcStride, width, height, out);
#endif
    bgrxToNv12Reference(src, srcStride, width, height, out);
}

bool bgrxToNv12IsVectorised() {
#ifdef KESTRUNE_HAVE_AVX2_PATH
    return hasAvx2();
#else
    return false;
#endif
}

}  // namespace kestrune
