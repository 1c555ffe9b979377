// BMP rows read from the file as the encoder asks for them: the stream is the one the drawn
// bitmap gives, for every row order and pixel size the encoder takes as it lies, sizes around
// the 16-row MCU edges, pixel data cut short, one band or many on several threads; what the
// head alone cannot tell, or what ReadBmp must judge, is left to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/band_pool.h"
#include "imaging/baseline_encoder.h"
#include "imaging/bmp_reader.h"
#include "imaging/jpeg_picture.h"
#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "support/bmp_fixtures.h"
#include "support/error_message.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

std::uint32_t Colour(int x, int y) {
    return static_cast<std::uint32_t>((x * 37 + y * 11) % 256) << 16 |
           static_cast<std::uint32_t>((x * 5 + y * 23) % 256) << 8 |
           static_cast<std::uint32_t>((x * y + 7) % 256);
}

// `height` negative: rows stored top first.
BmpLayout Layout(int width, int height, int bits) {
    BmpLayout l;
    l.width = width;
    l.height = height;
    l.bits = bits;
    l.pixels = PackBmpPixels(width, std::abs(height), bits, height < 0, Colour);
    return l;
}

// The stream ReadBmp's bitmap gives.
Bytes DrawnStream(const Bytes& file, int quality) {
    const auto bitmap = std::make_shared<Bitmap>();
    ReadBmp(file, *bitmap);
    JpegPicture drawn;
    drawn.Assign(bitmap);
    drawn.CompressionQuality = static_cast<std::uint8_t>(quality);
    drawn.Compress();
    return {drawn.Stream().begin(), drawn.Stream().end()};
}

// Reads from the bytes as a file would, refusing what lies beyond them.
FileReader ReaderOf(const Bytes& file) {
    return [&file](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset > file.size() || into.size() > file.size() - offset)
            throw std::runtime_error("read past the end");
        std::memcpy(into.data(), file.data() + offset, into.size());
    };
}

TEST(BmpFeed, GivesTheStreamOfTheDrawnBitmap) {
    struct Case {
        const char* name;
        BmpLayout layout;
        std::size_t cut = 0;  // bytes of pixel data left out at the end
    };
    std::vector<Case> cases = {
        {"24-bit bottom-up, one MCU row less a row", Layout(37, 15, 24)},
        {"24-bit bottom-up, one MCU row", Layout(37, 16, 24)},
        {"24-bit bottom-up, one MCU row and a row", Layout(37, 17, 24)},
        {"24-bit top-down, two MCU rows and a row", Layout(37, -33, 24)},
        {"24-bit bottom-up, many MCU rows", Layout(50, 161, 24)},
        {"24-bit one pixel", Layout(1, 1, 24)},
        {"32-bit bottom-up", Layout(19, 47, 32)},
        {"32-bit top-down", Layout(19, -48, 32)},
        {"32-bit fields of the plain order", Layout(21, 49, 32)},
        {"24-bit cut inside the last stored row", Layout(37, 40, 24), 50},
        {"24-bit cut inside an MCU row", Layout(37, 40, 24), 112 * 20 + 7},
        {"24-bit top-down cut across MCU rows", Layout(37, -40, 24), 112 * 30},
        {"32-bit cut to nothing", Layout(19, 40, 32), 76 * 40},
    };
    cases[8].layout.compression = 3;
    cases[8].layout.masks = std::array<std::uint32_t, 3>{0xFF0000, 0x00FF00, 0x0000FF};
    for (Case& c : cases) c.layout.pixels.resize(c.layout.pixels.size() - c.cut);

    const BandPool pool(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MakeBmp(c.layout);
        // Only the headers are looked at: the rows come through the reader.
        const std::span<const std::uint8_t> head(file.data(),
                                                 std::min<std::size_t>(file.size(), 54 + 12));
        const std::optional<BmpFileRows> rows = BmpRowsWhereTheyLie(head, file.size());
        ASSERT_TRUE(rows);
        for (const int quality : {1, 75, 100}) {
            const Bytes expected = DrawnStream(file, quality);
            for (const int bands : {1, 2, 3}) {
                SCOPED_TRACE("quality " + std::to_string(quality) + ", " + std::to_string(bands) +
                             " bands");
                LargeBytes stream;
                EncodeBaselineJpeg(FeedFromFile(*rows, ReaderOf(file)), quality, stream, bands,
                                   &pool.Runner());
                EXPECT_TRUE(std::ranges::equal(stream, expected));
            }
        }
    }
}

TEST(BmpFeed, LeavesToReadBmpWhatItMustDrawOrJudge) {
    struct Case {
        const char* name;
        Bytes file;
        std::size_t head;  // bytes of it the head holds
    };
    BmpLayout other_masks = Layout(19, 17, 32);
    other_masks.compression = 3;
    other_masks.masks = std::array<std::uint32_t, 3>{0x0000FF, 0x00FF00, 0xFF0000};
    BmpLayout rle = Layout(8, 2, 8);
    rle.compression = 1;
    rle.colours = {Rgb8{1, 2, 3}};
    rle.pixels = {2, 0, 0, 1};
    BmpLayout masks_after = Layout(21, 19, 32);
    masks_after.compression = 3;
    masks_after.masks = std::array<std::uint32_t, 3>{0xFF0000, 0x00FF00, 0x0000FF};
    Bytes no_planes = MakeBmp(Layout(5, 5, 24));
    no_planes[bmp_offset::kInfoPlanes] = 2;
    const Bytes plain = MakeBmp(Layout(5, 5, 24));
    const std::vector<Case> cases = {
        {"16-bit", MakeBmp(Layout(19, 17, 16)), 0},
        {"32-bit fields of another order", MakeBmp(other_masks), 0},
        {"8-bit run lengths", MakeBmp(rle), 0},
        {"no pixels", MakeBmp(Layout(0, 5, 24)), 0},
        {"an empty file", Bytes{}, 0},
        {"headers that fail", no_planes, 0},
        {"headers beyond the head", plain, 30},
        {"masks beyond the head", MakeBmp(masks_after), 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t head = c.head ? c.head : c.file.size();
        EXPECT_FALSE(BmpRowsWhereTheyLie(std::span(c.file.data(), head), c.file.size()));
    }
    // A picture larger than the budget is ReadBmp's to refuse, with its error.
    const Bytes large = MakeBmp(Layout(100, 100, 24));
    ReadLimits small;
    small.memory_budget = 100 * 100 * 3 + large.size() - 1;
    EXPECT_FALSE(BmpRowsWhereTheyLie(large, large.size(), small));
    small.memory_budget += 1;
    EXPECT_TRUE(BmpRowsWhereTheyLie(large, large.size(), small));
}

// A large picture cut into bands on several threads, each reading its own rows from the file.
TEST(BmpFeed, TheReencoderReadsAFilesRowsInBandsOnSeveralThreads) {
    TempDir folder;
    const Bytes file = MakeBmp(Layout(2003, 2010, 24));
    const std::string source = folder.file("large.bmp");
    WriteBytes(source, file);
    const BandPool pool(3);
    ASSERT_GT(BaselineBandsFor(2003, 2010, pool.Runner().Width()), 1);
    PictureReencoder reencoder(ptBMP);
    reencoder.SetBandRunner(&pool.Runner());
    const auto stream = reencoder.Encode(source, 85);
    EXPECT_TRUE(std::ranges::equal(stream, DrawnStream(file, 85)));
    // Nothing of the file is kept in the re-encoder's buffer for it.
    EXPECT_LT(reencoder.HeldBytes(), file.size());
    // Closed once encoded, the file is not encoded again out of turn: never from the bytes of
    // a picture read before it.
    EXPECT_EQ(MessageOf([&] { reencoder.EncodeLoaded(85); }),
              "Cannot open file \"" + source + "\". It is not open");
}

// A file that changes between its head and its rows gives no stream: shorter, the rows it
// lacks are found missing; rewritten in place, the check after the rows finds it.
TEST(BmpFeed, AFileChangedWhileItsRowsAreReadGivesAnError) {
    TempDir folder;
    const Bytes file = MakeBmp(Layout(200, 100, 24));
    const std::string source = folder.file("changing.bmp");
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"cut short", [&] { fs::resize_file(source, file.size() - 1000); }},
        {"cut to its headers", [&] { fs::resize_file(source, 54); }},
        {"grown", [&] { fs::resize_file(source, file.size() + 10); }},
        {"rewritten in place",
         [&] {
             Bytes other = file;
             for (std::size_t i = 54; i < other.size(); ++i) other[i] ^= 0x55;
             WriteBytes(source, other);
             fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(source);
        WriteBytes(source, file);
        PictureReencoder reencoder(ptBMP);
        reencoder.Open(source);
        reencoder.Load();
        c.change();
        EXPECT_EQ(MessageOf([&] { reencoder.EncodeLoaded(80); }),
                  "Cannot open file \"" + source + "\". The file changed while it was read");
        // The next picture is made as ever.
        fs::remove(source);
        WriteBytes(source, file);
        const auto stream = reencoder.Encode(source, 80);
        EXPECT_TRUE(std::ranges::equal(stream, DrawnStream(file, 80)));
    }
#ifndef _WIN32
    // Replaced by another file under its name, the file opened is the one read, whole. (Windows
    // refuses to replace a file that is open.)
    fs::remove(source);
    WriteBytes(source, file);
    PictureReencoder reencoder(ptBMP);
    reencoder.Open(source);
    reencoder.Load();
    const std::string other = folder.file("other.bmp");
    WriteBytes(other, MakeBmp(Layout(30, 30, 24)));
    fs::rename(other, source);
    const auto stream = reencoder.EncodeLoaded(80);
    EXPECT_TRUE(std::ranges::equal(stream, DrawnStream(file, 80)));
#endif
}

}  // namespace
}  // namespace zumbrela::test
