#include "imaging/png_unfilter.h"

#include <cstdlib>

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

// Each filter is written for a fixed pixel size, so that the inner loop over the bytes of one
// pixel is unrolled and the bytes of a pixel, which do not depend on each other, are worked on
// side by side.
template <int kBpp>
void Sub(std::uint8_t* row, std::size_t length) {
    for (std::size_t i = kBpp; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - kBpp]);
}

void Up(std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
    // No dependency between bytes: the compiler turns this into whole-register additions.
    for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
}

template <int kBpp>
void Average(std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
    const std::size_t first = length < kBpp ? length : kBpp;
    if (!prior) {
        for (std::size_t i = kBpp; i < length; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + (row[i - kBpp] >> 1));
        return;
    }
    for (std::size_t i = 0; i < first; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
    for (std::size_t i = kBpp; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - kBpp] + prior[i]) >> 1));
}

template <int kBpp>
void Paeth(std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
    if (!prior) {
        // Above and upper-left are zero: the predictor is always the left byte.
        Sub<kBpp>(row, length);
        return;
    }
    const std::size_t first = length < kBpp ? length : kBpp;
    for (std::size_t i = 0; i < first; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
    if (length <= kBpp) return;
    // Whole pixels, each byte from its own left, above and upper-left.
    std::size_t i = kBpp;
    for (; i + kBpp <= length; i += kBpp) {
        for (int k = 0; k < kBpp; ++k)
            row[i + k] = static_cast<std::uint8_t>(
                row[i + k] + PaethPredictor(row[i + k - kBpp], prior[i + k], prior[i + k - kBpp]));
    }
    // A row of packed samples has no whole last pixel when kBpp is 1, so nothing is left;
    // the tail loop only guards lengths that are no multiple of the pixel size.
    for (; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(
            row[i] + PaethPredictor(row[i - kBpp], prior[i], prior[i - kBpp]));
}

template <int kBpp>
void UnfilterAs(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                std::size_t length) {
    switch (filter) {
        case kSub: Sub<kBpp>(row, length); break;
        case kUp:
            if (prior) Up(row, prior, length);
            break;
        case kAverage: Average<kBpp>(row, prior, length); break;
        case kPaeth: Paeth<kBpp>(row, prior, length); break;
        default: break;
    }
}

}  // namespace

bool Unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length,
              int pixel_bytes) {
    if (filter > kPaeth) return false;
    if (filter == kNone) return true;
    switch (pixel_bytes) {
        case 1: UnfilterAs<1>(filter, row, prior, length); break;
        case 2: UnfilterAs<2>(filter, row, prior, length); break;
        case 3: UnfilterAs<3>(filter, row, prior, length); break;
        case 4: UnfilterAs<4>(filter, row, prior, length); break;
        case 6: UnfilterAs<6>(filter, row, prior, length); break;
        default: UnfilterAs<8>(filter, row, prior, length); break;
    }
    return true;
}

}  // namespace zumbrela::png
