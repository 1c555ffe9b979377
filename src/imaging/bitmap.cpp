/*
 * Sizes and fills the working bitmap; a size that is negative or over the budget is refused before
 * anything changes.
 */
#include "imaging/bitmap.h"

#include <cstring>

#include "imaging/checked.h"
#include "platform/error.h"

namespace zumbrela {

void Bitmap::SetSize(int width, int height, const ReadLimits& limits) {
    SetSize(width, height, limits, 0);
}

void Bitmap::SetSize(int width, int height, const ReadLimits& limits, std::size_t room) {
    if (width < 0 || height < 0) throw Error("Bitmap: negative size");
    auto bytes = checked_mul(width, height, 3);
    // Room can only raise the request: 10 x 10 pixels need 300 bytes, so room 200 changes nothing,
    // 500 asks for 500.
    if (bytes && room > *bytes) bytes = room;
    if (!bytes || *bytes > limits.memory_budget) throw OutOfMemoryError();
    if (*bytes > capacity_) {
        // Drop the old block first so that the peak is the new size, not both.
        pixels_.reset();
        // Zeroed before allocating, so that after a failure the next non-empty size allocates
        // again.
        capacity_ = 0;
        pixels_ = AllocateLargeBlock(*bytes);
        if (!pixels_) throw OutOfMemoryError();
        capacity_ = *bytes;
    }
    width_ = width;
    height_ = height;
}

void Bitmap::Fill(std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept {
    if (empty()) return;
    std::uint8_t* first = row(0);
    // Equal channels make every byte the same, and rows have no padding.
    if (red == green && green == blue) {
        std::memset(first, red, stride() * static_cast<std::size_t>(height_));
        return;
    }
    for (int x = 0; x < width_; ++x) {
        first[3 * x] = red;
        first[3 * x + 1] = green;
        first[3 * x + 2] = blue;
    }
    for (int y = 1; y < height_; ++y) std::memcpy(row(y), first, stride());
}

}  // namespace zumbrela
