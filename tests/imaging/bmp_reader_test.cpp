#include "imaging/bmp_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "platform/error.h"
#include "support/bmp_fixtures.h"
#include "support/rejection.h"

namespace zumbrela {
namespace {

using test::BmpLayout;
using test::Rgb8;
using Bytes = std::vector<std::uint8_t>;
using PixelFn = std::function<Rgb8(int x, int y)>;
namespace offset = test::bmp_offset;

const Rgb8 kBlack{0, 0, 0};
const std::vector<Rgb8> kTable{{9, 9, 9}, {250, 10, 20}, {30, 240, 40}, {50, 60, 230}};

// A picture with every channel different from its neighbours and from the other channels.
Rgb8 Pattern(int x, int y) {
    return {static_cast<std::uint8_t>(10 + 40 * x + y), static_cast<std::uint8_t>(200 - 30 * y + x),
            static_cast<std::uint8_t>(7 * x + 11 * y + 3)};
}

std::uint32_t PatternValue(int x, int y) {
    const Rgb8 c = Pattern(x, y);
    return static_cast<std::uint32_t>(c[0] << 16 | c[1] << 8 | c[2]);
}

// Indices over the four table colours, as many as `bits` can hold.
int TableIndex(int x, int y, int bits) { return (x + 3 * y) % (bits == 1 ? 2 : 4); }

// An independent form of the channel widening: the nearest 8-bit level.
std::uint8_t Widen(std::uint32_t value, std::uint32_t max) {
    return static_cast<std::uint8_t>(std::lround(value * 255.0 / max));
}

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

struct ReadCase {
    std::string name;
    Bytes file;
    int width;
    int height;
    PixelFn expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class BmpReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BmpReads, Picture) {
    const ReadCase& c = GetParam();
    Bitmap bitmap;
    ReadBmp(c.file, bitmap);
    test::ExpectPixels(bitmap, c.width, c.height, c.expected);
}

BmpLayout Layout(int width, int height, int bits) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bits = bits;
    return layout;
}

// An indexed picture of `kTable` colours at `bits` per pixel.
BmpLayout Indexed(int width, int height, int bits, std::vector<Rgb8> table = kTable) {
    BmpLayout layout = Layout(width, height, bits);
    table.resize(std::size_t{1} << bits, kBlack);
    layout.colours = table;
    layout.pixels = test::PackBmpPixels(
        width, std::abs(height), bits, height < 0,
        [bits](int x, int y) { return static_cast<std::uint32_t>(TableIndex(x, y, bits)); });
    return layout;
}

PixelFn FromTable(const std::vector<Rgb8>& table = kTable, int bits = 8) {
    return [table, bits](int x, int y) {
        const auto index = static_cast<std::size_t>(TableIndex(x, y, bits));
        return index < table.size() ? table[index] : kBlack;
    };
}

std::vector<ReadCase> ReadCases() {
    std::vector<ReadCase> cases;
    auto add = [&](std::string name, const BmpLayout& layout, PixelFn expected) {
        cases.push_back({std::move(name), test::MakeBmp(layout), layout.width,
                         std::abs(layout.height), std::move(expected)});
    };

    // Every row padding: 24-bit rows of 3, 6, 9 and 15 bytes, both row orders.
    for (const int width : {1, 2, 3, 5}) {
        for (const bool top_down : {false, true}) {
            BmpLayout layout = Layout(width, top_down ? -3 : 3, 24);
            layout.pixels = test::PackBmpPixels(width, 3, 24, top_down, PatternValue);
            add("bits24_width" + std::to_string(width) + (top_down ? "_top_down" : "_bottom_up"),
                layout, Pattern);
        }
    }
    add("bits1_width9", Indexed(9, 3, 1, {kTable[1], kTable[2]}),
        FromTable({kTable[1], kTable[2]}, 1));
    add("bits4_width5", Indexed(5, 3, 4), FromTable());
    add("bits8_width3_table_colours", Indexed(3, 4, 8), FromTable());
    add("bits8_top_down", Indexed(3, -4, 8), FromTable());
    {
        // index_past_colour_table: two entries given, indices 2 and 3 black.
        BmpLayout layout = Indexed(5, 3, 8);
        layout.colours.resize(2);
        layout.used_colours = 2;
        add("bits8_index_past_used_colours_black", layout, FromTable({kTable[0], kTable[1]}));
    }
    {
        BmpLayout layout = Indexed(5, 3, 8);
        layout.header_bytes = 12;
        add("core_header_bits8", layout, FromTable());
        layout = Indexed(9, 2, 1, {kTable[3], kTable[1]});
        layout.header_bytes = 12;
        add("core_header_bits1", layout, FromTable({kTable[3], kTable[1]}, 1));
        layout = Layout(3, 2, 24);
        layout.header_bytes = 12;
        layout.pixels = test::PackBmpPixels(3, 2, 24, false, PatternValue);
        add("core_header_bits24", layout, Pattern);
    }
    {
        // 5-5-5 unless told otherwise.
        BmpLayout layout = Layout(3, 2, 16);
        layout.pixels = test::PackBmpPixels(3, 2, 16, false, [](int x, int y) {
            return std::uint32_t(x * 11 << 10 | y * 17 << 5 | (x + y + 3));
        });
        add("bits16_555", layout, [](int x, int y) {
            return Rgb8{Widen(x * 11, 31), Widen(y * 17, 31), Widen(x + y + 3, 31)};
        });
        // 5-6-5 through bit-fields, the masks after a 40-byte header or inside a V4/V5 one.
        layout.compression = 3;
        layout.masks = {{0xF800, 0x07E0, 0x001F}};
        layout.pixels = test::PackBmpPixels(3, 2, 16, false, [](int x, int y) {
            return std::uint32_t(x * 13 << 11 | (y * 60 + 2) << 5 | 31);
        });
        const PixelFn rgb565 = [](int x, int y) {
            return Rgb8{Widen(x * 13, 31), Widen(y * 60 + 2, 63), 255};
        };
        add("bits16_bitfields_565", layout, rgb565);
        layout.header_bytes = 108;
        add("bits16_bitfields_565_v4_header", layout, rgb565);
        layout.header_bytes = 124;
        add("bits16_bitfields_565_v5_header", layout, rgb565);
    }
    {
        // The fourth byte of 32-bit pixels is ignored, alpha or not.
        BmpLayout layout = Layout(3, 2, 32);
        layout.pixels = test::PackBmpPixels(3, 2, 32, false, [](int x, int y) {
            return PatternValue(x, y) | std::uint32_t((x * 90 + y) & 0xFF) << 24;
        });
        add("bits32_alpha_ignored", layout, Pattern);
        layout.compression = 3;
        layout.masks = {{0x00FF0000, 0x0000FF00, 0x000000FF}};
        add("bits32_bitfields_plain_masks", layout, Pattern);
        // 10 bits a channel, blue in the low bits.
        layout.masks = {{0x3FF00000, 0x000FFC00, 0x000003FF}};
        layout.pixels = test::PackBmpPixels(3, 2, 32, false, [](int x, int y) {
            return std::uint32_t(3u << 30 | (x * 300u + 1) << 20 | (y * 500u + 7) << 10 | 1023u);
        });
        add("bits32_bitfields_10_bits", layout, [](int x, int y) {
            return Rgb8{Widen(x * 300 + 1, 1023), Widen(y * 500 + 7, 1023), 255};
        });
        // A channel without mask bits is 0.
        layout.masks = {{0x3FF00000, 0, 0x000003FF}};
        add("bits32_bitfields_empty_green", layout, [](int x, int) {
            return Rgb8{Widen(x * 300 + 1, 1023), 0, 255};
        });
    }
    {
        BmpLayout layout = Layout(2, 2, 24);
        layout.header_bytes = 124;
        layout.pixels = test::PackBmpPixels(2, 2, 24, false, PatternValue);
        add("bits24_v5_header", layout, Pattern);
        // A 24-bit file may carry a colour table it does not use.
        layout.header_bytes = 40;
        layout.colours = kTable;
        layout.used_colours = 4;
        add("bits24_unused_colour_table_skipped", layout, Pattern);
    }
    {
        // offset_into_headers: an offset of 0 means the data follows the table.
        BmpLayout layout = Indexed(3, 2, 4);
        layout.pixel_offset = 0;
        add("pixel_offset_zero", layout, FromTable());
        // An offset past the table skips what lies between.
        layout = Indexed(3, 2, 4);
        const std::uint32_t table_end = 14 + 40 + 16 * 4;
        layout.pixel_offset = table_end + 6;
        layout.pixels.insert(layout.pixels.begin(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        add("pixel_offset_past_gap", layout, FromTable());
    }
    {
        // short_pixel_data: 3 x 3 at 24 bits is 3 rows of 12 bytes; 17 bytes are there. The
        // bottom row is whole, the middle one has its first pixel and the blue and green of
        // its second, the rest reads as zeros.
        BmpLayout layout = Layout(3, 3, 24);
        layout.pixels = test::PackBmpPixels(3, 3, 24, false, PatternValue);
        layout.pixels.resize(17);
        add("short_pixel_data_zeros", layout, [](int x, int y) {
            if (y == 2 || (y == 1 && x == 0)) return Pattern(x, y);
            if (y == 1 && x == 1) return Rgb8{0, Pattern(x, y)[1], Pattern(x, y)[2]};
            return kBlack;
        });
        layout = Indexed(4, 2, 8);
        layout.pixels.resize(4);  // the bottom row only: the top one reads as entry 0
        add("short_pixel_data_indexed", layout,
            [](int x, int y) { return y == 1 ? FromTable()(x, y) : kTable[0]; });
        layout.pixels.clear();
        add("no_pixel_data", layout, [](int, int) { return kTable[0]; });
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, BmpReads, ::testing::ValuesIn(ReadCases()), CaseName<ReadCase>);

// Run-length data written by hand; rows count from the bottom, `0` marks a pixel the data
// leaves alone (rle_unwritten_pixels: colour table entry 0).
struct RleCase {
    std::string name;
    int bits;
    int width;
    int height;
    Bytes data;
    std::vector<std::vector<int>> rows_top_first;
    std::optional<std::uint32_t> image_size = std::nullopt;  // the data's size unless set
};

void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class BmpRunLength : public ::testing::TestWithParam<RleCase> {};

TEST_P(BmpRunLength, Picture) {
    const RleCase& c = GetParam();
    BmpLayout layout = Layout(c.width, c.height, c.bits);
    layout.compression = c.bits == 8 ? 1 : 2;
    layout.colours = kTable;
    layout.used_colours = 4;
    layout.image_size = c.image_size.value_or(static_cast<std::uint32_t>(c.data.size()));
    layout.pixels = c.data;
    Bitmap bitmap;
    ReadBmp(test::MakeBmp(layout), bitmap);
    test::ExpectPixels(bitmap, c.width, c.height, [&](int x, int y) {
        const int index =
            c.rows_top_first[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
        return index < 4 ? kTable[static_cast<std::size_t>(index)] : kBlack;
    });
}

std::vector<RleCase> RleCases() {
    return {
        {"rle8_runs_absolute_delta_end_codes",
         8,
         4,
         3,
         {
             0x03, 0x01,                    // 3 pixels of 1
             0x00, 0x00,                    // end of line
             0x00, 0x03, 0x02, 0x03, 0x01,  // absolute: 2 3 1
             0x00,                          //   padding to a 16-bit boundary
             0x01, 0x02,                    // 1 pixel of 2
             0x00, 0x00,                    // end of line
             0x00, 0x02, 0x01, 0x00,        // delta: 1 right, 0 up
             0x02, 0x03,                    // 2 pixels of 3
             0x00, 0x01,                    // end of bitmap
             0x04, 0x02,                    // after the end: never read
         },
         {{0, 3, 3, 0}, {2, 3, 1, 2}, {1, 1, 1, 0}}},
        {"rle8_delta_up_and_early_end_of_bitmap",
         8,
         3,
         4,
         {
             0x01, 0x01,              // 1 pixel of 1
             0x00, 0x02, 0x01, 0x02,  // delta: 1 right, 2 up
             0x01, 0x03,              // 1 pixel of 3 at x 2, third row from the bottom
             0x00, 0x01,              // end of bitmap: the rest stays entry 0
         },
         {{0, 0, 0}, {0, 0, 3}, {0, 0, 0}, {1, 0, 0}}},
        // rle_run_past_row_end: the run is cut at the edge and does not wrap.
        {"rle8_run_past_row_end_dropped",
         8,
         4,
         2,
         {0x06, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x01},
         {{2, 0, 0, 0}, {1, 1, 1, 1}}},
        {"rle8_absolute_past_row_end_dropped",
         8,
         2,
         2,
         {0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01},
         {{3, 0}, {1, 2}}},
        // The data stops without an end of bitmap.
        {"rle8_data_ends_early", 8, 4, 2, {0x02, 0x01}, {{0, 0, 0, 0}, {1, 1, 0, 0}}},
        {"rle8_absolute_cut_by_data_end", 8, 4, 1, {0x00, 0x04, 0x02, 0x03}, {{2, 3, 0, 0}}},
        // The header's image size limits the data: only the first run is read.
        {"rle8_image_size_limits_data",
         8,
         4,
         1,
         {0x01, 0x02, 0x02, 0x03, 0x00, 0x01},
         {{2, 0, 0, 0}},
         2},
        // Without an image size the data is as long as uncompressed rows would be: 4 bytes.
        {"rle8_image_size_zero_means_row_bytes",
         8,
         4,
         1,
         {0x01, 0x01, 0x01, 0x02, 0x01, 0x03},
         {{1, 2, 0, 0}},
         0},
        {"rle8_index_past_table_black", 8, 2, 1, {0x02, 0x07, 0x00, 0x01}, {{7, 7}}},
        {"rle4_runs_absolute_delta_end_codes",
         4,
         7,
         2,
         {
             0x07, 0x12,                    // 7 pixels alternating 1 2 1 2 1 2 1
             0x00, 0x00,                    // end of line
             0x00, 0x05, 0x30, 0x21, 0x30,  // absolute: 3 0 2 1 3
             0x00,                          //   padding to a 16-bit boundary
             0x00, 0x02, 0x01, 0x00,        // delta: 1 right
             0x01, 0x10,                    // 1 pixel of 1
             0x00, 0x01,                    // end of bitmap
         },
         {{3, 0, 2, 1, 3, 0, 1}, {1, 2, 1, 2, 1, 2, 1}}},
        {"rle4_absolute_even_count", 4, 4, 1, {0x00, 0x04, 0x12, 0x30, 0x00, 0x01}, {{1, 2, 3, 0}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Data, BmpRunLength, ::testing::ValuesIn(RleCases()), CaseName<RleCase>);

TEST(BmpEmpty, EmptyFileAndEmptyPictureGiveZeroByZero) {
    BmpLayout zero_width = Indexed(3, 2, 8);
    zero_width.width = 0;
    zero_width.pixels.clear();
    BmpLayout zero_height = Layout(4, 0, 24);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty_file", {}},
        {"zero_width", test::MakeBmp(zero_width)},
        {"zero_height", test::MakeBmp(zero_height)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bitmap;
        bitmap.SetSize(5, 5);  // what the previous picture left
        ReadBmp(c.file, bitmap);
        EXPECT_EQ(bitmap.width(), 0);
        EXPECT_EQ(bitmap.height(), 0);
    }
}

struct InvalidCase {
    std::string name;
    Bytes file;
    ReadCheck check;
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

class BmpInvalid : public ::testing::TestWithParam<InvalidCase> {};

// Every fault shows the user the same words, so each row names the check that must fire.
TEST_P(BmpInvalid, NotValid) {
    test::ExpectRejection(
        [] {
            Bitmap bitmap;
            ReadBmp(GetParam().file, bitmap);
        },
        {GetParam().check, "Bitmap image is not valid"});
}

Bytes Patched(Bytes file, std::size_t at, std::vector<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}

Bytes Cut(Bytes file, std::size_t size) {
    file.resize(size);
    return file;
}

std::vector<InvalidCase> InvalidCases() {
    const Bytes good8 = test::MakeBmp(Indexed(3, 2, 8));
    const Bytes good24 = test::MakeBmp24(3, 2, Pattern);
    BmpLayout core = Indexed(3, 2, 8);
    core.header_bytes = 12;
    const Bytes good_core = test::MakeBmp(core);
    auto with = [](BmpLayout layout, const std::function<void(BmpLayout&)>& change) {
        change(layout);
        return test::MakeBmp(layout);
    };
    const BmpLayout rgb = Layout(3, 2, 24);

    return {
        {"no_bm", Patched(good24, 0, {'B', 'A'}), ReadCheck::kBmpNoSignature},
        {"lower_case_bm", Patched(good24, 0, {'b', 'm'}), ReadCheck::kBmpNoSignature},
        {"one_byte", {'B'}, ReadCheck::kBmpFileHeaderCut},
        {"file_header_only", Cut(good24, 14), ReadCheck::kBmpFileHeaderCut},
        {"header_size_field_cut", Cut(good24, 17), ReadCheck::kBmpFileHeaderCut},
        {"header_size_20", Patched(good24, offset::kHeaderSize, {20, 0, 0, 0}),
         ReadCheck::kBmpUnknownHeaderSize},
        {"header_size_0", Patched(good24, offset::kHeaderSize, {0, 0, 0, 0}),
         ReadCheck::kBmpUnknownHeaderSize},
        {"header_past_end_of_file", Patched(good24, offset::kHeaderSize, {0xFF, 0xFF, 0, 0}),
         ReadCheck::kBmpHeaderCut},
        {"info_header_cut", Cut(good24, 14 + 30), ReadCheck::kBmpHeaderCut},
        {"core_header_cut", Cut(good_core, 14 + 8), ReadCheck::kBmpHeaderCut},
        {"planes_0", Patched(good24, offset::kInfoPlanes, {0, 0}), ReadCheck::kBmpPlanesNotOne},
        {"planes_2", Patched(good24, offset::kInfoPlanes, {2, 0}), ReadCheck::kBmpPlanesNotOne},
        {"core_planes_3", Patched(good_core, 14 + 8, {3, 0}), ReadCheck::kBmpPlanesNotOne},
        {"bits_0", Patched(good24, offset::kInfoBits, {0, 0}), ReadCheck::kBmpUnknownBitCount},
        {"bits_2", Patched(good24, offset::kInfoBits, {2, 0}), ReadCheck::kBmpUnknownBitCount},
        {"bits_64", Patched(good24, offset::kInfoBits, {64, 0}), ReadCheck::kBmpUnknownBitCount},
        {"negative_width", Patched(good24, offset::kWidth, {0xFE, 0xFF, 0xFF, 0xFF}),
         ReadCheck::kBmpNegativeWidth},
        {"height_int_min", Patched(good24, offset::kWidth + 4, {0, 0, 0, 0x80}),
         ReadCheck::kBmpHeightOutOfRange},
        {"colour_table_257_entries",
         with(Indexed(3, 2, 8), [](BmpLayout& s) { s.used_colours = 257; }),
         ReadCheck::kBmpColourTableTooLarge},
        {"colour_table_past_end_of_file", Cut(good8, 14 + 40 + 100), ReadCheck::kBmpColourTableCut},
        {"used_colours_huge",
         with(Indexed(3, 2, 8), [](BmpLayout& s) { s.used_colours = 0x40000001; }),
         ReadCheck::kBmpColourTableTooLarge},
        {"compression_jpeg", with(rgb, [](BmpLayout& s) { s.compression = 4; }),
         ReadCheck::kBmpUnknownCompression},
        {"compression_png", with(rgb, [](BmpLayout& s) { s.compression = 5; }),
         ReadCheck::kBmpUnknownCompression},
        {"compression_alpha_bitfields",
         with(Layout(3, 2, 32), [](BmpLayout& s) { s.compression = 6; }),
         ReadCheck::kBmpUnknownCompression},
        {"rle8_at_4_bits", with(Indexed(3, 2, 4), [](BmpLayout& s) { s.compression = 1; }),
         ReadCheck::kBmpCompressionForOtherBits},
        {"rle4_at_8_bits", with(Indexed(3, 2, 8), [](BmpLayout& s) { s.compression = 2; }),
         ReadCheck::kBmpCompressionForOtherBits},
        {"rle8_top_down", with(Indexed(3, -2, 8), [](BmpLayout& s) { s.compression = 1; }),
         ReadCheck::kBmpRunLengthTopDown},
        {"bitfields_at_24_bits",
         with(rgb,
              [](BmpLayout& s) {
                  s.compression = 3;
                  s.masks = {{0xFF0000, 0xFF00, 0xFF}};
              }),
         ReadCheck::kBmpCompressionForOtherBits},
        {"bitfield_masks_cut",
         Cut(with(Layout(3, 2, 16),
                  [](BmpLayout& s) {
                      s.compression = 3;
                      s.masks = {{0xF800, 0x07E0, 0x001F}};
                  }),
             14 + 40 + 8),
         ReadCheck::kBmpMasksCut},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, BmpInvalid, ::testing::ValuesIn(InvalidCases()),
                         CaseName<InvalidCase>);

// Sizes are multiplied without wrapping and checked against the budget before anything
// is allocated: at the budget a picture is read, one byte under it fails.
TEST(BmpMemory, BudgetAndOverflow) {
    const Bytes small = test::MakeBmp24(40, 30, Pattern);
    const std::size_t bitmap_bytes = 40 * 30 * 3;
    BmpLayout cut_spec = Layout(40, 30, 24);
    cut_spec.pixels = test::PackBmpPixels(40, 30, 24, false, PatternValue);
    cut_spec.pixels.resize(100);
    const Bytes cut = test::MakeBmp(cut_spec);
    const std::size_t row_bytes = 120;
    const Bytes widest =
        Patched(small, offset::kWidth, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F});
    // 65536 x 65536 x 3 bytes, and its rows of 196608 bytes times 65536, are 3 x 2^32:
    // 0 in 32-bit arithmetic.
    const Bytes wraps_32_bits = Patched(small, offset::kWidth, {0, 0, 1, 0, 0, 0, 1, 0});
    test::ExpectBudgets(
        ReadBmp,
        {
            {"at_budget", small, bitmap_bytes, true},
            {"one_byte_over_budget", small, bitmap_bytes - 1, false},
            // short_pixel_data needs one padded row on top of the bitmap.
            {"short_data_with_its_row", cut, bitmap_bytes + row_bytes, true},
            {"short_data_without_room_for_its_row", cut, bitmap_bytes + row_bytes - 1, false},
            {"widest_and_tallest", widest, ReadLimits{}.memory_budget, false},
            {"product_wraps_32_bits", wraps_32_bits, std::size_t{1} << 30, false},
        },
        40);
}

// One bitmap serves a whole pass; a BMP read into it is nothing but that BMP.
TEST(BmpReuse, SmallAfterLarge) {
    Bitmap bitmap;
    ReadBmp(test::MakeBmp24(50, 40, [](int, int) { return Rgb8{1, 2, 3}; }), bitmap);
    ReadBmp(test::MakeBmp24(7, 3, Pattern), bitmap);
    test::ExpectPixels(bitmap, 7, 3, Pattern);
}

}  // namespace
}  // namespace zumbrela
