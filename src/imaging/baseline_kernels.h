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

struct Kernels {
    // Pixels [x0, x0 + count) of one row to Y, Cb and Cr at full resolution.
    void (*convert)(const std::uint8_t* row, int x0, int count, std::uint8_t* y, std::uint8_t* cb,
                    std::uint8_t* cr);
    // Two full-resolution rows to `count` samples, 2x2 averaged with libjpeg's bias 1, 2, 1...
    void (*downsample)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out,
                       int count);
    // The 8x8 samples at `samples` (rows `stride` apart) through the float DCT and the
    // quantiser (`divisors` in natural order) to coefficients in natural order.
    void (*transform)(const std::uint8_t* samples, std::size_t stride, const float* divisors,
                      Block& out);
};

Kernels KernelsFor(PixelRows::Order order);

// Bit k set where zigzag[k] is not zero.
inline std::uint64_t NonZeroMask(const std::int16_t* zigzag) noexcept {
#if defined(__SSE2__)
    std::uint64_t mask = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zigzag + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zigzag + 16 * i + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= std::uint64_t{static_cast<std::uint16_t>(~_mm_movemask_epi8(zeros))} << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= std::uint64_t{zigzag[k] != 0} << k;
    return mask;
#endif
}

}  // namespace zumbrela::baseline
