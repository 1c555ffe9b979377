#pragma once

#include <cstddef>
#include <cstdint>

namespace zumbrela::png {

// The five row filters of the format.
enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Undoes `filter` on one row of `length` bytes read from `in` and written to `out`, which may
// be the same row (in place) or another that does not overlap it. `prior` is the row above in
// the same pass, already unfiltered, or null for the first row (whose row above counts as
// zeros). `pixel_bytes` is the distance to the byte of the pixel on the left: the bytes per
// pixel, rounded up to 1 for depths below 8. A filter above kPaeth writes nothing and gives
// false.
bool Unfilter(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out,
              const std::uint8_t* prior, std::size_t length, int pixel_bytes);

}  // namespace zumbrela::png
