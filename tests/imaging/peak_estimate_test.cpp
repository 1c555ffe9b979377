// What a picture will take, read from its header before it is decoded: every type's near-budget
// claim counts at least its bitmap, a progressive JPEG its coefficients twice over (decoding and
// encoding), and nothing more than the budget lets a reader take beside the encoder's share;
// a header that cannot be read says nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/peak_estimate.h"
#include "support/jpeg_fixtures.h"
#include "support/near_budget_fixtures.h"
#include "support/png_fixtures.h"

namespace zumbrela::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kMiB = 1024 * 1024;

Bytes PngClaiming(std::uint32_t width, std::uint32_t height) {
    auto chunks = PngChunks(PngPicture::Blank(2, 2, kPngRgb, 8));
    chunks.front().data = IhdrData(width, height, 8, kPngRgb);
    return AssemblePng(chunks);
}

// A small JPEG whose frame header claims `width` x `height`, with an Exif segment before it.
Bytes JpegClaiming(std::uint16_t width, std::uint16_t height, bool progressive) {
    const SampleImage image = MakeSampleImage(16, 16, 3, [](int x, int y, std::uint8_t* p) {
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 8 + y);
    });
    JpegOptions options;
    options.Progressive(progressive);
    options.app1.push_back(ExifOrientationPayload(6, ByteOrder::kLittle));
    Bytes jpeg = MakeJpeg(image, options);
    for (std::size_t at = 2; at + 9 < jpeg.size();) {
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2) {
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

TEST(PeakEstimate, CountsWhatTheHeaderClaims) {
    struct Case {
        const char* name;
        PictureType type;
        Bytes file;
        std::size_t width, height;
        bool progressive;
    };
    const Case cases[] = {
        {"png", ptPNG, PngClaiming(26000, 26000), 26000, 26000, false},
        {"gif_screen", ptGIF, GifScreenClaiming(26000, 26000), 26000, 26000, false},
        {"bmp_top_down", ptBMP, ShortBmpClaiming(26000, 26000), 26000, 26000, false},
        {"jpeg_baseline", ptJPG, JpegClaiming(26000, 26000, false), 26000, 26000, false},
        {"jpeg_progressive", ptJPG, JpegClaiming(12000, 9000, true), 12000, 9000, true},
        {"small_png", ptPNG, PngClaiming(39, 41), 39, 41, false},
    };
    const ReadLimits limits;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::size_t> work = WorkBytesFor(c.type, c.file, limits, 80);
        ASSERT_TRUE(work);
        const std::size_t bitmap = c.width * c.height * 3;
        // A progressive picture is drawn from every coefficient, and encoded from them again.
        const std::size_t coefficients = c.progressive ? c.width * c.height * 3 : 0;
        EXPECT_GE(*work, bitmap + coefficients);
        // The reader keeps to its budget; the encoder's arrays and the stream come on top.
        EXPECT_LE(*work, limits.memory_budget + 3 * bitmap + 64 * kMiB);
    }
}

TEST(PeakEstimate, PicturesBeyondTheBudgetCountNoMoreThanIt) {
    // 60000 x 60000 needs a bitmap the budget refuses: the reader fails before it allocates.
    const ReadLimits limits;
    const std::optional<std::size_t> work =
        WorkBytesFor(ptGIF, GifScreenClaiming(60000, 60000), limits, 80);
    ASSERT_TRUE(work);
    EXPECT_LE(*work, limits.memory_budget);
}

TEST(PeakEstimate, AHeaderThatCannotBeReadSaysNothing) {
    const ReadLimits limits;
    for (PictureType type : {ptPNG, ptGIF, ptBMP, ptJPG}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(WorkBytesFor(type, Bytes{'B', 'M', 0}, limits, 80));
    }
}

}  // namespace
}  // namespace zumbrela::test
