#pragma once

// The inner loops of the baseline encoder, chosen once per picture for the machine and the
// order of the pixels. Every choice computes the same numbers: integer stages exactly as
// libjpeg's tables do, the float DCT operation for operation as libjpeg-turbo's x86-64 code
// does it (these files are built without contraction into fused multiply-adds).

#include <cstddef>
#include <cstdint>

#include "imaging/bitmap.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zumbrela::baseline {

using Block = std::int16_t[64];

// Where the k-th coefficient in zigzag order lies in a block's natural (row by row) order.
inline constexpr std::uint8_t kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct Kernels {
    // Pixels [x0, x0 + count) of one row to Y, Cb and Cr at full resolution.
    void (*convert)(const std::uint8_t* row, int x0, int count, std::uint8_t* y, std::uint8_t* cb,
                    std::uint8_t* cr);
    // Both at once for two rows: the leading pixels of [x0, x0 + count) to Y for each row and
    // Cb and Cr downsampled as `downsample` does, as many as it takes in one go (an even number,
    // perhaps none), which it returns; the caller does the rest.
    int (*convert_pair)(const std::uint8_t* top, const std::uint8_t* bottom, int x0, int count,
                        std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* cb,
                        std::uint8_t* cr);
    // Two full-resolution rows to `count` samples, 2x2 averaged with libjpeg's bias 1, 2, 1...
    void (*downsample)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out,
                       int count);
    // The 8x8 samples at `samples` (rows `stride` apart) through the float DCT and the
    // quantiser (`divisors` in natural order) to coefficients in natural order; `nonzero` gets
    // bit k set where the k-th coefficient in zigzag order, the coder's, is not zero.
    void (*transform)(const std::uint8_t* samples, std::size_t stride, const float* divisors,
                      Block& out, std::uint64_t& nonzero);
    // The same for two blocks at once, with the same stride and divisors.
    void (*transform_pair)(const std::uint8_t* a, const std::uint8_t* b, std::size_t stride,
                           const float* divisors, Block& out_a, Block& out_b,
                           std::uint64_t& nonzero_a, std::uint64_t& nonzero_b);
};

// `avx2` false keeps to the SSE2 kernels (for checking that both give the same numbers).
Kernels KernelsFor(PixelRows::Order order, bool avx2 = true);

// The AVX2 kernels where they are built and the processor has AVX2; false otherwise.
bool Avx2KernelsFor(PixelRows::Order order, Kernels& kernels);

// Internal linkage: each file builds these for its own instruction set, and a linker choosing
// one file's copy for another's callers would run AVX2 code on a processor without it.
namespace {

// libjpeg's fixed-point colour weights: FIX(x) = (long)(x * 65536 + 0.5).
constexpr int Fix(double x) { return static_cast<int>(x * 65536.0 + 0.5); }
constexpr int kHalf = 1 << 15;
constexpr int kChromaOffset = (128 << 16) + kHalf - 1;  // its 0.5-epsilon rounding for Cb, Cr

// One row's colour conversion, pixel by pixel; the SIMD kernels use it for their last pixels.
template <PixelRows::Order O>
inline void ConvertRow(const std::uint8_t* __restrict row, int x0, int count,
                       std::uint8_t* __restrict y, std::uint8_t* __restrict cb,
                       std::uint8_t* __restrict cr) {
    constexpr int kPixel = O == PixelRows::Order::kBgrx ? 4 : 3;
    constexpr int kRed = O == PixelRows::Order::kRgb ? 0 : 2;
    constexpr int kBlue = 2 - kRed;
    const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x0) * kPixel;
    for (int i = 0; i < count; ++i, p += kPixel) {
        const int r = p[kRed], g = p[1], b = p[kBlue];
        y[i] = static_cast<std::uint8_t>(
            (Fix(0.29900) * r + Fix(0.58700) * g + Fix(0.11400) * b + kHalf) >> 16);
        cb[i] = static_cast<std::uint8_t>(
            (-Fix(0.16874) * r - Fix(0.33126) * g + Fix(0.50000) * b + kChromaOffset) >> 16);
        cr[i] = static_cast<std::uint8_t>(
            (Fix(0.50000) * r - Fix(0.41869) * g - Fix(0.08131) * b + kChromaOffset) >> 16);
    }
}

// The AA&N constants as libjpeg-turbo's SIMD code holds them, in single precision.
constexpr float k0_382 = 0.382683432365089771728460f;
constexpr float k0_707 = 0.707106781186547524400844f;
constexpr float k0_541 = 0.541196100146196984399723f;
constexpr float k1_306 = 1.306562964876376527856643f;

// One pass of the float AA&N DCT over eight values in each lane, in libjpeg-turbo's order of
// operations.
template <class V, class Mul>
inline void Aan(V (&d)[8], Mul mul) {
    const V tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
    const V tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
    const V tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
    const V tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];
    // Even part.
    V tmp10 = tmp0 + tmp3;
    const V tmp13 = tmp0 - tmp3;
    V tmp11 = tmp1 + tmp2;
    V tmp12 = tmp1 - tmp2;
    d[0] = tmp10 + tmp11;
    d[4] = tmp10 - tmp11;
    const V z1 = mul(tmp12 + tmp13, k0_707);
    d[2] = tmp13 + z1;
    d[6] = tmp13 - z1;
    // Odd part.
    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    const V z5 = mul(tmp10 - tmp12, k0_382);
    const V z2 = mul(tmp10, k0_541) + z5;
    const V z4 = mul(tmp12, k1_306) + z5;
    const V z3 = mul(tmp11, k0_707);
    const V z11 = tmp7 + z3;
    const V z13 = tmp7 - z3;
    d[5] = z13 + z2;
    d[3] = z13 - z2;
    d[1] = z11 + z4;
    d[7] = z11 - z4;
}

// Bit k set where coefficients[k] is not zero.
inline std::uint64_t NonZeroMask(const std::int16_t* coefficients) noexcept {
#if defined(__SSE2__)
    std::uint64_t mask = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 16 * i));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 16 * i + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= std::uint64_t{static_cast<std::uint16_t>(~_mm_movemask_epi8(zeros))} << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= std::uint64_t{coefficients[k] != 0} << k;
    return mask;
#endif
}

}  // namespace

}  // namespace zumbrela::baseline
