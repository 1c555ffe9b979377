#include "imaging/png_unfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zumbrela::png {
namespace {

// The predictor the format defines: of left, above and upper-left, the one nearest to
// left + above - upper-left, ties going to left, then above.
inline std::uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int nearer = pb <= pc ? b : c;
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : nearer);
}

inline std::uint8_t Add(unsigned a, unsigned b) { return static_cast<std::uint8_t>(a + b); }

// Each filter is written for a fixed pixel size, so that the loop over the bytes of one pixel
// is unrolled and those bytes, which do not depend on each other, are worked on side by side.
// Every output byte depends only on input bytes at or after it and output bytes before it,
// so `in` may be `out`.
template <int kBpp>
void Sub(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
    const std::size_t first = length < kBpp ? length : kBpp;
    for (std::size_t i = 0; i < first; ++i) out[i] = in[i];
    for (std::size_t i = kBpp; i < length; ++i) out[i] = Add(in[i], out[i - kBpp]);
}

void Up(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior, std::size_t length) {
    // No dependency between bytes: the compiler turns this into whole-register additions.
    for (std::size_t i = 0; i < length; ++i) out[i] = Add(in[i], prior[i]);
}

template <int kBpp>
void Average(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
             std::size_t length) {
    const std::size_t first = length < kBpp ? length : kBpp;
    if (!prior) {
        for (std::size_t i = 0; i < first; ++i) out[i] = in[i];
        for (std::size_t i = kBpp; i < length; ++i) out[i] = Add(in[i], out[i - kBpp] >> 1);
        return;
    }
    for (std::size_t i = 0; i < first; ++i) out[i] = Add(in[i], prior[i] >> 1);
    for (std::size_t i = kBpp; i < length; ++i)
        out[i] = Add(in[i], (unsigned{out[i - kBpp]} + prior[i]) >> 1);
}

template <int kBpp>
void Paeth(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
           std::size_t length) {
    if (!prior) {
        // Above and upper-left are zero: the predictor is always the left byte.
        Sub<kBpp>(in, out, length);
        return;
    }
    const std::size_t first = length < kBpp ? length : kBpp;
    for (std::size_t i = 0; i < first; ++i) out[i] = Add(in[i], prior[i]);
    std::size_t i = kBpp;
    for (; i + kBpp <= length; i += kBpp)
        for (int k = 0; k < kBpp; ++k)
            out[i + k] = Add(in[i + k],
                             PaethPredictor(out[i + k - kBpp], prior[i + k], prior[i + k - kBpp]));
    // Rows are whole pixels; this only guards a length that is no multiple of the pixel size.
    for (; i < length; ++i)
        out[i] = Add(in[i], PaethPredictor(out[i - kBpp], prior[i], prior[i - kBpp]));
}

#if defined(__SSE2__)
// Paeth for 4-byte pixels, one pixel at a time in 16-bit lanes: the chain from each
// pixel to the next leaves no room for more, but the choice among three predictors is made
// without branches. The same arithmetic as PaethPredictor: |p - a| = |b - c|,
// |p - b| = |a - c|, |p - c| = |(b - c) + (a - c)|, ties going to a, then b.
template <int kBpp>
__m128i LoadPixel(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, kBpp);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

template <int kBpp>
void StorePixel(std::uint8_t* p, __m128i v) {
    const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    std::memcpy(p, &bytes, kBpp);
}

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i Choose(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <int kBpp>
void PaethVector(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                 std::size_t length) {
    __m128i a = _mm_setzero_si128();
    __m128i c = _mm_setzero_si128();
    for (std::size_t i = 0; i + kBpp <= length; i += kBpp) {
        const __m128i b = LoadPixel<kBpp>(prior + i);
        const __m128i d = LoadPixel<kBpp>(in + i);
        __m128i pa = _mm_sub_epi16(b, c);
        __m128i pb = _mm_sub_epi16(a, c);
        __m128i pc = Abs16(_mm_add_epi16(pa, pb));
        pa = Abs16(pa);
        pb = Abs16(pb);
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest =
            Choose(_mm_cmpeq_epi16(smallest, pa), a, Choose(_mm_cmpeq_epi16(smallest, pb), b, c));
        // Sums wrap at 256, so they are taken in bytes' width: the high byte of each lane is
        // cleared again before the next pixel uses it.
        a = _mm_and_si128(_mm_add_epi16(d, nearest), _mm_set1_epi16(0xFF));
        c = b;
        StorePixel<kBpp>(out + i, a);
    }
}
#endif

template <int kBpp>
void UnfilterAs(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out,
                const std::uint8_t* prior, std::size_t length) {
    switch (filter) {
        case kSub: Sub<kBpp>(in, out, length); break;
        case kUp:
            if (prior)
                Up(in, out, prior, length);
            else if (in != out)
                std::memcpy(out, in, length);
            break;
        case kAverage: Average<kBpp>(in, out, prior, length); break;
        default:
#if defined(__SSE2__)
            // Measured on 12 MP rows of noise: a quarter faster than the scalar loop for
            // 4-byte pixels, but slower for 3-byte ones, whose loads and stores are split.
            if constexpr (kBpp == 4) {
                if (prior && length % kBpp == 0) {
                    PaethVector<kBpp>(in, out, prior, length);
                    break;
                }
            }
#endif
            Paeth<kBpp>(in, out, prior, length);
            break;
    }
}

}  // namespace

bool Unfilter(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out,
              const std::uint8_t* prior, std::size_t length, int pixel_bytes) {
    if (filter > kPaeth) return false;
    if (filter == kNone) {
        if (in != out) std::memcpy(out, in, length);
        return true;
    }
    switch (pixel_bytes) {
        case 1: UnfilterAs<1>(filter, in, out, prior, length); break;
        case 2: UnfilterAs<2>(filter, in, out, prior, length); break;
        case 3: UnfilterAs<3>(filter, in, out, prior, length); break;
        case 4: UnfilterAs<4>(filter, in, out, prior, length); break;
        case 6: UnfilterAs<6>(filter, in, out, prior, length); break;
        default: UnfilterAs<8>(filter, in, out, prior, length); break;
    }
    return true;
}

}  // namespace zumbrela::png
