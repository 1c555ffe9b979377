/*
 * Builds BMP files in memory and checks what a reader makes of them. A caller describes a file in
 * a BmpLayout, usually with pixel data from PackBmpPixels, and MakeBmp lays the headers, masks,
 * colour table and pixels end to end; MakeBmp24 does both steps for the plain case. MakeBmp does
 * not compare the fields with each other or with the pixel data, so a layout may contradict
 * itself. The checking half reads decoded pixels through PixelAt and reports differences as
 * GoogleTest failures.
 */
#include "support/bmp_fixtures.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/error.h"

namespace zumbrela::test {
namespace {

// Overwrites bytes that must already exist: `out` has to reach `at + 1`, and nothing here checks
// it. Bits above the low 16 are dropped.
void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// Low half first, so 0x12345678 is stored as 78 56 34 12.
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    PutU16(out, at, value & 0xFFFF);
    PutU16(out, at + 2, value >> 16);
}

}  // namespace

// Coordinates are not checked; they must lie inside the bitmap.
Rgb8 PixelAt(const Bitmap& bitmap, int x, int y) {
    const std::uint8_t* p = bitmap.row(y) + 3 * static_cast<std::size_t>(x);
    return {p[0], p[1], p[2]};
}

void ExpectPixels(const Bitmap& bitmap, int width, int height,
                  const std::function<Rgb8(int x, int y)>& expected) {
    // The sizes must match before the loop, or PixelAt would read outside a smaller bitmap. A
    // failed ASSERT leaves this function but not the test that called it.
    ASSERT_EQ(bitmap.width(), width);
    ASSERT_EQ(bitmap.height(), height);
    int reported = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb8 want = expected(x, y);
            const Rgb8 have = PixelAt(bitmap, x, y);
            if (have == want) continue;
            ADD_FAILURE() << "pixel (" << x << ", " << y << "): have " << int{have[0]} << ","
                          << int{have[1]} << "," << int{have[2]} << " want " << int{want[0]} << ","
                          << int{want[1]} << "," << int{want[2]};
            // A few differences say what is wrong; thousands only bury it.
            if (++reported == 5) return;
        }
    }
}

void ExpectBudgets(const PictureReader& read, const std::vector<BudgetCase>& cases, int width) {
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReadLimits limits;
        limits.memory_budget = c.budget;
        // A fresh bitmap for each case, so a width left by an earlier read cannot satisfy the
        // check below.
        Bitmap bitmap;
        if (c.fits) {
            EXPECT_NO_THROW(read(c.file, bitmap, limits));
            EXPECT_EQ(bitmap.width(), width);
        } else {
            EXPECT_THROW(read(c.file, bitmap, limits), OutOfMemoryError);
        }
    }
}

std::vector<std::uint8_t> MakeBmp(const BmpLayout& layout) {
    const bool core = layout.header_bytes == 12;
    // The fields of the 40-byte layout are filled in first; a shorter header keeps what fits.
    std::vector<std::uint8_t> header(std::max<std::uint32_t>(layout.header_bytes, 52), 0);
    // The scratch header has at least 52 bytes, so the fixed offsets below, masks included, stay
    // in range even when a shorter header is asked for.
    PutU32(header, 0, layout.header_bytes);
    if (core) {
        PutU16(header, 4, static_cast<std::uint32_t>(layout.width));
        PutU16(header, 6, static_cast<std::uint32_t>(layout.height));
        PutU16(header, 8, layout.planes);
        PutU16(header, 10, static_cast<std::uint32_t>(layout.bits));
    } else {
        PutU32(header, 4, static_cast<std::uint32_t>(layout.width));
        // A negative height goes out in two's complement: -2 becomes 0xFFFFFFFE.
        PutU32(header, 8, static_cast<std::uint32_t>(layout.height));
        PutU16(header, 12, layout.planes);
        PutU16(header, 14, static_cast<std::uint32_t>(layout.bits));
        PutU32(header, 16, layout.compression);
        PutU32(header, 20, layout.image_size);
        PutU32(header, 24, layout.pixels_per_metre);
        PutU32(header, 28, layout.pixels_per_metre);
        PutU32(header, 32, layout.used_colours);
    }
    const bool masks_inside = layout.masks && layout.header_bytes >= 52;
    if (masks_inside) {
        for (int i = 0; i < 3; ++i)
            PutU32(header, 40 + 4 * static_cast<std::size_t>(i), (*layout.masks)[i]);
    }
    // Cuts the spare bytes off a 12- or 40-byte header. One longer than 52 bytes keeps its length,
    // with zeros after the masks.
    header.resize(layout.header_bytes);

    std::vector<std::uint8_t> out = {'B', 'M'};
    out.reserve(14 + header.size() + 12 + 4 * layout.colours.size() + layout.pixels.size());
    // Room for the file header. The pixel offset and the file size are patched in once they are
    // known; bytes 6 to 9 stay zero.
    out.resize(14, 0);
    out.insert(out.end(), header.begin(), header.end());
    if (layout.masks && !masks_inside) {
        const std::size_t at = out.size();
        out.resize(at + 12);
        for (int i = 0; i < 3; ++i)
            PutU32(out, at + 4 * static_cast<std::size_t>(i), (*layout.masks)[i]);
    }
    // Table entries are stored blue, green, red, with a fourth zero byte except after a core
    // header.
    for (const Rgb8& colour : layout.colours) {
        out.push_back(colour[2]);
        out.push_back(colour[1]);
        out.push_back(colour[0]);
        if (!core) out.push_back(0);
    }
    // Must run before the pixels are appended, while the size still equals their offset: with a
    // 40-byte header, no masks and two colours, 14 + 40 + 8 = 62.
    PutU32(out, 10, layout.pixel_offset.value_or(static_cast<std::uint32_t>(out.size())));
    out.insert(out.end(), layout.pixels.begin(), layout.pixels.end());
    PutU32(out, 2, static_cast<std::uint32_t>(out.size()));
    return out;
}

std::vector<std::uint8_t> PackBmpPixels(int width, int height, int bits, bool top_down,
                                        const std::function<std::uint32_t(int x, int y)>& pixel) {
    // Rounds the row up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
    // units, so 12 bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    std::vector<std::uint8_t> out(stride * static_cast<std::size_t>(height), 0);
    for (int r = 0; r < height; ++r) {
        // `r` counts rows as stored, `y` rows of the picture.
        const int y = top_down ? r : height - 1 - r;
        std::uint8_t* row = out.data() + stride * static_cast<std::size_t>(r);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t value = pixel(x, y);
            if (bits < 8) {
                const int per_byte = 8 / bits;
                // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and x =
                // 1 by 0.
                const int shift = 8 - bits * (x % per_byte + 1);
                // Relies on the zero-filled buffer and on `value` fitting in `bits`; extra bits
                // would run into the pixel to the left in the same byte.
                row[x / per_byte] |= static_cast<std::uint8_t>(value << shift);
                continue;
            }
            const int bytes = bits / 8;
            std::uint8_t* p = row + static_cast<std::size_t>(x) * bytes;
            // 24-bit pixels are 0xRRGGBB and so are stored blue first, like the others.
            for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    return out;
}

std::vector<std::uint8_t> MakeBmp24(int width, int height,
                                    const std::function<Rgb8(int x, int y)>& pixel,
                                    std::uint32_t pixels_per_metre) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bits = 24;
    layout.pixels_per_metre = pixels_per_metre;
    // Bottom-up rows go with the positive height set above.
    layout.pixels = PackBmpPixels(width, height, 24, false, [&](int x, int y) {
        const Rgb8 c = pixel(x, y);
        return static_cast<std::uint32_t>(c[0] << 16 | c[1] << 8 | c[2]);
    });
    return MakeBmp(layout);
}

}  // namespace zumbrela::test
