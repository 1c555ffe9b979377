// A JPG source fed to the encoder as it is decoded must give the bytes, and the failures, of
// drawing it whole and encoding the bitmap.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/band_pool.h"
#include "imaging/baseline_encoder.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/jpeg_picture.h"
#include "imaging/read_error.h"
#include "platform/error.h"
#include "support/feed_checks.h"
#include "support/jpeg_fixtures.h"

namespace zumbrela {
namespace {

using test::ExpectSame;
using test::JpegOptions;
using test::Outcome;
using test::SampleImage;

using Bytes = std::vector<std::uint8_t>;

// Every sample differs from its neighbours, with some noise, so that a row decoded into the
// wrong place, or dithered in another order, changes the stream.
SampleImage Picture(int width, int height, int components) {
    return test::MakeSampleImage(width, height, components, [&](int x, int y, std::uint8_t* p) {
        const unsigned noise =
            (static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u) >> 27;
        for (int c = 0; c < components; ++c)
            p[c] = static_cast<std::uint8_t>(30 + (x * (c + 1) * 7 + y * (3 - c % 3) * 5) % 190 +
                                             noise);
    });
}

LargeBytes FileOf(const Bytes& bytes) {
    LargeBytes file;
    file.assign(bytes.begin(), bytes.end());
    return file;
}

Bytes BytesOf(const LargeBytes& stream) { return {stream.begin(), stream.end()}; }

// Drawn whole by ReadJpeg, then encoded.
Outcome Drawn(const Bytes& source, int quality) {
    Outcome outcome;
    Bitmap bitmap;
    try {
        ReadJpeg(source, bitmap);
    } catch (const ReadError& e) {
        outcome.error = e;
        return outcome;
    }
    LargeBytes stream;
    EncodeJpeg(bitmap, {quality, false, false, nullptr}, stream);
    outcome.stream = BytesOf(stream);
    return outcome;
}

// The same through the feed, which must take the source; `runner` is the encoding's.
Outcome Fed(const Bytes& source, int quality, const BandRunner* runner, bool cut) {
    Outcome outcome;
    LargeBytes file = FileOf(source);
    RowsInFile rows = JpegRowsInFile(file, {}, runner);
    EXPECT_EQ(rows.outcome, RowsInFile::Outcome::kFed);
    if (rows.outcome != RowsInFile::Outcome::kFed) return outcome;
    // Cut: made alongside, bands in any order; else one band, decoded as it is read.
    EXPECT_EQ(static_cast<bool>(rows.feed.make), cut);
    EXPECT_EQ(rows.feed.any_order, cut);
    LargeBytes stream;
    try {
        EncodeJpeg(rows.feed, {quality, false, false, runner}, stream);
    } catch (const ReadError& e) {
        outcome.error = e;
        return outcome;
    }
    outcome.stream = BytesOf(stream);
    return outcome;
}

// The stream cut at `fraction` of its length, then its own scan header again and EOI: libjpeg
// fills in the missing data with a warning, and fails only once the scan is over and it meets
// a second scan in a picture of one.
Bytes CutThenScanAgain(const Bytes& stream, double fraction) {
    const std::vector<test::JpegSegment> segments = test::ParseJpegSegments(stream);
    Bytes out(stream.begin(), stream.begin() + static_cast<long>(stream.size() * fraction));
    for (const test::JpegSegment& s : segments) {
        if (s.marker != 0xDA) continue;
        const std::size_t length = s.payload.size() + 2;
        out.insert(out.end(), {0xFF, 0xDA, static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length)});
        out.insert(out.end(), s.payload.begin(), s.payload.end());
        break;
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

struct Kind {
    const char* name;
    int components;
    JpegOptions options;
};

// Every kind of source the feed takes: each chroma sampling, greyscale (dithered as it is
// decoded), CMYK and YCCK, restart markers.
std::vector<Kind> Kinds() {
    return {
        {"4:2:0", 3, JpegOptions().Quality(80)},
        {"4:4:4", 3, JpegOptions().Quality(90).Sampling(1, 1)},
        {"4:2:2", 3, JpegOptions().Quality(70).Sampling(2, 1)},
        {"4:4:0", 3, JpegOptions().Quality(75).Sampling(1, 2)},
        {"grey", 1, JpegOptions().Quality(85)},
        {"cmyk", 4, JpegOptions().Quality(90)},
        {"ycck", 4, JpegOptions().Quality(90).Ycck()},
        {"restart every row", 3, JpegOptions().Quality(60).RestartRows(1)},
    };
}

// Sizes on both sides of the 8- and 16-row edges of blocks and MCUs.
constexpr int kSizes[][2] = {{1, 1}, {8, 8}, {15, 17}, {16, 16}, {17, 33}, {39, 41}, {64, 7}};

TEST(JpegFeed, OneBandGivesTheBytesOfTheDrawnPicture) {
    for (const Kind& kind : Kinds()) {
        for (const auto& size : kSizes) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(size[0]) + "x" +
                         std::to_string(size[1]));
            const Bytes source =
                test::MakeJpeg(Picture(size[0], size[1], kind.components), kind.options);
            for (const int quality : {30, 95}) {
                SCOPED_TRACE("quality " + std::to_string(quality));
                ExpectSame(Fed(source, quality, nullptr, false), Drawn(source, quality));
            }
        }
    }
}

TEST(JpegFeed, DamagedStreamsGiveWhatDrawingThemGives) {
    const Bytes plain = test::MakeJpeg(Picture(100, 90, 3), JpegOptions().Quality(85));
    const Bytes restarts =
        test::MakeJpeg(Picture(100, 90, 3), JpegOptions().Quality(85).RestartRows(1));
    Bytes flipped = restarts;
    flipped[flipped.size() * 2 / 3] ^= 0x5A;
    const struct {
        const char* name;
        Bytes source;
        bool fails;
    } cases[] = {
        // Warnings only: drawn as libjpeg fills them in.
        {"cut halfway", Bytes(plain.begin(), plain.begin() + static_cast<long>(plain.size() / 2)),
         false},
        {"cut among the tables", Bytes(plain.begin(), plain.begin() + 300), true},
        {"a byte flipped among restarts", flipped, false},
        // Fails at the end of the scan, after every row was handed out.
        {"cut, then a second scan", CutThenScanAgain(plain, 0.5), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome drawn = Drawn(c.source, 75);
        ASSERT_EQ(drawn.error.has_value(), c.fails);
        if (c.fails) {
            EXPECT_EQ(drawn.error->check(), ReadCheck::kJpegLibrary);
        }
        LargeBytes file = FileOf(c.source);
        if (JpegRowsInFile(file, {}, nullptr).outcome != RowsInFile::Outcome::kFed) {
            // A stream whose header fails is not fed, and draws (or fails) as before.
            EXPECT_TRUE(drawn.error.has_value()) << "left, though it draws";
            continue;
        }
        ExpectSame(Fed(c.source, 75, nullptr, false), drawn);
    }
}

TEST(JpegFeed, CutPicturesAreMadeAlongsideTheirBands) {
    // Just over the size the encoder cuts, with a partial MCU row and column at the edges.
    constexpr int kWidth = 2001, kHeight = 2003;
    const BandPool pool(3);
    const BandRunner threads = test::ThreadForEveryBand();
    for (const Kind& kind : {Kinds()[0], Kinds()[1], Kinds()[4], Kinds()[5], Kinds()[7]}) {
        SCOPED_TRACE(kind.name);
        const Bytes source =
            test::MakeJpeg(Picture(kWidth, kHeight, kind.components), kind.options);
        const Outcome drawn = Drawn(source, 80);
        ExpectSame(Fed(source, 80, &pool.Runner(), true), drawn);
        ExpectSame(Fed(source, 80, &threads, true), drawn);
        // The same picture with nobody to share it: one band, no bitmap.
        ExpectSame(Fed(source, 80, nullptr, false), drawn);
    }
}

TEST(JpegFeed, AFailureFoundWhileEncodingGivesNoStream) {
    const BandPool pool(3);
    const struct {
        const char* name;
        int width, height;
        const BandRunner* runner;
    } cases[] = {{"one band", 300, 200, nullptr}, {"cut", 2001, 2003, &pool.Runner()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes source = CutThenScanAgain(
            test::MakeJpeg(Picture(c.width, c.height, 3), JpegOptions().Quality(80)), 0.5);
        const Outcome drawn = Drawn(source, 80);
        ASSERT_TRUE(drawn.error.has_value());
        ExpectSame(Fed(source, 80, c.runner, c.runner != nullptr), drawn);

        LargeBytes file = FileOf(source);
        RowsInFile rows = JpegRowsInFile(file, {}, c.runner);
        ASSERT_EQ(rows.outcome, RowsInFile::Outcome::kFed);
        JpegPicture picture;
        picture.Bands = c.runner;
        picture.Assign(std::move(rows.feed));
        try {
            picture.Compress();
            ADD_FAILURE() << "no error";
        } catch (const ReadError& e) {
            EXPECT_STREQ(e.what(), drawn.error->what());
        }
        EXPECT_FALSE(picture.HasStream());
    }
}

TEST(JpegFeed, SourcesDrawnWholeAreLeft) {
    const SampleImage rgb = Picture(40, 30, 3);
    const struct {
        const char* name;
        Bytes source;
        ReadLimits limits;
    } cases[] = {
        // Turned or mirrored: every row lands elsewhere.
        {"orientation 6",
         test::MakeJpeg(rgb,
                        JpegOptions().App1(test::ExifOrientationPayload(6, test::ByteOrder::kBig))),
         {}},
        {"orientation 2",
         test::MakeJpeg(
             rgb, JpegOptions().App1(test::ExifOrientationPayload(2, test::ByteOrder::kLittle))),
         {}},
        // Several scans: the next encoding is progressive, and libjpeg holds every coefficient.
        {"progressive", test::MakeJpeg(rgb, JpegOptions().Progressive()), {}},
        {"a scan per component", test::MakeJpeg(rgb, JpegOptions().ScanPerComponent()), {}},
        // Failing before a row: ReadJpeg fails them as it always has.
        {"empty", {}, {}},
        {"not a JPEG", {'P', 'N', 'G', 0, 1, 2, 3}, {}},
        {"over the budget", test::MakeJpeg(rgb), ReadLimits{.memory_budget = 3000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LargeBytes file = FileOf(c.source);
        EXPECT_EQ(JpegRowsInFile(file, c.limits, nullptr).outcome, RowsInFile::Outcome::kLeft);
        EXPECT_TRUE(BytesOf(file) == c.source);
    }
    // Orientation 1 is as stored, and fed.
    const Bytes upright = test::MakeJpeg(
        rgb, JpegOptions().App1(test::ExifOrientationPayload(1, test::ByteOrder::kBig)));
    ExpectSame(Fed(upright, 75, nullptr, false), Drawn(upright, 75));
}

// What a feed holds (here a decoder and its buffers) must not outlive the encoding, which would
// keep memory the pass no longer counts.
TEST(JpegFeed, CompressLetsGoOfTheFeed) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "whole");
        auto held = std::make_shared<Bytes>(static_cast<std::size_t>(20 * 3 * 16), 90);
        const std::weak_ptr<Bytes> watch = held;
        RowFeed feed;
        feed.width = 20;
        feed.height = 40;
        feed.fetch = [held = std::move(held), fails](int first, int count,
                                                     std::vector<std::uint8_t>&) {
            if (fails && first > 0) throw std::runtime_error("cut short");
            return PixelRows{held->data(), 60, 20, count, PixelRows::Order::kRgb};
        };
        JpegPicture picture;
        picture.Assign(std::move(feed));
        ASSERT_FALSE(watch.expired());
        if (fails)
            EXPECT_THROW(picture.Compress(), std::runtime_error);
        else
            picture.Compress();
        EXPECT_EQ(picture.HasStream(), !fails);
        EXPECT_TRUE(watch.expired());
    }
}

}  // namespace
}  // namespace zumbrela
