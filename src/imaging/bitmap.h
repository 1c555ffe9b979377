#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/read_limits.h"
#include "platform/large_memory.h"

namespace zumbrela {

// The working bitmap: 8-bit red, green, blue per pixel, rows top first, no padding.
// Its storage grows but never shrinks, so one bitmap serves a whole pass without touching
// fresh memory for every picture.
class Bitmap {
public:
    Bitmap() = default;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    bool empty() const noexcept { return width_ == 0 || height_ == 0; }
    std::size_t stride() const noexcept { return static_cast<std::size_t>(width_) * 3; }

    // Gives the bitmap a new size; the pixels are then undefined until filled or drawn.
    // Throws OutOfMemoryError when width x height x 3 exceeds the budget or cannot be had.
    void SetSize(int width, int height, const ReadLimits& limits = {});
    // The same, with storage for at least `room` bytes from data() (room counts against the
    // budget in place of the pixels): for a reader that decodes into the block first and
    // draws the pixels over what it decoded.
    void SetSize(int width, int height, const ReadLimits& limits, std::size_t room);
    void Fill(std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept;

    std::uint8_t* row(int y) noexcept {
        return pixels_.get() + stride() * static_cast<std::size_t>(y);
    }
    const std::uint8_t* row(int y) const noexcept {
        return pixels_.get() + stride() * static_cast<std::size_t>(y);
    }
    // Bytes of storage held, which may be more than the picture needs.
    std::size_t capacity() const noexcept { return capacity_; }
    std::uint8_t* data() noexcept { return pixels_.get(); }
    const std::uint8_t* data() const noexcept { return pixels_.get(); }

private:
    int width_ = 0;
    int height_ = 0;
    std::size_t capacity_ = 0;
    LargeBlock pixels_;
};

// 8-bit pixel rows where they lie, for encoding them without drawing them into a bitmap
// first: a bitmap's own, or a BMP file's, bottom-up and blue first.
struct PixelRows {
    enum class Order { kRgb, kBgr, kBgrx };
    const std::uint8_t* top = nullptr;
    // Bytes from a row to the one below it; negative for rows stored bottom-up.
    std::ptrdiff_t step = 0;
    int width = 0;
    int height = 0;
    Order order = Order::kRgb;

    const std::uint8_t* row(int y) const noexcept { return top + step * y; }
};

// Rows the encoder asks for as it reaches them, for pixels that are not all in memory at once:
// read from a file a band at a time, or decoded as the encoding goes.
struct RowFeed {
    int width = 0;
    int height = 0;
    PixelRows::Order order = PixelRows::Order::kRgb;
    // Rows [first, first + count) (1 <= count <= 16, within the picture), as rows whose row(0)
    // is row `first`, valid until the next call with the same `scratch`. `scratch` is the
    // calling band's own, for a feed that copies or draws the rows into it. What it throws,
    // the encoding throws.
    std::function<PixelRows(int first, int count, std::vector<std::uint8_t>& scratch)> fetch;
    // Whether bands may fetch at once, on several threads, in any order. Without it the feed is
    // read top to bottom by one band (the picture is not cut), every row once.
    bool any_order = false;
    // When set, run before any band (on one of the runner's threads, once, while bands that
    // need rows it has not made yet wait for them in `fetch`): the maker of the rows, for a
    // picture decoded while its earlier bands are coded. Requires `any_order`. What it throws,
    // the encoding throws; it must also end every fetch waiting on it.
    std::function<void()> make;
};

inline PixelRows RowsOf(const Bitmap& bitmap) noexcept {
    return {bitmap.data(), static_cast<std::ptrdiff_t>(bitmap.stride()), bitmap.width(),
            bitmap.height(), PixelRows::Order::kRgb};
}

}  // namespace zumbrela
