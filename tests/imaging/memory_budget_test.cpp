// The memory budget of one re-encoding: a picture whose copies would not fit fails at once with
// "Out of memory", before anything large is allocated, whatever its type; one that fits goes
// through. Driven through PictureReencoder, the way a pass uses it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "support/bmp_fixtures.h"
#include "support/gif_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kMiB = 1024 * 1024;

// A small PNG whose IHDR claims `width` x `height`: the image data is far too short for it,
// so only a reader that allocates before it checks can get past the header.
Bytes PngClaiming(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                  std::uint8_t bits) {
    auto chunks = PngChunks(PngPicture::Blank(2, 2, colour_type, bits));
    chunks.front().data = IhdrData(width, height, bits, colour_type);
    return AssemblePng(chunks);
}

Bytes GifClaiming(int screen_width, int screen_height) {
    GifFrame frame;
    frame.width = 2;
    frame.height = 2;
    frame.indices = {0, 1, 1, 0};
    return GifBuilder(screen_width, screen_height)
        .GlobalTable({{0, 0, 0}, {255, 255, 255}})
        .Image(frame)
        .Trailer()
        .Build();
}

// An 8-bit RLE BMP: a few bytes of pixel data (end of bitmap at once) for any declared size.
Bytes RleBmpClaiming(int width, int height) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bits = 8;
    layout.compression = 1;
    layout.colours = {{0, 0, 0}, {255, 255, 255}};
    layout.used_colours = 2;
    layout.pixels = {0x00, 0x01};  // end of bitmap
    layout.image_size = 2;
    return MakeBmp(layout);
}

// An uncompressed BMP that claims far more rows than it carries.
Bytes ShortBmpClaiming(int width, int height, int bits) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bits = bits;
    if (bits <= 8) layout.colours = {{0, 0, 0}, {255, 255, 255}};
    layout.used_colours = static_cast<std::uint32_t>(layout.colours.size());
    layout.pixels.assign(64, 0x5a);
    return MakeBmp(layout);
}

SampleImage Gradient(int width, int height, int components) {
    return MakeSampleImage(width, height, components,
                           [components](int x, int y, std::uint8_t* pixel) {
                               for (int c = 0; c < components; ++c)
                                   pixel[c] = static_cast<std::uint8_t>(x + 3 * y + 50 * c);
                           });
}

// The JPEG stream with its frame header's size replaced: the scans no longer fit it, so a
// decoder that allocates before checking would still have to get that far.
Bytes WithFrameSize(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
    std::size_t at = 2;  // after SOI
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker == 0xC0 || marker == 0xC2) {
            jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[at + 6] = static_cast<std::uint8_t>(height);
            jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[at + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
        at += 2 + length;
    }
    throw std::runtime_error("no frame header in the fixture");
}

struct BudgetCase {
    const char* name;
    PictureType type;
    std::function<Bytes()> file;
    std::size_t budget;
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

// Runs one Reencode under `budget`; the error's message when it fails, "" when it passes.
// Any error leaves nothing at the target.
std::string ReencodeUnder(const BudgetCase& c, bool& out_of_memory) {
    TempDir dir;
    const std::string source = dir.file("source");
    const std::string target = dir.file("target.jpg");
    WriteBytes(source, c.file());
    ReadLimits limits;
    limits.memory_budget = c.budget;
    PictureReencoder reencoder(c.type, limits);
    out_of_memory = false;
    try {
        reencoder.Reencode(source, target, 60);
    } catch (const OutOfMemoryError& e) {
        out_of_memory = true;
        EXPECT_FALSE(std::filesystem::exists(target));
        return e.message();
    } catch (const Error& e) {
        EXPECT_FALSE(std::filesystem::exists(target));
        return e.message();
    }
    EXPECT_TRUE(std::filesystem::exists(target));
    return "";
}

class OverBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(OverBudget, FailsAtOnceWithOutOfMemory) {
    bool out_of_memory = false;
    EXPECT_EQ(ReencodeUnder(GetParam(), out_of_memory), "Out of memory");
    EXPECT_TRUE(out_of_memory) << "the message is right but the error is not an OutOfMemoryError";
}

// Each picture here declares a size whose working bitmap alone (or with the source bytes and the
// decoder's own arrays) is beyond the budget; its file is small.
const BudgetCase kOverBudget[] = {
    {"png_largest_legal_size", ptPNG, [] { return PngClaiming(65535, 65535, kPngRgba, 16); },
     64 * kMiB},
    {"png_wide_row", ptPNG, [] { return PngClaiming(65535, 1, kPngRgba, 16); }, 256 * 1024},
    {"png_just_over", ptPNG, [] { return PngClaiming(1024, 1024, kPngGrey, 1); }, 3 * kMiB},
    {"png_interlaced", ptPNG,
     [] {
         auto chunks = PngChunks(PngPicture::Blank(2, 2, kPngRgb, 8));
         chunks.front().data = IhdrData(4000, 4000, 8, kPngRgb, 1);
         return AssemblePng(chunks);
     },
     32 * kMiB},
    {"gif_largest_screen", ptGIF, [] { return GifClaiming(65535, 65535); }, 64 * kMiB},
    {"gif_just_over", ptGIF, [] { return GifClaiming(1024, 1024); }, 3 * kMiB},
    {"bmp_rle8_huge", ptBMP, [] { return RleBmpClaiming(0x7fffffff, 0x7fffffff); }, 64 * kMiB},
    {"bmp_rle8_just_over", ptBMP, [] { return RleBmpClaiming(1024, 1024); }, 3 * kMiB},
    {"bmp_top_down_huge", ptBMP, [] { return ShortBmpClaiming(40000, -40000, 24); }, 64 * kMiB},
    {"bmp_one_bit_huge", ptBMP, [] { return ShortBmpClaiming(1 << 20, 1 << 20, 1); }, 64 * kMiB},
    {"bmp_source_and_bitmap_together", ptBMP,
     [] {
         return MakeBmp24(1000, 1000, [](int x, int y) {
             return Rgb8{std::uint8_t(x), std::uint8_t(y), 7};
         });
     },
     5 * kMiB},
    // 65500 is the largest size libjpeg takes at all.
    {"jpeg_largest_frame", ptJPG,
     [] { return WithFrameSize(MakeJpeg(Gradient(16, 16, 3)), 65500, 65500); }, 64 * kMiB},
    {"jpeg_progressive_frame", ptJPG,
     [] {
         return WithFrameSize(MakeJpeg(Gradient(16, 16, 3), JpegOptions().Progressive()), 20000,
                              20000);
     },
     64 * kMiB},
    {"jpeg_cmyk_frame", ptJPG,
     [] { return WithFrameSize(MakeJpeg(Gradient(16, 16, 4)), 30000, 30000); }, 64 * kMiB},
    {"jpeg_file_larger_than_budget", ptJPG,
     [] {
         Bytes jpeg = MakeJpeg(Gradient(16, 16, 3));
         jpeg.resize(jpeg.size() + 2 * kMiB, 0);  // trailing bytes after EOI
         return jpeg;
     },
     kMiB},
    // The bitmap (12 MB) fits, but a progressive stream also needs libjpeg's whole-image
    // coefficient arrays (another 12 MB), so the whole does not.
    {"jpeg_progressive_coefficients", ptJPG,
     [] { return MakeJpeg(Gradient(2000, 2000, 3), JpegOptions().Progressive().Quality(50)); },
     20 * kMiB},
};

INSTANTIATE_TEST_SUITE_P(Reencode, OverBudget, ::testing::ValuesIn(kOverBudget),
                         [](const ::testing::TestParamInfo<BudgetCase>& c) {
                             return std::string(c.param.name);
                         });

class WithinBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(WithinBudget, GoesThrough) {
    bool out_of_memory = false;
    EXPECT_EQ(ReencodeUnder(GetParam(), out_of_memory), "");
}

// Large pictures (a bitmap of 4.5 MB or more) under a budget that holds them with room to
// spare, but not twice over: the budget must not refuse what fits.
const BudgetCase kWithinBudget[] = {
    {"png", ptPNG,
     [] {
         auto picture = PngPicture::Blank(1500, 1000, kPngRgba, 8);
         picture.SetPixel(7, 7, {10, 20, 30, 128});
         return EncodePng(picture);
     },
     9 * kMiB},
    {"png_interlaced", ptPNG,
     [] {
         auto picture = PngPicture::Blank(1500, 1000, kPngRgb, 16);
         picture.interlaced = true;
         return EncodePng(picture);
     },
     9 * kMiB},
    {"gif", ptGIF,
     [] {
         return MakeGif(1500, 1000, [](int x, int y) { return std::uint8_t((x ^ y) & 1); },
                        {{0, 0, 0}, {250, 250, 250}});
     },
     9 * kMiB},
    {"bmp", ptBMP,
     [] {
         BmpLayout layout;
         layout.width = 1500;
         layout.height = 1000;
         layout.bits = 8;
         layout.colours = {{1, 2, 3}, {200, 100, 50}};
         layout.used_colours = 2;
         layout.pixels =
             PackBmpPixels(1500, 1000, 8, false, [](int x, int) { return std::uint32_t(x & 1); });
         return MakeBmp(layout);
     },
     9 * kMiB},
    {"jpeg", ptJPG, [] { return MakeJpeg(Gradient(1500, 1000, 3), JpegOptions().Quality(50)); },
     9 * kMiB},
    {"jpeg_progressive", ptJPG,
     [] { return MakeJpeg(Gradient(1500, 1000, 3), JpegOptions().Quality(50).Progressive()); },
     16 * kMiB},
};

INSTANTIATE_TEST_SUITE_P(Reencode, WithinBudget, ::testing::ValuesIn(kWithinBudget),
                         [](const ::testing::TestParamInfo<BudgetCase>& c) {
                             return std::string(c.param.name);
                         });

}  // namespace
}  // namespace zumbrela::test
