// A GIF fed to the encoder as its LZW data is decoded must give the bytes, and the failures,
// of drawing its screen whole and encoding the bitmap.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/band_pool.h"
#include "imaging/gif_reader.h"
#include "imaging/jpeg_picture.h"
#include "imaging/read_error.h"
#include "support/feed_checks.h"
#include "support/gif_fixtures.h"

namespace zumbrela {
namespace {

using test::ExpectSame;
using test::GifBuilder;
using test::GifFrame;
using test::LzwCode;
using test::Outcome;
using test::Rgb8;
using Bytes = std::vector<std::uint8_t>;

const std::vector<Rgb8> kPalette{{255, 0, 0}, {0, 200, 0}, {0, 0, 255}, {90, 90, 90}};

Outcome Compressed(JpegPicture& picture, int quality) {
    Outcome outcome;
    picture.CompressionQuality = static_cast<std::uint8_t>(quality);
    try {
        picture.Compress();
    } catch (const ReadError& e) {
        outcome.error = e;
        // The encoding is all or nothing: a fault found halfway leaves no stream behind.
        EXPECT_FALSE(picture.HasStream());
        return outcome;
    }
    EXPECT_TRUE(picture.HasStream());
    outcome.stream.assign(picture.Stream().begin(), picture.Stream().end());
    return outcome;
}

// Drawn whole by ReadGif, then encoded.
Outcome Drawn(const Bytes& file, int quality) {
    const auto bitmap = std::make_shared<Bitmap>();
    try {
        ReadGif(file, *bitmap);
    } catch (const ReadError& e) {
        return {{}, e};
    }
    JpegPicture picture;
    picture.Assign(bitmap);
    return Compressed(picture, quality);
}

// Fed, which must take the file; cut: made alongside bands on `runner`, else one band.
Outcome Fed(const Bytes& file, int quality, const BandRunner* runner, bool cut) {
    LargeBytes buffer(file.begin(), file.end());
    RowsInFile rows = GifRowsInFile(buffer, {}, runner);
    EXPECT_EQ(rows.outcome, RowsInFile::Outcome::kFed);
    if (rows.outcome != RowsInFile::Outcome::kFed) return {};
    EXPECT_EQ(static_cast<bool>(rows.feed.make), cut);
    EXPECT_EQ(rows.feed.any_order, cut);
    JpegPicture picture;
    picture.Bands = runner;
    picture.Assign(std::move(rows.feed));
    return Compressed(picture, quality);
}

// Every pixel differs from its neighbours in some way, so a row drawn in the wrong place
// changes the stream.
GifFrame Frame(int left, int top, int width, int height, int transparent = -1) {
    GifFrame frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    frame.transparent = transparent;
    frame.indices.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            frame.indices.push_back(static_cast<std::uint8_t>(((x / 3) ^ (y / 5) ^ (x * y)) % 4));
    }
    return frame;
}

Bytes Gif(int screen_width, int screen_height, const GifFrame& frame) {
    return GifBuilder(screen_width, screen_height)
        .GlobalTable(kPalette)
        .Image(frame)
        .Trailer()
        .Build();
}

// A `width` x `height` image at the screen's top left whose data holds a code past the code
// table after `good` pixels (each pair of them after a clear code of its own).
Bytes FailingAfter(int screen_width, int screen_height, int width, int height, int good) {
    constexpr int kClear = 4;
    std::vector<LzwCode> codes;
    for (int i = 0; i < good; ++i) {
        if (i % 2 == 0) codes.push_back({kClear, 3});
        codes.push_back({(i / width + i) % 4, 3});
    }
    codes.push_back({kClear, 3});
    codes.push_back({7, 3});
    codes.push_back({5, 3});
    GifFrame frame;
    frame.width = width;
    frame.height = height;
    Bytes data = {2};
    const Bytes blocks = test::SubBlocks(test::PackLzwCodes(codes));
    data.insert(data.end(), blocks.begin(), blocks.end());
    frame.raw_data = data;
    return GifBuilder(screen_width, screen_height)
        .GlobalTable(kPalette)
        .Image(frame)
        .Trailer()
        .Build();
}

TEST(GifFeed, OneBandGivesTheBytesOfTheDrawnPicture) {
    // The end code after 21 of the image's 40 rows: the rest stays white.
    GifFrame short_data = Frame(0, 0, 30, 40);
    Bytes raw = {2};
    const Bytes blocks = test::SubBlocks(
        test::EncodeLzw(std::span<const std::uint8_t>(short_data.indices.data(), 30 * 21)));
    raw.insert(raw.end(), blocks.begin(), blocks.end());
    short_data.raw_data = raw;
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"one pixel", Gif(1, 1, Frame(0, 0, 1, 1))},
        {"odd sizes across MCU rows", Gif(17, 33, Frame(0, 0, 17, 33))},
        {"fewer rows than an MCU row", Gif(64, 7, Frame(0, 0, 64, 7))},
        // Rows above, beside and below the image white, its transparent index white too.
        {"image at an offset", Gif(50, 70, Frame(7, 21, 30, 33, 2))},
        {"image over the bottom and right edges", Gif(40, 36, Frame(25, 19, 30, 40))},
        {"image wholly below the screen", Gif(20, 40, Frame(0, 45, 10, 10))},
        {"data short of the image", Gif(30, 40, short_data)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int quality : {30, 95}) {
            SCOPED_TRACE("quality " + std::to_string(quality));
            ExpectSame(Fed(c.file, quality, nullptr, false), Drawn(c.file, quality));
        }
    }
}

// Just over the size the encoder cuts, with a partial MCU row and column at the edges.
constexpr int kCutWidth = 2001, kCutHeight = 2003;

TEST(GifFeed, CutPicturesAreMadeAlongsideTheirBands) {
    const BandPool pool(3);
    const BandRunner threads = test::ThreadForEveryBand();
    const Bytes file = Gif(kCutWidth, kCutHeight, Frame(9, 37, 1980, 1990, 1));
    const Outcome drawn = Drawn(file, 80);
    ExpectSame(Fed(file, 80, &pool.Runner(), true), drawn);
    ExpectSame(Fed(file, 80, &threads, true), drawn);
    // The same picture with nobody to share it: one band.
    ExpectSame(Fed(file, 80, nullptr, false), drawn);
}

TEST(GifFeed, AFaultFoundWhileEncodingFailsAsDrawingFails) {
    const BandPool pool(3);
    const int cut_pixels = kCutWidth * kCutHeight;
    const struct {
        const char* name;
        Bytes file;
        const BandRunner* runner;
    } cases[] = {
        {"one band, halfway", FailingAfter(300, 200, 300, 200, 300 * 100 + 17), nullptr},
        // Never on the screen, yet the picture's fault as it is drawn.
        {"one band, in image rows below the screen", FailingAfter(40, 30, 40, 60, 40 * 45),
         nullptr},
        {"cut, halfway", FailingAfter(kCutWidth, kCutHeight, kCutWidth, kCutHeight, cut_pixels / 2),
         &pool.Runner()},
        {"cut, in the last row",
         FailingAfter(kCutWidth, kCutHeight, kCutWidth, kCutHeight, cut_pixels - 3),
         &pool.Runner()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome drawn = Drawn(c.file, 80);
        ASSERT_TRUE(drawn.error.has_value());
        EXPECT_EQ(drawn.error->check(), ReadCheck::kGifLzwCodePastTable);
        ExpectSame(Fed(c.file, 80, c.runner, c.runner != nullptr), drawn);
    }
}

}  // namespace
}  // namespace zumbrela
