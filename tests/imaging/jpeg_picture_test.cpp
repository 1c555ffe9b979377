/*
 * Checks JpegPicture in both directions: the streams it writes are cut into segments and compared
 * byte by byte, and the pixels it draws are compared with a reference decoding of the same bytes.
 * Encoding goes Assign, settings, then Compress or SaveToFile; reading goes LoadFromFile, then
 * Draw. The fixture supplies numbered paths in a temporary folder, and Draw and Encode wrap the
 * two directions. Exif orientation is checked twice, against a computed turn and against
 * hand-written layouts. The last tests set a limit to a value that just passes, then to one that
 * does not.
 */
#include "imaging/jpeg_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/error.h"
#include "platform/file_io.h"
#include "support/error_message.h"
#include "support/jpeg_fixtures.h"
#include "support/rejection.h"
#include "support/temp_dir.h"

namespace zumbrela {
namespace {

using test::ByteOrder;
using test::JpegOptions;
using test::JpegSegment;
using test::MessageOf;
using test::ReferenceOutput;
using test::SampleImage;

// Copies the stream, so the bytes outlive the picture: Encode returns them from a local
// JpegPicture, and the quality test keeps them to compare after the settings change.
std::vector<std::uint8_t> StreamOf(const JpegPicture& picture) {
    return {picture.Stream().begin(), picture.Stream().end()};
}

// The second byte of each marker, the one that follows 0xFF in the stream, which is how
// JpegSegment::marker holds it too.
constexpr std::uint8_t kSoi = 0xD8, kApp0 = 0xE0, kApp1 = 0xE1, kDqt = 0xDB, kSof0 = 0xC0,
                       kSof2 = 0xC2, kDht = 0xC4, kSos = 0xDA, kEoi = 0xD9;

// A smooth picture whose every pixel differs from its neighbours, so that a pixel drawn in the
// wrong place shows.
SampleImage Gradient(int width, int height) {
    // The ranges keep every channel inside a byte at any size: red stays in 40..209, green in
    // 60..209, blue in 81..200. At width 39 the last column has red 40 + 38 * 170 / 39 = 205.
    // Width and height must be above zero, as both are divisors.
    return test::MakeSampleImage(width, height, 3, [&](int x, int y, std::uint8_t* p) {
        p[0] = static_cast<std::uint8_t>(40 + x * 170 / width);
        p[1] = static_cast<std::uint8_t>(60 + y * 150 / height);
        p[2] = static_cast<std::uint8_t>(200 - (x + y) * 120 / (width + height));
    });
}

// Reduces a run of neighbouring segments with the same marker to one entry, so a layout can be
// compared without fixing how many segments the tables are spread over: DB DB C0 C4 C4 C4 C4
// becomes DB C0 C4. Equal markers with others between them stay separate.
std::vector<std::uint8_t> Collapsed(const std::vector<JpegSegment>& segments) {
    std::vector<std::uint8_t> markers;
    for (const auto& s : segments)
        if (markers.empty() || markers.back() != s.marker) markers.push_back(s.marker);
    return markers;
}

// Keeps stream order and gives an empty vector when the marker is absent, which is why callers
// take the first with at(0): a missing segment then throws instead of reading past the end. The
// segments are copies in a temporary, so a payload kept past the statement must be copied as well.
std::vector<JpegSegment> All(const std::vector<JpegSegment>& segments, std::uint8_t marker) {
    std::vector<JpegSegment> found;
    for (const auto& s : segments)
        if (s.marker == marker) found.push_back(s);
    return found;
}

// Quantization tables by id, in natural (zigzag) order as stored; 8-bit tables only.
std::vector<std::vector<int>> QuantTables(const std::vector<JpegSegment>& segments) {
    // One slot for each of the four table ids JPEG allows. The slot of an id that never appears
    // stays empty.
    std::vector<std::vector<int>> tables(4);
    for (const auto& dqt : All(segments, kDqt)) {
        // One segment may hold several tables, each one byte of precision and id followed by 64
        // one-byte entries: a payload of 130 bytes gives tables at 0 and 65. A 16-bit table takes
        // 129 bytes and would put this step out of line, hence the precision check.
        for (std::size_t pos = 0; pos < dqt.payload.size(); pos += 65) {
            const int precision = dqt.payload[pos] >> 4, id = dqt.payload[pos] & 15;
            EXPECT_EQ(precision, 0) << "16-bit table " << id;
            // at() throws for ids 4 to 15, which the four-bit mask lets through. A later table
            // with the same id replaces the earlier one.
            tables.at(static_cast<std::size_t>(id))
                .assign(dqt.payload.begin() + static_cast<long>(pos) + 1,
                        dqt.payload.begin() + static_cast<long>(pos) + 65);
        }
    }
    return tables;
}

// The one text expected for an exceeded budget, whether the bitmap or libjpeg's own working memory
// is what does not fit.
const std::string kOutOfMemory = "OutOfMemoryError: Out of memory";

// Compares exactly, with no tolerance, so `want` has to come from decoding the very same bytes.
// Sizes are checked first because the loops index both pictures by them. FAIL and ASSERT leave
// only this helper, at the first wrong pixel; the calling test carries on.
void ExpectSamePixels(const Bitmap& drawn, const SampleImage& want) {
    ASSERT_EQ(want.components, 3);
    ASSERT_EQ(drawn.width(), want.width);
    ASSERT_EQ(drawn.height(), want.height);
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (drawn.row(y)[3 * x + c] != want.at(x, y)[c]) {
                    FAIL() << "pixel (" << x << ", " << y << ") channel " << c << ": have "
                           << int(drawn.row(y)[3 * x + c]) << ", want " << int(want.at(x, y)[c]);
                }
}

// GoogleTest builds a new fixture for each test, so the folder and the counter are not shared
// between tests. Write and FreshPath draw on the same counter, which keeps every name in a test
// distinct.
class JpegPictureTest : public ::testing::Test {
protected:
    std::string Write(const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir_.file("source" + std::to_string(files_++) + ".jpg");
        test::WriteBytes(path, bytes);
        return path;
    }

    // Only makes up a name and creates nothing, because SaveToFile refuses a path that already
    // exists.
    std::string FreshPath() { return dir_.file("target" + std::to_string(files_++) + ".jpg"); }

    // Loads through a real file and returns only the bitmap. Errors of loading and of drawing both
    // leave through here, so a test that expects a message from Draw accepts it from either step;
    // where the step matters, the tests call the picture directly.
    std::unique_ptr<Bitmap> Draw(const std::vector<std::uint8_t>& bytes,
                                 const ReadLimits& limits = {}) {
        JpegPicture picture(limits);
        picture.LoadFromFile(Write(bytes));
        auto bitmap = std::make_unique<Bitmap>();
        picture.Draw(*bitmap);
        return bitmap;
    }

    // Static because it needs no file: the stream is read straight from the picture. The quality
    // is narrowed to one byte, so callers must stay within 0..255.
    static std::vector<std::uint8_t> Encode(const SampleImage& rgb, int quality,
                                            bool progressive = false) {
        JpegPicture picture;
        // The bitmap and both settings have to be in place before Compress, since a setting
        // changed afterwards does not touch the stream already made.
        picture.Assign(test::BitmapFrom(rgb));
        picture.CompressionQuality = static_cast<std::uint8_t>(quality);
        picture.ProgressiveEncoding = progressive;
        picture.Compress();
        return StreamOf(picture);
    }

    test::TempDir dir_;
    int files_ = 0;
};

// --- the stream the encoder writes

TEST_F(JpegPictureTest, BaselineStreamHasTheJfifLayout) {
    // An odd width and a different odd height make swapped dimensions visible in the frame header,
    // and neither is a multiple of the 16-pixel unit that 2x2 sampling works in.
    const auto segments = test::ParseJpegSegments(Encode(Gradient(39, 41), 90));

    EXPECT_EQ(Collapsed(segments),
              (std::vector<std::uint8_t>{kSoi, kApp0, kDqt, kSof0, kDht, kSos, kEoi}));
    // JFIF\0, version 1.01, unit 0, density 1 x 1, no thumbnail.
    EXPECT_EQ(All(segments, kApp0).at(0).payload,
              (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
    // 8-bit samples, 41 high, 39 wide, Y 2x2 table 0, Cb and Cr 1x1 table 1.
    EXPECT_EQ(All(segments, kSof0).at(0).payload,
              (std::vector<std::uint8_t>{8, 0, 41, 0, 39, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
    // Standard tables: DC and AC for luminance and chrominance, in one interleaved scan.
    std::vector<int> huffman_ids;
    // Takes the first byte of each segment, so the four ids expected below also show that every
    // table has a segment of its own. The high digit is the class (0 for DC, 1 for AC) and the low
    // digit the table id.
    for (const auto& dht : All(segments, kDht)) huffman_ids.push_back(dht.payload.at(0));
    EXPECT_EQ(huffman_ids, (std::vector<int>{0x00, 0x10, 0x01, 0x11}));
    // Three components, each with its table pair: 0x00 gives Y DC table 0 and AC table 0, 0x11
    // gives Cb and Cr table 1 of both. The last three bytes say coefficients 0 to 63 at full
    // precision, that is, everything in one scan.
    EXPECT_EQ(All(segments, kSos).at(0).payload,
              (std::vector<std::uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

TEST_F(JpegPictureTest, ProgressiveEncodingChoosesTheFrameAndScans) {
    struct Case {
        bool progressive;
        std::uint8_t frame;
        std::uint8_t other_frame;
        std::size_t scans;  // libjpeg's simple progression for YCbCr has ten
    };
    // Each frame type is also checked to be absent in the other mode, so a stream carrying both
    // headers would fail.
    for (const Case& c : {Case{false, kSof0, kSof2, 1}, Case{true, kSof2, kSof0, 10}}) {
        SCOPED_TRACE(c.progressive ? "progressive" : "baseline");
        const auto segments = test::ParseJpegSegments(Encode(Gradient(39, 41), 90, c.progressive));
        ASSERT_EQ(All(segments, c.frame).size(), 1u);
        EXPECT_TRUE(All(segments, c.other_frame).empty());
        EXPECT_EQ(All(segments, kSos).size(), c.scans);
        const auto frame = All(segments, c.frame).at(0).payload;
        // Skips one byte of precision, two of height and two of width. The rest, component count,
        // sampling and table ids, must be the same for both frame types.
        EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 5, frame.end()),
                  (std::vector<std::uint8_t>{3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
    }
}

struct QualityCase {
    int quality;
    int luminance_first;  // from 16
    int chrominance_max;  // from 99, at most 255 with baseline forced
};

// GoogleTest finds this by the argument's type and prints the quality instead of the raw bytes of
// the struct.
void PrintTo(const QualityCase& c, std::ostream* out) { *out << "quality " << c.quality; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one JpegPictureTest already has.
class JpegQualityTest : public JpegPictureTest,
                        public ::testing::WithParamInterface<QualityCase> {};

// The tables depend on the quality alone, so a picture of 16 x 16 is enough. Position 0 of the
// stored order is the DC entry, hence 16 from the standard luminance table; the largest standard
// chrominance entry is 99.
TEST_P(JpegQualityTest, ScalesTheStandardTables) {
    const QualityCase& c = GetParam();
    const auto tables = QuantTables(test::ParseJpegSegments(Encode(Gradient(16, 16), c.quality)));
    ASSERT_EQ(tables[0].size(), 64u);
    ASSERT_EQ(tables[1].size(), 64u);
    EXPECT_EQ(tables[0][0], c.luminance_first);
    EXPECT_EQ(*std::max_element(tables[1].begin(), tables[1].end()), c.chrominance_max);
}

// libjpeg scales by 5000 / q percent below quality 50 and by 200 - 2q from there on, then rounds.
// Quality 30 gives 166 percent: (16 * 166 + 50) / 100 = 27 and (99 * 166 + 50) / 100 = 164.
// Quality 90 gives 20 percent: 3 and 20. Quality 10 gives 500 percent: 80, and 495 held at 255.
INSTANTIATE_TEST_SUITE_P(Qualities, JpegQualityTest,
                         ::testing::Values(QualityCase{10, 80, 255}, QualityCase{20, 40, 248},
                                           QualityCase{30, 27, 164}, QualityCase{40, 20, 124},
                                           QualityCase{50, 16, 99}, QualityCase{60, 13, 79},
                                           QualityCase{70, 10, 59}, QualityCase{80, 6, 40},
                                           QualityCase{90, 3, 20}),
                         [](const ::testing::TestParamInfo<QualityCase>& param_info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique.
                             return "q" + std::to_string(param_info.param.quality);
                         });

TEST_F(JpegPictureTest, EmptyBitmapGivesEmptyStreamAndEmptyFile) {
    // One zero side is enough to make a picture empty, so each side is tried alone and then both
    // together.
    for (const auto& [width, height] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->SetSize(width, height);
        JpegPicture picture;
        picture.Assign(bitmap);
        picture.Compress();
        // An empty stream still counts as a stream. That separates a picture compressed to nothing
        // from one never compressed, and lets SaveToFile write a file of zero bytes.
        EXPECT_TRUE(picture.HasStream());
        EXPECT_TRUE(picture.Stream().empty());
        const std::string path = FreshPath();
        picture.SaveToFile(path);
        ASSERT_TRUE(FileExists(path));
        EXPECT_TRUE(test::ReadBytes(path).empty());
    }
}

TEST_F(JpegPictureTest, QualityCountsFromTheNextCompress) {
    JpegPicture picture;
    picture.Assign(test::BitmapFrom(Gradient(39, 41)));
    picture.CompressionQuality = 90;
    picture.Compress();
    const std::vector<std::uint8_t> at_90 = StreamOf(picture);

    // The new quality must not reach the finished stream: neither Stream nor SaveToFile may
    // compress again while a stream exists.
    picture.CompressionQuality = 10;
    EXPECT_EQ(StreamOf(picture), at_90);
    const std::string path = FreshPath();
    picture.SaveToFile(path);
    EXPECT_EQ(test::ReadBytes(path), at_90);

    picture.Compress();
    // 80 is the standard entry 16 at 500 percent, as quality 10 gives; a stream still at quality
    // 90 would show 3.
    EXPECT_EQ(QuantTables(test::ParseJpegSegments(picture.Stream()))[0][0], 80);
}

TEST_F(JpegPictureTest, SaveToFileCompressesFirstWhenThereIsNoStream) {
    const auto bitmap = test::BitmapFrom(Gradient(39, 41));
    JpegPicture saved_only, compressed_first;
    // Both pictures get the same bitmap and settings, so the explicit Compress below is the only
    // difference between them.
    for (JpegPicture* picture : {&saved_only, &compressed_first}) {
        picture->Assign(bitmap);
        picture->CompressionQuality = 70;
    }
    compressed_first.Compress();
    const std::string a = FreshPath(), b = FreshPath();
    saved_only.SaveToFile(a);
    compressed_first.SaveToFile(b);
    // Without this check, two empty files would pass the comparison that follows.
    EXPECT_FALSE(test::ReadBytes(a).empty());
    EXPECT_EQ(test::ReadBytes(a), test::ReadBytes(b));
    // The stream made while saving stays in the picture, just as if Compress had been called.
    EXPECT_EQ(StreamOf(saved_only), StreamOf(compressed_first));
}

TEST_F(JpegPictureTest, SaveToFileNeverReplacesAFile) {
    const std::string path = FreshPath();
    const std::vector<std::uint8_t> before = {'k', 'e', 'e', 'p', '\n'};
    test::WriteBytes(path, before);
    JpegPicture picture;
    picture.Assign(test::BitmapFrom(Gradient(8, 8)));
    // The system's part of the message comes from SystemErrorText, not from a literal, because its
    // wording differs between platforms.
    EXPECT_EQ(MessageOf([&] { picture.SaveToFile(path); }),
              "Cannot create file \"" + path + "\". " + SystemErrorText(EEXIST));
    EXPECT_EQ(test::ReadBytes(path), before);
}

TEST_F(JpegPictureTest, MisuseFailsWithItsOwnMessage) {
    JpegPicture fresh;
    // A new picture has neither bitmap nor stream, and each operation names the one it lacks.
    EXPECT_EQ(MessageOf([&] { fresh.Compress(); }), "JPEG: no picture to compress");
    Bitmap target;
    EXPECT_EQ(MessageOf([&] { fresh.Draw(target); }), "JPEG: no stream to draw");

    // Loading drops the bitmap: what is compressed next must come from a new Assign.
    JpegPicture loaded;
    loaded.Assign(test::BitmapFrom(Gradient(8, 8)));
    loaded.LoadFromFile(Write(Encode(Gradient(8, 8), 90)));
    EXPECT_EQ(MessageOf([&] { loaded.Compress(); }), "JPEG: no picture to compress");
}

// --- reading

TEST_F(JpegPictureTest, LoadFromFileReadsTheHeader) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int width, height;
        bool progressive;
    };
    const Case cases[] = {
        {"baseline", Encode(Gradient(39, 41), 90), 39, 41, false},
        {"progressive", Encode(Gradient(57, 1), 90, true), 57, 1, true},
        // Several scans make the next encoding progressive even when they are sequential.
        {"sequential, a scan per component",
         test::MakeJpeg(Gradient(16, 16), JpegOptions().ScanPerComponent()), 16, 16, true},
        {"greyscale",
         test::MakeJpeg(test::MakeSampleImage(5, 7, 1, [](int, int, std::uint8_t* p) { *p = 9; })),
         5, 7, false},
        // Exif orientation does not change the size in the frame header.
        {"turned",
         test::MakeJpeg(Gradient(6, 4),
                        JpegOptions().App1(test::ExifOrientationPayload(6, ByteOrder::kBig))),
         6, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegPicture picture;
        // Starts from the opposite of the expected value, so a load that left the flag alone would
        // fail in every case.
        picture.ProgressiveEncoding = !c.progressive;
        picture.LoadFromFile(Write(c.bytes));
        EXPECT_EQ(picture.Width(), c.width);
        EXPECT_EQ(picture.Height(), c.height);
        EXPECT_EQ(picture.ProgressiveEncoding, c.progressive);
        EXPECT_TRUE(picture.HasStream());
        // Loading keeps the file's bytes as they are, with no new encoding, so the Exif segment of
        // the turned case is still there.
        EXPECT_EQ(StreamOf(picture), c.bytes);
    }
}

TEST_F(JpegPictureTest, EmptyFileLoadsAndFailsWhenDrawn) {
    // Zero bytes are accepted on loading and give a 0 x 0 picture that has a stream. Draw
    // therefore gets past its own check for a missing stream, and the failure is libjpeg's for
    // empty input.
    JpegPicture picture;
    picture.LoadFromFile(Write({}));
    EXPECT_EQ(picture.Width(), 0);
    EXPECT_EQ(picture.Height(), 0);
    EXPECT_TRUE(picture.HasStream());
    EXPECT_TRUE(picture.Stream().empty());
    Bitmap target;
    test::ExpectRejection([&] { picture.Draw(target); },
                          {ReadCheck::kJpegLibrary, "JPEG error #42", JERR_INPUT_EMPTY});
}

// The first luminance DC table of a libjpeg stream, its code counts rewritten so that three
// codes claim length 1: the table reads but cannot be built.
std::vector<std::uint8_t> WithOverfullHuffmanTable(std::vector<std::uint8_t> bytes) {
    // Looks for FF C4, two length bytes and then 0x00, the class and id of DC table 0. The bytes
    // from i + 5 on are the number of codes of each length, starting with length 1.
    for (std::size_t i = 2; i + 6 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == kDht && bytes[i + 4] == 0x00) {
            // Standard counts 0 1 5 1 1 ...: the same 12 codes, lengths shuffled.
            bytes[i + 5] = 3;
            // 3 + 1 + 2 replaces 0 + 1 + 5, so the total is unchanged and the segment length still
            // fits its symbols. Only two codes of length 1 can exist, so three cannot be assigned.
            bytes[i + 6] = 1;
            bytes[i + 7] = 2;
            return bytes;
        }
    // Marks the running test as failed even though the bytes go back unchanged, so a stream
    // without the expected table cannot pass unnoticed.
    ADD_FAILURE() << "no DHT";
    return bytes;
}

// What remains ends just before the first scan header: frame and tables are there, but no scan and
// no end marker.
std::vector<std::uint8_t> CutBeforeFirstScan(std::vector<std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == kSos) {
            bytes.resize(i);
            return bytes;
        }
    ADD_FAILURE() << "no SOS";
    return bytes;
}

// libjpeg's fault `code`, as the user sees it.
test::Rejection LibjpegFault(int code) {
    return {ReadCheck::kJpegLibrary, "JPEG error #" + std::to_string(code), code};
}

// Separates faults met while reading the header from those met only when drawing starts.
TEST_F(JpegPictureTest, BadStreamsFailWithLibjpegsCode) {
    // A PNG's signature and the start of its IHDR.
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0,
                                           0,    13,  'I', 'H', 'D',  'R',  0,    0,    0, 1};
    const auto good = Encode(Gradient(16, 16), 90);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<test::Rejection> load_error;  // none: loads, and drawing fails instead
        test::Rejection draw_error;
    };
    // Reading the header runs up to the first scan, so a wrong signature or a missing scan already
    // fails in LoadFromFile. An impossible Huffman table and a component count with no RGB
    // conversion do not matter until decoding begins, so those two load and fail in Draw. The
    // empty braces fill a draw_error that is never looked at when a load error is given.
    const Case cases[] = {
        {"png", png, {{ReadCheck::kJpegLibrary, "JPEG error #53", JERR_NO_SOI}}, {}},
        {"text",
         {'h', 'e', 'l', 'l', 'o'},
         {{ReadCheck::kJpegLibrary, "JPEG error #53", JERR_NO_SOI}},
         {}},
        {"header_without_scan", CutBeforeFirstScan(good), LibjpegFault(JERR_SOF_NO_SOS), {}},
        {"overfull_huffman_table", WithOverfullHuffmanTable(good), std::nullopt,
         LibjpegFault(JERR_BAD_HUFF_TABLE)},
        // Neither grey, colour nor CMYK: libjpeg has no conversion to RGB for it.
        {"two_components",
         test::MakeJpeg(test::MakeSampleImage(
             8, 8, 2,
             [](int x, int, std::uint8_t* p) { p[0] = p[1] = static_cast<std::uint8_t>(x); })),
         std::nullopt, LibjpegFault(JERR_CONVERSION_NOTIMPL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegPicture picture;
        const std::string path = Write(c.bytes);
        if (c.load_error) {
            test::ExpectRejection([&] { picture.LoadFromFile(path); }, *c.load_error);
            // What failed to load is not kept as a stream that could be drawn or written.
            EXPECT_FALSE(picture.HasStream());
            continue;
        }
        // An empty message means nothing was thrown: the load has to succeed before the drawing is
        // tried.
        EXPECT_EQ(MessageOf([&] { picture.LoadFromFile(path); }), "");
        Bitmap target;
        test::ExpectRejection([&] { picture.Draw(target); }, c.draw_error);
    }
}

TEST_F(JpegPictureTest, MissingFileFailsWithTheSystemsText) {
    const std::string path = dir_.file("absent.jpg");
    JpegPicture picture;
    EXPECT_EQ(MessageOf([&] { picture.LoadFromFile(path); }),
              "Cannot open file \"" + path + "\". " + SystemErrorText(ENOENT));
}

// --- drawing

TEST_F(JpegPictureTest, ColourDrawsAsLibjpegDecodes) {
    // JPEG loses detail, so the drawing is compared with a reference decoding of the same bytes
    // and not with the gradient, and can then be required to match exactly.
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const auto bytes =
            test::MakeJpeg(Gradient(39, 41), JpegOptions().Quality(75).Progressive(progressive));
        ExpectSamePixels(*Draw(bytes), test::DecodeJpegReference(bytes, ReferenceOutput::kRgb));
    }
}

TEST_F(JpegPictureTest, GreyscaleIsDitheredTo236LevelsAndWrittenAsColour) {
    // A ramp with more than 236 distinct levels, so the quantizer must dither.
    const auto grey = test::MakeSampleImage(61, 37, 1, [](int x, int y, std::uint8_t* p) {
        *p = static_cast<std::uint8_t>((x * 4 + y * 3) % 256);
    });
    // Quality 100 brings every quantization step down to 1, so the ramp's many levels survive the
    // encoding nearly as they were drawn.
    const auto bytes = test::MakeJpeg(grey, JpegOptions().Quality(100));
    const SampleImage levels = test::DecodeJpegReference(bytes, ReferenceOutput::kGrey236);
    // The reference has one sample per pixel; it is repeated into R, G and B because
    // ExpectSamePixels takes three components.
    const SampleImage want = test::MakeSampleImage(
        61, 37, 3, [&](int x, int y, std::uint8_t* p) { p[0] = p[1] = p[2] = *levels.at(x, y); });

    JpegPicture picture;
    picture.LoadFromFile(Write(bytes));
    auto drawn = std::make_shared<Bitmap>();
    picture.Draw(*drawn);
    ExpectSamePixels(*drawn, want);

    // Drawing fills the bitmap but does not hand it to the picture. Assign does, and Compress
    // needs that.
    picture.Assign(drawn);
    picture.Compress();
    const auto segments = test::ParseJpegSegments(picture.Stream());
    ASSERT_EQ(All(segments, kSof0).size(), 1u);
    // Byte 5 of the frame header follows precision, height and width and counts the components: 3,
    // although the source file had 1.
    EXPECT_EQ(All(segments, kSof0)[0].payload.at(5), 3) << "components";
    // Fed R = G = B, the chroma stays neutral.
    const SampleImage again = test::DecodeJpegReference(picture.Stream(), ReferenceOutput::kRgb);
    // Walks the samples in threes, one pixel at a time. The tolerance of 2 leaves room for
    // rounding in the colour conversion.
    for (std::size_t i = 0; i < again.samples.size(); i += 3) {
        ASSERT_NEAR(again.samples[i], again.samples[i + 1], 2) << "pixel " << i / 3;
        ASSERT_NEAR(again.samples[i + 1], again.samples[i + 2], 2) << "pixel " << i / 3;
    }
}

TEST_F(JpegPictureTest, CmykAndYcckAreMultipliedByBlack) {
    // Flat 16-pixel blocks, samples as Adobe stores them: C, M, Y, K inverted.
    const std::vector<std::array<std::uint8_t, 4>> blocks = {
        {255, 128, 0, 255}, {0, 0, 0, 0}, {200, 100, 50, 128}, {255, 255, 255, 255}};
    // x / 16 picks the block: 0..15 the first, 48..63 the fourth. Blocks of 16 line up with JPEG's
    // 8 x 8 blocks, so no coded block spans two colours.
    const auto cmyk = test::MakeSampleImage(64, 16, 4, [&](int x, int, std::uint8_t* p) {
        std::copy(blocks[x / 16].begin(), blocks[x / 16].end(), p);
    });
    for (const bool ycck : {false, true}) {
        SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
        const auto bytes = test::MakeJpeg(cmyk, JpegOptions().Quality(100).Ycck(ycck));
        const SampleImage decoded = test::DecodeJpegReference(bytes, ReferenceOutput::kCmyk);
        const SampleImage want =
            test::MakeSampleImage(64, 16, 3, [&](int x, int y, std::uint8_t* p) {
                const std::uint8_t* s = decoded.at(x, y);
                // As the samples are inverted, 255 means no ink and the product gives RGB
                // directly. The division cuts off: 200 with black 128 gives 25600 / 255 = 100, and
                // any colour with black 0 gives 0.
                for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(s[c] * s[3] / 255);
            });
        ExpectSamePixels(*Draw(bytes), want);
    }
}

TEST_F(JpegPictureTest, ExactFlatCmykGivesTheProduct) {
    // At quality 100 a flat CMYK picture decodes to exactly its samples.
    const auto cmyk = test::MakeSampleImage(
        8, 8, 4, [](int, int, std::uint8_t* p) { p[0] = 255, p[1] = 128, p[2] = 0, p[3] = 255; });
    const auto drawn = Draw(test::MakeJpeg(cmyk, JpegOptions().Quality(100)));
    // Indices 9 to 11 are the pixel at x = 3. With black at 255 the product leaves C, M and Y as
    // they are, so the expected values can be written out without a reference decoder.
    EXPECT_EQ((std::array<int, 3>{drawn->row(3)[9], drawn->row(3)[10], drawn->row(3)[11]}),
              (std::array<int, 3>{255, 128, 0}));
}

// Six blocks, letters A..F, in 3 columns and 2 rows as stored.
const std::vector<std::vector<test::Rgb>> kBlocks = {
    {{230, 20, 20}, {20, 230, 20}, {20, 20, 230}},
    {{230, 230, 20}, {230, 20, 230}, {20, 230, 230}},
};

// Accepts only A to F. E is index 4, so row 1, column 1.
test::Rgb Letter(char letter) {
    const int i = letter - 'A';
    return kBlocks[static_cast<std::size_t>(i / 3)][static_cast<std::size_t>(i % 3)];
}

// How each orientation is seen, row by row, as written in the Exif standard's pictures.
const char* const kSeen[9] = {
    nullptr,    "ABC/DEF",  "CBA/FED",  "FED/CBA",  "DEF/ABC",
    "AD/BE/CF", "DA/EB/FC", "FC/EB/DA", "CF/BE/AD",
};

// The stored picture turned as each orientation says, built from mirror and transpose steps.
SampleImage Oriented(const SampleImage& stored, int orientation) {
    // Orientations 5 to 8 swap rows and columns first, and the mirrors then act on the swapped
    // picture, so the order of the steps matters. For 6, ABC/DEF becomes AD/BE/CF and, mirrored
    // left to right, DA/EB/FC, as kSeen has it. Orientation 1 sets none of the three flags and
    // returns the picture unchanged.
    const bool transpose = orientation >= 5;
    const bool flip_x =
        orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const bool flip_y =
        orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
    SampleImage step = stored;
    // Width and height change places here, so a 24 x 10 picture becomes 10 x 24, and the mirrors
    // below must use the size of `step`, not of `stored`.
    if (transpose)
        step = test::MakeSampleImage(
            stored.height, stored.width, 3,
            [&](int x, int y, std::uint8_t* p) { std::copy_n(stored.at(y, x), 3, p); });
    return test::MakeSampleImage(step.width, step.height, 3, [&](int x, int y, std::uint8_t* p) {
        // Works backwards from each target pixel to its source: with flip_x in a picture 32 wide,
        // target column 0 reads column 31.
        std::copy_n(step.at(flip_x ? step.width - 1 - x : x, flip_y ? step.height - 1 - y : y), 3,
                    p);
    });
}

// Compares only the middle pixel of each block, away from the blurred edges: with blocks of 16,
// column 2 is read at x = 2 * 16 + 8 = 40. The tolerance of 24 absorbs the coding loss and cannot
// confuse two letters, whose colours differ by 210 in at least one channel.
void ExpectSeenAs(const Bitmap& drawn, const std::string& seen, int block) {
    int row = 0, column = 0;
    for (const char letter : seen) {
        if (letter == '/') {
            ++row;
            column = 0;
            continue;
        }
        const std::uint8_t* p =
            drawn.row(row * block + block / 2) + 3 * (column * block + block / 2);
        const test::Rgb want = Letter(letter);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], want[static_cast<std::size_t>(c)], 24)
                << "block " << letter << " at row " << row << ", column " << column;
        ++column;
    }
}

TEST_F(JpegPictureTest, ExifOrientationTurnsTheDrawing) {
    constexpr int kBlock = 16;
    const SampleImage stored = test::MakeBlockImage(kBlocks, kBlock);
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (const ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) +
                         (order == ByteOrder::kLittle ? " II" : " MM"));
            const auto bytes = test::MakeJpeg(
                stored,
                JpegOptions().Quality(95).App1(test::ExifOrientationPayload(orientation, order)));
            const auto drawn = Draw(bytes);
            // Two independent checks: this one covers every pixel but relies on Oriented, while
            // the next covers one pixel per block but relies only on the layouts written out in
            // kSeen. A mistake in the turning arithmetic of Oriented would show as a disagreement
            // between them.
            ExpectSamePixels(
                *drawn,
                Oriented(test::DecodeJpegReference(bytes, ReferenceOutput::kRgb), orientation));
            ExpectSeenAs(*drawn, kSeen[orientation], kBlock);
        }
}

TEST_F(JpegPictureTest, OrientationAppliesToGreyscaleAndCmyk) {
    // Unequal sides make a missing quarter turn show in the size alone. The largest value is 23 *
    // 10 + 9 = 239, so nothing wraps.
    const auto grey = test::MakeSampleImage(24, 10, 1, [](int x, int y, std::uint8_t* p) {
        *p = static_cast<std::uint8_t>(x * 10 + y);
    });
    const auto grey_bytes = test::MakeJpeg(
        grey, JpegOptions().App1(test::ExifOrientationPayload(6, ByteOrder::kLittle)));
    const SampleImage levels = test::DecodeJpegReference(grey_bytes, ReferenceOutput::kGrey236);
    const auto grey_rgb = test::MakeSampleImage(
        24, 10, 3, [&](int x, int y, std::uint8_t* p) { p[0] = p[1] = p[2] = *levels.at(x, y); });
    // The reference is dithered in stored order and turned afterwards, so this also requires the
    // drawing to dither before it turns; the other order would give different pixels.
    ExpectSamePixels(*Draw(grey_bytes), Oriented(grey_rgb, 6));

    const auto cmyk = test::MakeSampleImage(24, 10, 4, [](int x, int y, std::uint8_t* p) {
        p[0] = static_cast<std::uint8_t>(x * 10), p[1] = static_cast<std::uint8_t>(y * 20),
        p[2] = 90, p[3] = 200;
    });
    const auto cmyk_bytes =
        test::MakeJpeg(cmyk, JpegOptions().App1(test::ExifOrientationPayload(3, ByteOrder::kBig)));
    const SampleImage decoded = test::DecodeJpegReference(cmyk_bytes, ReferenceOutput::kCmyk);
    const auto cmyk_rgb = test::MakeSampleImage(24, 10, 3, [&](int x, int y, std::uint8_t* p) {
        const std::uint8_t* s = decoded.at(x, y);
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(s[c] * s[3] / 255);
    });
    // Orientation 3 is a half turn, so the size stays 24 x 10 and only the pixel positions can
    // show a mistake.
    ExpectSamePixels(*Draw(cmyk_bytes), Oriented(cmyk_rgb, 3));
}

// Little-endian TIFF data after "Exif\0\0"; `ifd` is IFD0's offset.
std::vector<std::uint8_t> Tiff(std::uint32_t ifd, std::vector<std::uint8_t> after_header) {
    // TIFF offsets count from the "II", not from "Exif". The header after it takes 8 bytes, so
    // `ifd` = 8 points at the first byte of `after_header`.
    std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    // Writes the lowest byte first: 8 becomes 08 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(ifd >> (8 * i)));
    out.insert(out.end(), after_header.begin(), after_header.end());
    return out;
}

// One 12-byte IFD entry, little-endian.
std::vector<std::uint8_t> Entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                                std::uint16_t value) {
    // Tag and type take two bytes each, count and value four each. The value fills only the first
    // two bytes of its field, as a little-endian SHORT does: Entry(0x0112, 3, 1, 6) is 12 01 03 00
    // 01 00 00 00 06 00 00 00.
    return {static_cast<std::uint8_t>(tag),
            static_cast<std::uint8_t>(tag >> 8),
            static_cast<std::uint8_t>(type),
            static_cast<std::uint8_t>(type >> 8),
            static_cast<std::uint8_t>(count),
            static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count >> 16),
            static_cast<std::uint8_t>(count >> 24),
            static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(value >> 8),
            0,
            0};
}

// Puts an IFD together from its parts: a two-byte entry count, the entries, then the four-byte
// offset of the next IFD.
std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST_F(JpegPictureTest, BrokenExifIsIgnored) {
    // Orientation (tag 0x0112) as one SHORT with the value 6, the form that is obeyed.
    const auto six = Entry(0x0112, 3, 1, 6);
    // A sound entry that says nothing about orientation: four ASCII bytes, stored in the entry
    // itself.
    const auto make = Entry(0x010F, 2, 4, 0x4141);
    const std::vector<std::uint8_t> one_entry = {1, 0}, two_entries = {2, 0},
                                    no_next = {0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> app1;
        int seen_as;  // the orientation the drawing must show
    };
    // Only the first two cases turn the picture; the others must draw it as stored, without an
    // error. 0xFFFFFFF0 plus the 18 bytes of a one-entry IFD wraps to 2 in 32 bits, so an end
    // computed that way would seem to lie inside the data. The count of 0xFFFF claims 65535
    // entries where one exists. The next-IFD offset of 8 leads back to the same IFD, and following
    // it would never end.
    const Case cases[] = {
        {"well_formed", {Tiff(8, Join({one_entry, six, no_next}))}, 6},
        {"after_an_xmp_segment",
         {{'h', 't', 't', 'p', ':', '/', '/', 0}, Tiff(8, Join({one_entry, six, no_next}))},
         6},
        {"only_the_first_exif_counts",
         {Tiff(8, Join({one_entry, make, no_next})), Tiff(8, Join({one_entry, six, no_next}))},
         1},
        {"ifd_past_the_end", {Tiff(0xFFFFFFF0u, Join({one_entry, six, no_next}))}, 1},
        {"ifd_at_the_very_end", {Tiff(8, {})}, 1},
        {"entry_cut_short",
         {Tiff(8, Join({two_entries, make,
                        std::vector<std::uint8_t>(six.begin(), six.begin() + 10)}))},
         1},
        {"count_beyond_the_data", {Tiff(8, Join({{0xFF, 0xFF}, make}))}, 1},
        {"ifd_is_the_header", {Tiff(0, Join({one_entry, six, no_next}))}, 1},
        {"next_ifd_points_back", {Tiff(8, Join({one_entry, make, {8, 0, 0, 0}}))}, 1},
        {"orientation_zero", {Tiff(8, Join({one_entry, Entry(0x0112, 3, 1, 0), no_next}))}, 1},
        {"orientation_nine", {Tiff(8, Join({one_entry, Entry(0x0112, 3, 1, 9), no_next}))}, 1},
        {"orientation_as_long", {Tiff(8, Join({one_entry, Entry(0x0112, 4, 1, 6), no_next}))}, 1},
        {"orientation_count_two", {Tiff(8, Join({one_entry, Entry(0x0112, 3, 2, 6), no_next}))}, 1},
        {"byte_order_mixed",
         {{'E', 'x', 'i',  'f', 0, 0, 'I', 'M', 42, 0, 8, 0, 0, 0,
           1,   0,   0x12, 1,   3, 0, 1,   0,   0,  0, 6, 0, 0, 0}},
         1},
        {"tiff_magic_43",
         {{'E', 'x', 'i',  'f', 0, 0, 'I', 'I', 43, 0, 8, 0, 0, 0,
           1,   0,   0x12, 1,   3, 0, 1,   0,   0,  0, 6, 0, 0, 0}},
         1},
        {"exif_header_alone", {{'E', 'x', 'i', 'f', 0, 0}}, 1},
        {"not_exif",
         {{'E', 'x', 'i',  'g', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
           1,   0,   0x12, 1,   3, 0, 1,   0,   0,  0, 6, 0, 0, 0}},
         1},
    };
    const SampleImage stored = test::MakeBlockImage(kBlocks, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegOptions options;
        // Sets the whole list at once, because two cases need several APP1 segments in a fixed
        // order.
        options.app1 = c.app1;
        const auto bytes = test::MakeJpeg(stored, options);
        // The stored picture is 48 x 32, so an unwanted quarter turn already fails on the size.
        ExpectSamePixels(
            *Draw(bytes),
            Oriented(test::DecodeJpegReference(bytes, ReferenceOutput::kRgb), c.seen_as));
    }
}

TEST_F(JpegPictureTest, TruncatedStreamDrawsWhatLibjpegDelivers) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const auto whole =
            test::MakeJpeg(Gradient(64, 64), JpegOptions().Quality(90).Progressive(progressive));
        // Half of what follows the first SOS: the header is whole, the picture data is not.
        const std::uint8_t sos[] = {0xFF, kSos};
        const auto first_scan =
            std::search(whole.begin(), whole.end(), std::begin(sos), std::end(sos));
        // Guards the arithmetic below: without a scan header the cut would be the whole file.
        ASSERT_NE(first_scan, whole.end());
        const std::vector<std::uint8_t> cut(whole.begin(),
                                            first_scan + (whole.end() - first_scan) / 2);
        // Draw must return a bitmap here, not throw: a stream that ends early is not an error once
        // its header is whole.
        const auto drawn = Draw(cut);
        ExpectSamePixels(*drawn, test::DecodeJpegReference(cut, ReferenceOutput::kRgb));
        if (!progressive) {
            // The rows decoded before the cut are the picture itself.
            const SampleImage full = test::DecodeJpegReference(whole, ReferenceOutput::kRgb);
            // Only the top row, 64 * 3 samples, is compared with the whole picture, since rows
            // further down may lie behind the cut. A progressive file is left out because its
            // early scans are a coarse version of the whole picture, so even the top row can
            // differ.
            EXPECT_TRUE(
                std::equal(full.samples.begin(), full.samples.begin() + 64 * 3, drawn->row(0)));
        }
    }
}

TEST_F(JpegPictureTest, OddSizesRoundTrip) {
    for (const auto& [width, height] :
         {std::pair{39, 41}, std::pair{1, 57}, std::pair{57, 1}, std::pair{1, 1}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const SampleImage source = Gradient(width, height);
        // Writing and reading use separate pictures, so the file is all that passes between them.
        // Compress is never called; SaveToFile does it.
        JpegPicture writer;
        writer.Assign(test::BitmapFrom(source));
        writer.CompressionQuality = 90;
        const std::string path = FreshPath();
        writer.SaveToFile(path);

        JpegPicture reader;
        reader.LoadFromFile(path);
        EXPECT_EQ(reader.Width(), width);
        EXPECT_EQ(reader.Height(), height);
        Bitmap drawn;
        reader.Draw(drawn);
        ASSERT_EQ(drawn.width(), width);
        ASSERT_EQ(drawn.height(), height);
        // A tolerance of 12 allows for quantization and halved chroma resolution, while the sizes
        // above must match exactly.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(drawn.row(y)[3 * x + c], source.at(x, y)[c], 12)
                        << "pixel (" << x << ", " << y << ") channel " << c;
    }
}

TEST_F(JpegPictureTest, ProgressiveSourceThenBaselineSourceThroughOnePicture) {
    const auto progressive = Encode(Gradient(39, 41), 90, true);
    const auto baseline = Encode(Gradient(39, 41), 90, false);
    JpegPicture picture;
    auto work = std::make_shared<Bitmap>();
    // The flag ProgressiveEncoding is never set here: LoadFromFile takes it from the source and
    // Compress obeys it. The baseline source comes second to show that the first one's setting
    // does not stick.
    for (const auto& [source, frame] :
         {std::pair{progressive, kSof2}, std::pair{baseline, kSof0}}) {
        SCOPED_TRACE(frame == kSof2 ? "progressive" : "baseline");
        picture.LoadFromFile(Write(source));
        picture.Draw(*work);
        // Has to come after the load, which drops the bitmap assigned in the round before.
        picture.Assign(work);
        picture.CompressionQuality = 60;
        picture.Compress();
        const auto segments = test::ParseJpegSegments(picture.Stream());
        EXPECT_EQ(All(segments, frame).size(), 1u);
        EXPECT_EQ(All(segments, frame == kSof2 ? kSof0 : kSof2).size(), 0u);
    }
}

// --- limits

TEST_F(JpegPictureTest, MemoryBudgetCoversStreamAndBitmap) {
    const auto bytes = Encode(Gradient(39, 41), 90);
    // Three bytes per pixel with no row padding: 39 * 41 * 3 = 4797, plus the stream.
    const std::size_t need = bytes.size() + 39 * 41 * 3;
    ReadLimits limits;
    // The budget is inclusive: exactly `need` passes and one byte less fails. A baseline picture
    // is drawn even though nothing is left over for libjpeg.
    limits.memory_budget = need;
    EXPECT_EQ(Draw(bytes, limits)->width(), 39);
    limits.memory_budget = need - 1;
    EXPECT_EQ(MessageOf([&] { Draw(bytes, limits); }), kOutOfMemory);
}

TEST_F(JpegPictureTest, LibjpegGetsWhatTheBudgetLeaves) {
    // A progressive picture keeps all its coefficients (here 4:2:0, 2 bytes each): about as
    // much again as the bitmap.
    const auto bytes = Encode(Gradient(256, 256), 90, true);
    ReadLimits limits;
    // At 4:2:0 there are 1.5 coefficients per pixel of 2 bytes each, so 256 * 256 * 3 = 196608
    // bytes, the same as the bitmap. The 16 KiB left here cannot hold them; the second budget has
    // room for them and 1 MiB besides.
    limits.memory_budget = bytes.size() + 256 * 256 * 3 + 16 * 1024;
    EXPECT_EQ(MessageOf([&] { Draw(bytes, limits); }), kOutOfMemory);
    limits.memory_budget = bytes.size() + 2 * 256 * 256 * 3 + 1024 * 1024;
    EXPECT_EQ(Draw(bytes, limits)->width(), 256);
}

TEST_F(JpegPictureTest, HugeFrameFailsBeforeAnythingIsAllocated) {
    auto bytes = Encode(Gradient(16, 16), 90);
    const std::uint8_t marker[] = {0xFF, kSof0};
    // From the 0xFF found here, bytes 2 and 3 are the segment length, 4 the precision, 5 and 6 the
    // height, 7 and 8 the width, high byte first: 0xEA60 is 60000.
    const auto sof = std::search(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker));
    ASSERT_NE(sof, bytes.end());
    // Height and width 60000: 10.8 GB of bitmap.
    sof[5] = 0xEA, sof[6] = 0x60, sof[7] = 0xEA, sof[8] = 0x60;
    // No limits are passed, so it is the default budget of ReadLimits that has to refuse the size.
    EXPECT_EQ(MessageOf([&] { Draw(bytes); }), kOutOfMemory);
}

TEST_F(JpegPictureTest, ScanCountIsCapped) {
    const auto bytes = Encode(Gradient(39, 41), 90, true);  // ten scans
    ReadLimits limits;
    // The cap is inclusive: ten scans pass with a limit of 10 and fail with 9. The message names
    // the limit, not the number of scans found.
    limits.max_jpeg_scans = 10;
    EXPECT_EQ(Draw(bytes, limits)->width(), 39);
    limits.max_jpeg_scans = 9;
    test::ExpectRejection([&] { Draw(bytes, limits); },
                          {ReadCheck::kJpegTooManyScans, "JPEG: too many scans (more than 9)"});
}

}  // namespace
}  // namespace zumbrela
