#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/read_limits.h"

namespace zumbrela::test {

// Red, green, blue.
using Rgb8 = std::array<std::uint8_t, 3>;

// One pixel of a decoded bitmap.
Rgb8 PixelAt(const Bitmap& bitmap, int x, int y);

// Checks size and every pixel of `bitmap` against `expected(x, y)`; reports the first
// pixels that differ.
void ExpectPixels(const Bitmap& bitmap, int width, int height,
                  const std::function<Rgb8(int x, int y)>& expected);

// A reader's entry point (ReadBmp, ReadGif).
using PictureReader = std::function<void(std::span<const std::uint8_t> file, Bitmap& target,
                                         const ReadLimits& limits)>;

// One file under one memory budget: read into a picture `width` wide, or OutOfMemoryError.
struct BudgetCase {
    std::string name;
    std::vector<std::uint8_t> file;
    std::size_t budget;
    bool fits;
};
void ExpectBudgets(const PictureReader& read, const std::vector<BudgetCase>& cases, int width);

// Where the fields of a BMP made by MakeBmp sit, for tests that damage one.
namespace bmp_offset {
constexpr std::size_t kPixelOffset = 10;
constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kWidth = 18;
constexpr std::size_t kInfoPlanes = 26;  // 40-byte and longer headers
constexpr std::size_t kInfoBits = 28;
constexpr std::size_t kInfoTable = 54;  // colour table or masks after a 40-byte header
}  // namespace bmp_offset

// The resolution MakeBmp writes unless told otherwise: 72 dots per inch, in pixels per metre.
constexpr std::uint32_t kBmp72Dpi = 2835;

struct BmpLayout {
    int width = 1;
    int height = 1;  // negative: rows stored top first
    int bits = 24;
    std::uint32_t compression = 0;    // 0 none, 1 RLE8, 2 RLE4, 3 bit-fields
    std::uint32_t header_bytes = 40;  // 12: the OS/2 core header; 40 or more: the info header
    std::uint16_t planes = 1;
    std::uint32_t used_colours = 0;              // written as is (info headers only)
    std::uint32_t image_size = 0;                // written as is
    std::uint32_t pixels_per_metre = kBmp72Dpi;  // across and down (info headers only)
    std::vector<Rgb8> colours;                   // the colour table, written entry by entry
    // Bit-field masks (red, green, blue): after a 40-byte header, inside longer ones.
    std::optional<std::array<std::uint32_t, 3>> masks;
    std::optional<std::uint32_t> pixel_offset;  // written instead of the true offset
    std::vector<std::uint8_t> pixels;           // the pixel data as stored
};

// The file header, the info (or core) header, the masks, the colour table, the pixels.
std::vector<std::uint8_t> MakeBmp(const BmpLayout& layout);

// Uncompressed pixel data in file order (bottom row first unless `top_down`), rows padded
// to 4 bytes. `pixel(x, y)` gives picture pixel (x, y): an index for 1, 4 and 8 bits (packed
// from the high bits down), the stored little-endian value for 16 and 32 bits, 0xRRGGBB for 24.
std::vector<std::uint8_t> PackBmpPixels(int width, int height, int bits, bool top_down,
                                        const std::function<std::uint32_t(int x, int y)>& pixel);

// A 24-bit bottom-up BMP with a 40-byte header. A resolution of 0 leaves it unsaid, for a
// reference encoder that would otherwise copy it into its output.
std::vector<std::uint8_t> MakeBmp24(int width, int height,
                                    const std::function<Rgb8(int x, int y)>& pixel,
                                    std::uint32_t pixels_per_metre = kBmp72Dpi);

}  // namespace zumbrela::test
