// The colour conversion 32 pixels at a time with AVX2, in libjpeg's fixed point: products of
// 16-bit samples and weights summed in 32 bits (pmaddwd, as libjpeg-turbo's own SIMD code
// does), the same integers as its tables give, two rows at once with their chroma downsampled
// in registers; and the float transform two blocks at once, with their masks of nonzero
// coefficients in zigzag order.
// Built with -mavx2 where the compiler targets x86-64 (on Windows with every aligned vector move
// assembled as an unaligned one: MinGW's GCC does not align the stack for 32-byte spills), used
// only where the processor has AVX2.

#include "imaging/baseline_kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <array>
#include <utility>
#endif

namespace zumbrela::baseline {

#if defined(__AVX2__)
namespace {

constexpr int kLanePixels = 16;

// pshufb masks that gather one channel of a lane's 16 pixels from each of its 16-byte loads.
template <int kPixel, int kChannel, int kLoad>
constexpr std::array<char, 16> GatherMask() {
    std::array<char, 16> mask{};
    for (int i = 0; i < 16; ++i) {
        const int source = i * kPixel + kChannel - 16 * kLoad;
        mask[i] = source >= 0 && source < 16 ? static_cast<char>(source) : char(-128);
    }
    return mask;
}

template <int kPixel, int kChannel, int kLoad>
inline __m256i Mask() {
    static constexpr std::array<char, 16> m = GatherMask<kPixel, kChannel, kLoad>();
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data()));
    return _mm256_broadcastsi128_si256(half);
}

// Load `k` of the two lanes: pixels 0..15 in the low lane, 16..31 in the high one.
template <int kPixel>
inline __m256i Load(const std::uint8_t* p, int k) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i hi =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kPixel * kLanePixels + 16 * k));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

template <int kPixel, int kChannel>
inline __m256i Channel(const __m256i (&loads)[4]) {
    __m256i c = _mm256_shuffle_epi8(loads[0], Mask<kPixel, kChannel, 0>());
    c = _mm256_or_si256(c, _mm256_shuffle_epi8(loads[1], Mask<kPixel, kChannel, 1>()));
    c = _mm256_or_si256(c, _mm256_shuffle_epi8(loads[2], Mask<kPixel, kChannel, 2>()));
    if constexpr (kPixel == 4)
        c = _mm256_or_si256(c, _mm256_shuffle_epi8(loads[3], Mask<kPixel, kChannel, 3>()));
    return c;
}

inline __m256i Pair(int a, int b) {
    return _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(b) << 16) |
                                              (static_cast<std::uint32_t>(a) & 0xFFFF)));
}

// Y, Cb and Cr of the 32 pixels at `p` in 16 bits: [0] pixels 0-7 and 16-23, [1] 8-15 and
// 24-31 (the low and high lanes).
template <PixelRows::Order O>
struct Converted {
    __m256i y[2], cb[2], cr[2];
};

template <PixelRows::Order O>
inline Converted<O> Convert32(const std::uint8_t* p) {
    constexpr int kPixel = O == PixelRows::Order::kBgrx ? 4 : 3;
    constexpr int kRed = O == PixelRows::Order::kRgb ? 0 : 2;
    constexpr int kBlue = 2 - kRed;
    // libjpeg-turbo splits G's Y weight so that every weight fits a signed 16-bit factor.
    static_assert(Fix(0.33700) + Fix(0.25000) == Fix(0.58700));
    const __m256i y_rg = Pair(Fix(0.29900), Fix(0.33700));
    const __m256i y_bg = Pair(Fix(0.11400), Fix(0.25000));
    const __m256i cb_rg = Pair(-Fix(0.16874), -Fix(0.33126));
    // Cr's weights for the (B, G) pairs Y's second product takes too.
    const __m256i cr_bg = Pair(-Fix(0.08131), -Fix(0.41869));
    const __m256i half = _mm256_set1_epi32(kHalf);
    const __m256i offset = _mm256_set1_epi32(kChromaOffset);
    const __m256i zero = _mm256_setzero_si256();
    // Written out: a loop here is kept as one at -O2, through the stack.
    const __m256i loads[4] = {Load<kPixel>(p, 0), Load<kPixel>(p, 1), Load<kPixel>(p, 2),
                              kPixel == 4 ? Load<kPixel>(p, 3) : _mm256_setzero_si256()};
    const __m256i r8 = Channel<kPixel, kRed>(loads);
    const __m256i g8 = Channel<kPixel, 1>(loads);
    const __m256i b8 = Channel<kPixel, kBlue>(loads);
    const __m256i r16[2] = {_mm256_unpacklo_epi8(r8, zero), _mm256_unpackhi_epi8(r8, zero)};
    const __m256i g16[2] = {_mm256_unpacklo_epi8(g8, zero), _mm256_unpackhi_epi8(g8, zero)};
    const __m256i b16[2] = {_mm256_unpacklo_epi8(b8, zero), _mm256_unpackhi_epi8(b8, zero)};
    // Each half's four 32-bit quarters are narrowed to 16 bits as soon as both of a pair are
    // there, so that few registers are live at once (the same numbers, packed in the same order
    // as narrowing all twelve at the end).
    Converted<O> out;
    for (int h = 0; h < 2; ++h) {
        __m256i y32[2], cb32[2], cr32[2];
        for (int q = 0; q < 2; ++q) {
            const auto unpack = [q](__m256i a, __m256i b) {
                return q == 0 ? _mm256_unpacklo_epi16(a, b) : _mm256_unpackhi_epi16(a, b);
            };
            const __m256i rg = unpack(r16[h], g16[h]);
            const __m256i bg = unpack(b16[h], g16[h]);
            y32[q] = _mm256_srai_epi32(
                _mm256_add_epi32(
                    _mm256_add_epi32(_mm256_madd_epi16(rg, y_rg), _mm256_madd_epi16(bg, y_bg)),
                    half),
                16);
            cb32[q] = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, cb_rg),
                                                  _mm256_slli_epi32(unpack(b16[h], zero), 15)),
                                 offset),
                16);
            cr32[q] = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg, cr_bg),
                                                  _mm256_slli_epi32(unpack(r16[h], zero), 15)),
                                 offset),
                16);
        }
        out.y[h] = _mm256_packs_epi32(y32[0], y32[1]);
        out.cb[h] = _mm256_packs_epi32(cb32[0], cb32[1]);
        out.cr[h] = _mm256_packs_epi32(cr32[0], cr32[1]);
    }
    return out;
}

inline void Store32(std::uint8_t* to, const __m256i (&halves)[2]) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_packus_epi16(halves[0], halves[1]));
}

template <PixelRows::Order O>
void ConvertRowAvx2(const std::uint8_t* row, int x0, int count, std::uint8_t* y, std::uint8_t* cb,
                    std::uint8_t* cr) {
    constexpr int kPixel = O == PixelRows::Order::kBgrx ? 4 : 3;
    const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x0) * kPixel;
    int i = 0;
    for (; i + 2 * kLanePixels <= count; i += 2 * kLanePixels, p += 2 * kLanePixels * kPixel) {
        const Converted<O> c = Convert32<O>(p);
        Store32(y + i, c.y);
        Store32(cb + i, c.cb);
        Store32(cr + i, c.cr);
    }
    ConvertRow<O>(row, x0 + i, count - i, y + i, cb + i, cr + i);
}

// Sixteen chroma samples from the 2x2 sums of two rows' 32, with libjpeg's bias 1, 2, 1...
inline void StoreDownsampled(std::uint8_t* to, const __m256i (&top)[2],
                             const __m256i (&bottom)[2]) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i bias = _mm256_set1_epi32(0x00020001);
    // Pixels 0-7 | 16-23 give samples 0-3 | 8-11, pixels 8-15 | 24-31 samples 4-7 | 12-15.
    const __m256i a = _mm256_madd_epi16(_mm256_add_epi16(top[0], bottom[0]), ones);
    const __m256i b = _mm256_madd_epi16(_mm256_add_epi16(top[1], bottom[1]), ones);
    const __m256i sums = _mm256_srli_epi16(_mm256_add_epi16(_mm256_packs_epi32(a, b), bias), 2);
    const __m256i bytes = _mm256_packus_epi16(sums, sums);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
}

template <PixelRows::Order O>
int ConvertPairAvx2(const std::uint8_t* top, const std::uint8_t* bottom, int x0, int count,
                    std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* cb,
                    std::uint8_t* cr) {
    constexpr int kPixel = O == PixelRows::Order::kBgrx ? 4 : 3;
    const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(x0) * kPixel;
    int i = 0;
    for (; i + 2 * kLanePixels <= count; i += 2 * kLanePixels) {
        const std::ptrdiff_t at = from + static_cast<std::ptrdiff_t>(i) * kPixel;
        const Converted<O> t = Convert32<O>(top + at);
        const Converted<O> b = Convert32<O>(bottom + at);
        Store32(y_top + i, t.y);
        Store32(y_bottom + i, b.y);
        StoreDownsampled(cb + i / 2, t.cb, b.cb);
        StoreDownsampled(cr + i / 2, t.cr, b.cr);
    }
    return i;
}

struct F8 {
    __m256 v;
};
inline F8 operator+(F8 a, F8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline F8 operator-(F8 a, F8 b) { return {_mm256_sub_ps(a.v, b.v)}; }

// A 4x4 transpose within each 128-bit lane, as _MM_TRANSPOSE4_PS does within one register.
inline void TransposeLanes(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t1, 0x44);
    r1 = _mm256_shuffle_ps(t0, t1, 0xEE);
    r2 = _mm256_shuffle_ps(t2, t3, 0x44);
    r3 = _mm256_shuffle_ps(t2, t3, 0xEE);
}

// pshufb masks that take the bytes of zigzag coefficients 16g..16g+15 that lie in bytes
// 16r..16r+15 of the natural order, in both lanes (so that an instruction reads them as they
// lie), and whether any do.
struct ZigzagShuffles {
    alignas(32) std::array<char, 32> mask[4][4];
    bool uses[4][4];
};

constexpr ZigzagShuffles MakeZigzagShuffles() {
    ZigzagShuffles z{};
    for (int g = 0; g < 4; ++g)
        for (int r = 0; r < 4; ++r)
            for (int i = 0; i < 16; ++i) {
                const int n = kNaturalOrder[16 * g + i];
                const bool here = n / 16 == r;
                z.mask[g][r][i] = z.mask[g][r][16 + i] =
                    here ? static_cast<char>(n % 16) : char(-128);
                z.uses[g][r] = z.uses[g][r] || here;
            }
    return z;
}

inline constexpr ZigzagShuffles kZigzagShuffles = MakeZigzagShuffles();

template <int G, int R>
inline __m256i TakeBytes(const __m256i (&natural)[4], __m256i bytes) {
    if constexpr (kZigzagShuffles.uses[G][R]) {
        const __m256i m =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kZigzagShuffles.mask[G][R].data()));
        bytes = _mm256_or_si256(bytes, _mm256_shuffle_epi8(natural[R], m));
    }
    return bytes;
}

// Both lanes' 64 bytes from natural order to zigzag order, each lane's within itself.
template <std::size_t... G>
inline void ToZigzag(const __m256i (&natural)[4], __m256i (&zigzag)[4], std::index_sequence<G...>) {
    ((zigzag[G] = TakeBytes<static_cast<int>(G), 3>(
          natural, TakeBytes<static_cast<int>(G), 2>(
                       natural, TakeBytes<static_cast<int>(G), 1>(
                                    natural, TakeBytes<static_cast<int>(G), 0>(
                                                 natural, _mm256_setzero_si256()))))),
     ...);
}

// The SSE2 transform's very operations, block `a` in the low 128-bit lanes and block `b` in the
// high ones: each lane computes what the SSE2 code computes for it.
void TransformPairAvx2(const std::uint8_t* a, const std::uint8_t* b, std::size_t stride,
                       const float* divisors, Block& out_a, Block& out_b, std::uint64_t& nonzero_a,
                       std::uint64_t& nonzero_b) {
    // The samples as they are, not yet less 128: in the rows' pass only their sum, the DC,
    // keeps the offset (8 x 128), every other value is a difference of them. Whole numbers this
    // small are exact in single precision, so taking it off the DC after the sum gives the
    // very values the centred samples would.
    __m256 rows[8][2];
    for (int i = 0; i < 8; ++i) {
        const __m256i wa =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + stride * i)));
        const __m256i wb =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + stride * i)));
        rows[i][0] = _mm256_cvtepi32_ps(_mm256_permute2x128_si256(wa, wb, 0x20));
        rows[i][1] = _mm256_cvtepi32_ps(_mm256_permute2x128_si256(wa, wb, 0x31));
    }
    const auto mul = [](F8 x, float c) { return F8{_mm256_mul_ps(x.v, _mm256_set1_ps(c))}; };
    for (int g = 0; g < 8; g += 4) {
        F8 d[8];
        for (int h = 0; h < 2; ++h) {
            __m256 r0 = rows[g][h], r1 = rows[g + 1][h], r2 = rows[g + 2][h], r3 = rows[g + 3][h];
            TransposeLanes(r0, r1, r2, r3);
            d[4 * h] = {r0};
            d[4 * h + 1] = {r1};
            d[4 * h + 2] = {r2};
            d[4 * h + 3] = {r3};
        }
        Aan(d, mul);
        d[0] = d[0] - F8{_mm256_set1_ps(8 * 128)};
        for (int h = 0; h < 2; ++h) {
            __m256 r0 = d[4 * h].v, r1 = d[4 * h + 1].v, r2 = d[4 * h + 2].v, r3 = d[4 * h + 3].v;
            TransposeLanes(r0, r1, r2, r3);
            rows[g][h] = r0;
            rows[g + 1][h] = r1;
            rows[g + 2][h] = r2;
            rows[g + 3][h] = r3;
        }
    }
    for (int h = 0; h < 2; ++h) {
        F8 d[8];
        for (int k = 0; k < 8; ++k) d[k] = {rows[k][h]};
        Aan(d, mul);
        for (int k = 0; k < 8; ++k) rows[k][h] = d[k].v;
    }
    // The coefficients, and a byte each that is 0xFF where the coefficient is zero.
    const __m256i zero = _mm256_setzero_si256();
    __m256i zeros[4];
    for (int j = 0; j < 4; ++j) {
        __m256i two[2];
        for (int h = 0; h < 2; ++h) {
            const int k = 2 * j + h;
            const __m256i lo = _mm256_cvtps_epi32(_mm256_mul_ps(
                rows[k][0],
                _mm256_broadcast_ps(reinterpret_cast<const __m128*>(divisors + 8 * k))));
            const __m256i hi = _mm256_cvtps_epi32(_mm256_mul_ps(
                rows[k][1],
                _mm256_broadcast_ps(reinterpret_cast<const __m128*>(divisors + 8 * k + 4))));
            two[h] = _mm256_packs_epi32(lo, hi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out_a + 8 * k),
                             _mm256_castsi256_si128(two[h]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out_b + 8 * k),
                             _mm256_extracti128_si256(two[h], 1));
        }
        zeros[j] =
            _mm256_packs_epi16(_mm256_cmpeq_epi16(two[0], zero), _mm256_cmpeq_epi16(two[1], zero));
    }
    __m256i zigzag[4];
    ToZigzag(zeros, zigzag, std::make_index_sequence<4>{});
    // a's 32 bytes from the low lanes, b's from the high.
    const auto mask = [](__m256i low, __m256i high) {
        return ~(std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
                 std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32);
    };
    nonzero_a = mask(_mm256_permute2x128_si256(zigzag[0], zigzag[1], 0x20),
                     _mm256_permute2x128_si256(zigzag[2], zigzag[3], 0x20));
    nonzero_b = mask(_mm256_permute2x128_si256(zigzag[0], zigzag[1], 0x31),
                     _mm256_permute2x128_si256(zigzag[2], zigzag[3], 0x31));
}

}  // namespace

bool Avx2KernelsFor(PixelRows::Order order, Kernels& kernels) {
    if (!__builtin_cpu_supports("avx2")) return false;
    switch (order) {
        case PixelRows::Order::kRgb:
            kernels.convert = ConvertRowAvx2<PixelRows::Order::kRgb>;
            kernels.convert_pair = ConvertPairAvx2<PixelRows::Order::kRgb>;
            break;
        case PixelRows::Order::kBgr:
            kernels.convert = ConvertRowAvx2<PixelRows::Order::kBgr>;
            kernels.convert_pair = ConvertPairAvx2<PixelRows::Order::kBgr>;
            break;
        case PixelRows::Order::kBgrx:
            kernels.convert = ConvertRowAvx2<PixelRows::Order::kBgrx>;
            kernels.convert_pair = ConvertPairAvx2<PixelRows::Order::kBgrx>;
            break;
    }
    kernels.transform_pair = TransformPairAvx2;
    return true;
}

#else

bool Avx2KernelsFor(PixelRows::Order, Kernels&) { return false; }

#endif

}  // namespace zumbrela::baseline
