/*
 * Builds the table of function pointers through which the baseline encoder averages chroma,
 * transforms blocks and converts colour, and supplies the portable kernels for it. KernelsFor
 * fills every entry with a kernel that needs no AVX2, then lets Avx2KernelsFor replace some of
 * them. A block goes through Transform: samples are centred on zero, Aan runs over the rows and
 * then the columns, the result is scaled and rounded, and ZigzagMask records which coefficients
 * survived. The kernels share no mutable state, so each call depends on its arguments alone.
 */
#include "imaging/baseline_kernels.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace zumbrela::baseline {
namespace {

// Reads 2 * count bytes from each row and writes exactly `count`; the scalar loop takes over at
// whatever `i` the vector loop reached, which is everything when count is below 8.
void Downsample(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, int count) {
    int i = 0;
#if defined(__SSE2__)
    // Eight at a time: the sums of a pair's two bytes in each row, in 16-bit lanes.
    const __m128i low = _mm_set1_epi16(0x00FF);
    // The vector loop moves `i` by 8, an even step, so lane 0 is always an even output and the
    // pattern agrees with the scalar 1 + (i & 1).
    const __m128i bias = _mm_set1_epi32(0x00020001);  // 1, 2, 1, 2...
    for (; i + 8 <= count; i += 8) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 2 * i));
        const __m128i sum = _mm_add_epi16(
            _mm_add_epi16(_mm_and_si128(t, low), _mm_srli_epi16(t, 8)),
            _mm_add_epi16(_mm_add_epi16(_mm_and_si128(b, low), _mm_srli_epi16(b, 8)), bias));
        // The largest sum is 4 * 255 + 2 = 1022, which shifts down to 255, so the pack below never
        // saturates.
        const __m128i mean = _mm_srli_epi16(sum, 2);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(mean, mean));
    }
#endif
    for (; i < count; ++i) {
        const int sum = top[2 * i] + top[2 * i + 1] + bottom[2 * i] + bottom[2 * i + 1];
        // The alternating bias keeps halves from all rounding one way: a sum of 2 gives (2 + 1) >>
        // 2 = 0 at even `i` and (2 + 2) >> 2 = 1 at odd `i`.
        out[i] = static_cast<std::uint8_t>((sum + 1 + (i & 1)) >> 2);
    }
}

// Bit k set where the k-th coefficient in zigzag order is not zero.
std::uint64_t ZigzagMask(const Block& block) {
    std::uint64_t nonzero = 0;
    // Widened before the shift because k reaches 63. For example, a nonzero block[8] sets bit 2,
    // as kNaturalOrder[2] is 8.
    for (int k = 0; k < 64; ++k) nonzero |= std::uint64_t{block[kNaturalOrder[k]] != 0} << k;
    return nonzero;
}

#if defined(__SSE2__)

// Gives a vector the + and - that Aan is written with; multiplication by a constant is handed to
// it separately as `mul`.
struct F4 {
    __m128 v;
};
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }

// `divisors` must be 16-byte aligned for _mm_load_ps, and its entries are multiplied in, not
// divided by; `samples` and `out` may lie anywhere.
void Transform(const std::uint8_t* samples, std::size_t stride, const float* divisors, Block& out,
               std::uint64_t& nonzero) {
    const auto mul = [](F4 a, float c) { return F4{_mm_mul_ps(a.v, _mm_set1_ps(c))}; };
    const __m128i zero = _mm_setzero_si128();
    const __m128i center = _mm_set1_epi16(128);
    __m128 rows[8][2];
    for (int i = 0; i < 8; ++i) {
        const __m128i bytes =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + stride * i));
        const __m128i words = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), center);
        // All ones for a negative word, all zeros otherwise: interleaved as the upper half it
        // sign-extends to 32 bits, so 0xFFFD (-3) becomes 0xFFFFFFFD.
        const __m128i sign = _mm_srai_epi16(words, 15);
        rows[i][0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, sign));
        rows[i][1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, sign));
    }
    // Rows: four at a time, each lane one row.
    for (int g = 0; g < 8; g += 4) {
        F4 d[8];
        for (int h = 0; h < 2; ++h) {
            __m128 a = rows[g][h], b = rows[g + 1][h], c = rows[g + 2][h], e = rows[g + 3][h];
            _MM_TRANSPOSE4_PS(a, b, c, e);
            d[4 * h] = {a};
            d[4 * h + 1] = {b};
            d[4 * h + 2] = {c};
            d[4 * h + 3] = {e};
        }
        // After the transposes d[n] holds sample n of rows g to g + 3, so one call transforms four
        // rows; the second transposes restore the row layout.
        Aan(d, mul);
        for (int h = 0; h < 2; ++h) {
            __m128 a = d[4 * h].v, b = d[4 * h + 1].v, c = d[4 * h + 2].v, e = d[4 * h + 3].v;
            _MM_TRANSPOSE4_PS(a, b, c, e);
            rows[g][h] = a;
            rows[g + 1][h] = b;
            rows[g + 2][h] = c;
            rows[g + 3][h] = e;
        }
    }
    // Columns: four at a time, each lane one column.
    for (int h = 0; h < 2; ++h) {
        F4 d[8];
        // No transpose here: rows[k][h] already holds four neighbouring columns of row k.
        for (int k = 0; k < 8; ++k) d[k] = {rows[k][h]};
        Aan(d, mul);
        for (int k = 0; k < 8; ++k) rows[k][h] = d[k].v;
    }
    // The quantiser rounds to nearest, ties to even (cvtps2dq), as libjpeg-turbo's SSE2 one.
    for (int k = 0; k < 8; ++k) {
        const __m128i lo = _mm_cvtps_epi32(_mm_mul_ps(rows[k][0], _mm_load_ps(divisors + 8 * k)));
        const __m128i hi =
            _mm_cvtps_epi32(_mm_mul_ps(rows[k][1], _mm_load_ps(divisors + 8 * k + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k), _mm_packs_epi32(lo, hi));
    }
    nonzero = ZigzagMask(out);
}

#else

void Transform(const std::uint8_t* samples, std::size_t stride, const float* divisors, Block& out,
               std::uint64_t& nonzero) {
    const auto mul = [](float a, float c) { return a * c; };
    float w[8][8];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) w[i][j] = static_cast<float>(samples[stride * i + j] - 128);
    for (int i = 0; i < 8; ++i) {
        float d[8];
        for (int j = 0; j < 8; ++j) d[j] = w[i][j];
        Aan(d, mul);
        for (int j = 0; j < 8; ++j) w[i][j] = d[j];
    }
    for (int j = 0; j < 8; ++j) {
        float d[8];
        for (int i = 0; i < 8; ++i) d[i] = w[i][j];
        Aan(d, mul);
        for (int i = 0; i < 8; ++i) w[i][j] = d[i];
    }
    for (int i = 0; i < 64; ++i) {
        // Both arrays are in natural order: i = 10 is row 1, column 2.
        const float q = w[i / 8][i % 8] * divisors[i];
        // Round to nearest, ties to even; the result always fits 16 bits for 8-bit samples.
        out[i] = static_cast<std::int16_t>(std::nearbyint(q));
    }
    nonzero = ZigzagMask(out);
}

#endif

void TransformPair(const std::uint8_t* a, const std::uint8_t* b, std::size_t stride,
                   const float* divisors, Block& out_a, Block& out_b, std::uint64_t& nonzero_a,
                   std::uint64_t& nonzero_b) {
    Transform(a, stride, divisors, out_a, nonzero_a);
    Transform(b, stride, divisors, out_b, nonzero_b);
}

}  // namespace

Kernels KernelsFor(PixelRows::Order order, bool avx2) {
    Kernels k{};
    switch (order) {
        case PixelRows::Order::kRgb: k.convert = ConvertRow<PixelRows::Order::kRgb>; break;
        case PixelRows::Order::kBgr: k.convert = ConvertRow<PixelRows::Order::kBgr>; break;
        case PixelRows::Order::kBgrx: k.convert = ConvertRow<PixelRows::Order::kBgrx>; break;
    }
    // Returning 0 tells the caller that no pixels were taken, leaving the whole row pair to
    // `convert` and `downsample`.
    k.convert_pair = [](const std::uint8_t*, const std::uint8_t*, int, int, std::uint8_t*,
                        std::uint8_t*, std::uint8_t*, std::uint8_t*) { return 0; };
    k.downsample = Downsample;
    k.transform = Transform;
    k.transform_pair = TransformPair;
    // Must come after the defaults: it overwrites only the entries it has AVX2 versions of, and
    // when it returns false the table stays complete as it is.
    if (avx2) Avx2KernelsFor(order, k);
    return k;
}

}  // namespace zumbrela::baseline
