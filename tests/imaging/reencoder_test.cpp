// PictureReencoder end to end: each type's file in, a JPEG file out, pictures of one pass kept
// apart, and no failure leaving anything at the target.

#include "imaging/picture_reencoder.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bmp_reader.h"
#include "imaging/gif_reader.h"
#include "imaging/jpeg_picture.h"
#include "imaging/png_reader.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "support/bmp_fixtures.h"
#include "support/error_message.h"
#include "support/gif_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

// What DecodeJpeg read from one JPEG. components is the count stored in the file, while rgb holds
// three bytes per pixel whatever that count is. The defaults, 0 by 0 with no pixels, are also what
// a failed decode returns.
struct Decoded {
    int width = 0;
    int height = 0;
    bool progressive = false;
    int components = 0;
    std::vector<std::uint8_t> rgb;

    // Rows lie top first with no padding between them, so in a picture 39 wide the pixel (2, 20)
    // starts at byte (20 * 39 + 2) * 3 = 2346. Nothing is bounds-checked here: x and y must lie
    // within the picture. The cast makes the whole product a std::size_t.
    Rgb8 at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// libjpeg hands its callbacks only a pointer to base, and the error handler casts that pointer
// back to ErrorManager to reach jump. That works only while base is the first member.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Plain libjpeg, independent of the code under test.
Decoded DecodeJpeg(const std::vector<std::uint8_t>& bytes) {
    Decoded out;
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    // jpeg_std_error fills base with the default handlers and returns its address, so our own
    // error_exit has to be set after this call or it would be overwritten.
    cinfo.err = jpeg_std_error(&errors.base);
    // The default error_exit ends the process, and libjpeg does not expect a replacement to return
    // to it. Jumping back to the setjmp below turns a bad stream into an ordinary test failure.
    errors.base.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<ErrorManager*>(c->err)->jump, 1);
    };
    // Set before jpeg_create_decompress, since that call can already report an error. cinfo starts
    // zeroed, so destroying it is harmless even if creation never got far. A fresh Decoded is
    // returned, so a half-filled picture never reaches a test.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        ADD_FAILURE() << "not a decodable JPEG";
        return {};
    }
    jpeg_create_decompress(&cinfo);
    // libjpeg reads straight from bytes and keeps no copy, so the vector must stay unchanged until
    // decoding is over. An empty vector is reported as an error and ends up in the branch above.
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    out.progressive = cinfo.progressive_mode;
    out.components = cinfo.num_components;
    // jpeg_read_header chooses a default output colour space, so this must come after it and
    // before jpeg_start_decompress. The three bytes per pixel reserved below depend on it.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The output size is settled by jpeg_start_decompress, so it is read only now.
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    // jpeg_read_scanlines advances output_scanline by the rows it delivered, which both ends the
    // loop and moves the row pointer.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            out.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Finishing is an error while rows are still unread, so it has to follow the loop.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// JPEG is lossy, so colours are compared channel by channel within a margin: with the default of
// 6, a red of 220 passes from 214 to 226.
void ExpectNear(const Rgb8& have, const Rgb8& want, int tolerance = 6) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(have[c], want[c], tolerance) << "channel " << c;
}

constexpr Rgb8 kRed{220, 30, 30};
constexpr Rgb8 kBlue{20, 40, 200};
constexpr Rgb8 kWhite{255, 255, 255};

// GoogleTest builds a new fixture object for each test, so tests share neither a TempDir nor the
// files in it.
class ReencoderTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string Source(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir.file(name);
        WriteBytes(path, bytes);
        return path;
    }
    // Only forms a path and creates nothing. Sources and targets share one folder, so the prefix
    // keeps them apart: "a.bmp" is written to "out-a.bmp". A target that exists already is
    // refused, as the "target taken" case below shows, so a test that expects success uses each
    // name once.
    std::string Target(const std::string& name) { return dir.file("out-" + name); }
};

// Neither 39 nor 41 is a multiple of 8, so the right and bottom edges end in partial JPEG blocks.
// The colours meet at x = 20; the samples at 2 and 36 lie outside the blocks that hold that edge,
// where compression would blur them.
TEST_F(ReencoderTest, BmpBecomesABaselineJpegOfItsSize) {
    PictureReencoder reencoder(ptBMP);
    const std::string target = Target("a.bmp");
    reencoder.Reencode(
        Source("a.bmp", MakeBmp24(39, 41, [](int x, int) { return x < 20 ? kRed : kBlue; })),
        target, 90);
    const Decoded out = DecodeJpeg(ReadBytes(target));
    EXPECT_EQ(out.width, 39);
    EXPECT_EQ(out.height, 41);
    EXPECT_FALSE(out.progressive);
    EXPECT_EQ(out.components, 3);
    ExpectNear(out.at(2, 20), kRed);
    ExpectNear(out.at(36, 20), kBlue);
}

// The BMP files whose rows are encoded where they lie give the stream their drawn bitmap
// gives, at every quality; the others are drawn. Odd widths put padding after every row.
TEST_F(ReencoderTest, BmpRowsInFileGiveTheDrawnPicturesStream) {
    // Each channel follows its own formula, so swapped channels or shifted rows change the stream.
    // At (1, 1) the three values are 48, 28 and 8, packed as 0x301C08.
    const auto colour = [](int x, int y) -> std::uint32_t {
        return static_cast<std::uint32_t>((x * 37 + y * 11) % 256) << 16 |
               static_cast<std::uint32_t>((x * 5 + y * 23) % 256) << 8 |
               static_cast<std::uint32_t>((x * y + 7) % 256);
    };
    // A negative height is the BMP header's sign for rows stored top first. The header keeps the
    // sign, while the packer gets the absolute height and a flag: -21 becomes 21 and true.
    // Compression 3 means that channel masks describe the pixels.
    const auto layout = [&](int width, int height, int bits, std::uint32_t compression = 0) {
        BmpLayout l;
        l.width = width;
        l.height = height;
        l.bits = bits;
        l.compression = compression;
        l.pixels = PackBmpPixels(width, height < 0 ? -height : height, bits, height < 0, colour);
        return l;
    };
    // in_file says whether BmpRowsInFile should find rows it can hand over as they lie. Either way
    // the resulting stream must equal the drawn one.
    struct Case {
        const char* name;
        BmpLayout layout;
        bool in_file;
    };
    std::vector<Case> cases = {
        {"24-bit bottom-up", layout(37, 21, 24), true},
        {"24-bit top-down", layout(37, -21, 24), true},
        {"24-bit one pixel", layout(1, 1, 24), true},
        {"32-bit", layout(19, 17, 32), true},
        {"32-bit top-down", layout(19, -17, 32), true},
        {"32-bit fields of the plain order", layout(19, 17, 32, 3), true},
        {"32-bit fields of another order", layout(19, 17, 32, 3), false},
        {"16-bit", layout(19, 17, 16), false},
        {"24-bit cut short", layout(37, 21, 24), false},
    };
    // These three lines reach into the list by position, so adding or moving a case above them
    // means changing the indexes. Case 5 gets the masks of the plain order, case 6 the same masks
    // with the first and last exchanged.
    cases[5].layout.masks = std::array<std::uint32_t, 3>{0xFF0000, 0x00FF00, 0x0000FF};
    cases[6].layout.masks = std::array<std::uint32_t, 3>{0x0000FF, 0x00FF00, 0xFF0000};
    // A row of 37 pixels takes 111 bytes, padded to 112, so losing 50 bytes leaves the last stored
    // row incomplete. Such a file must not be encoded in place, yet it must still give a picture.
    cases[8].layout.pixels.resize(cases[8].layout.pixels.size() - 50);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> file = MakeBmp(c.layout);
        EXPECT_EQ(BmpRowsInFile(file).has_value(), c.in_file);
        const std::string source = Source("in-file.bmp", file);
        // One reencoder serves all three qualities, so anything an earlier Encode leaves behind
        // would show in the next comparison.
        PictureReencoder reencoder(ptBMP);
        for (const int quality : {1, 60, 100}) {
            const auto bitmap = std::make_shared<Bitmap>();
            ReadBmp(file, *bitmap);
            JpegPicture drawn;
            drawn.Assign(bitmap);
            drawn.CompressionQuality = static_cast<std::uint8_t>(quality);
            drawn.Compress();
            // With both end iterators given, std::equal also fails when the lengths differ, so a
            // stream that is merely a prefix of the other does not pass.
            const auto stream = reencoder.Encode(source, quality);
            EXPECT_TRUE(std::equal(stream.begin(), stream.end(), drawn.Stream().begin(),
                                   drawn.Stream().end()))
                << "quality " << quality;
        }
    }
}

// Kept for compatibility: quality_kept_as_a_byte (docs/compatibility.md). A quality past 255
// comes to the encoder as its low byte; libjpeg itself would take 316 as 100.
TEST_F(ReencoderTest, TheQualityIsKeptAsAByte) {
    const std::string source =
        Source("q.bmp", MakeBmp24(39, 41, [](int x, int y) { return x < y ? kRed : kBlue; }));
    PictureReencoder reencoder(ptBMP);
    // Copies the bytes out, so that the results of several Encode calls can be held and compared
    // with one another.
    auto stream_at = [&](int quality) {
        const auto stream = reencoder.Encode(source, quality);
        return std::vector<std::uint8_t>(stream.begin(), stream.end());
    };
    const std::vector<std::uint8_t> at_60 = stream_at(60);
    EXPECT_EQ(stream_at(256 + 60), at_60);
    // Without this check the one above would also pass if the quality were ignored altogether.
    EXPECT_NE(stream_at(100), at_60);
}

// A BMP source of no bytes is not a failure: the target is still created, with length zero. An
// empty JPEG source, in contrast, is an error, as the failure cases below expect.
TEST_F(ReencoderTest, EmptyBmpGivesAnEmptyFile) {
    PictureReencoder reencoder(ptBMP);
    const std::string target = Target("empty.bmp");
    reencoder.Reencode(Source("empty.bmp", {}), target, 60);
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

TEST_F(ReencoderTest, GifIsDrawnOverWhiteAtTheScreenSizeWhateverCameBefore) {
    PictureReencoder reencoder(ptGIF);
    // First an opaque red picture fills the working bitmap...
    reencoder.Reencode(
        Source("red.gif", MakeGif(16, 16, [](int, int) { return 0; }, {kRed, kBlue})),
        Target("red.gif"), 90);
    // ...then a smaller image at an offset with a transparent index: both must show white.
    GifFrame frame;
    // The image covers only the right half of the 64 by 64 screen, columns 32 to 63. Its upper 32
    // rows use index 0, blue, and its lower ones index 1, which would show red if transparency
    // were ignored.
    frame.left = 32;
    frame.top = 0;
    frame.width = 32;
    frame.height = 64;
    frame.transparent = 1;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x) frame.indices.push_back(y < 32 ? 0 : 1);
    // A graphic control block applies to the image that follows it, so it must be added before
    // Image.
    const auto gif = GifBuilder(64, 64)
                         .GlobalTable({kBlue, kRed})
                         .GraphicControl(1)
                         .Image(frame)
                         .Trailer()
                         .Build();
    const std::string target = Target("offset.gif");
    reencoder.Reencode(Source("offset.gif", gif), target, 90);
    const Decoded out = DecodeJpeg(ReadBytes(target));
    // The size is asserted rather than expected, because at() would index wrongly, or past the
    // pixels, in a picture of another size.
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.height, 64);
    ExpectNear(out.at(16, 16), kWhite);  // left of the image
    ExpectNear(out.at(48, 16), kBlue);   // the image
    ExpectNear(out.at(48, 48), kWhite);  // its transparent index
}

TEST_F(ReencoderTest, PngAlphaIsBlendedOverWhiteWhateverCameBefore) {
    PictureReencoder reencoder(ptPNG);
    auto opaque = PngPicture::Blank(64, 64, kPngRgb, 8);
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) opaque.SetPixel(x, y, {0, 0, 0});
    // Black at the same size as the next picture: whatever this leaves in the working memory would
    // darken the transparent pixels if they were not laid over fresh white.
    reencoder.Reencode(Source("black.png", EncodePng(opaque)), Target("black.png"), 90);

    // Fully transparent on the left, half-transparent black on the right.
    auto alpha = PngPicture::Blank(64, 64, kPngRgba, 8);
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            alpha.SetPixel(x, y, {0, 0, 0, static_cast<std::uint16_t>(x < 32 ? 0 : 128)});
    const std::string target = Target("alpha.png");
    reencoder.Reencode(Source("alpha.png", EncodePng(alpha)), target, 90);
    const Decoded out = DecodeJpeg(ReadBytes(target));
    ASSERT_EQ(out.width, 64);
    ExpectNear(out.at(12, 30), kWhite, 2);
    // Black at alpha 128 over white leaves 255 * (255 - 128) / 255 = 127. The halves meet at x =
    // 32, on a block boundary, so each block is flat and a tolerance of 2 is enough.
    ExpectNear(out.at(50, 30), Rgb8{127, 127, 127}, 2);
}

// A PNG pass draws in the file's own buffer; a file found damaged once its stream was moved
// there is read again, so it fails exactly as ReadPng fails on it, and the files after it
// are drawn from their own bytes. Each in turn, twice, so the buffer has room the second time.
TEST_F(ReencoderTest, PngWorkedInItsBufferFailsAndDrawsAsReadPngDoes) {
    // The product wraps at 32 bits on purpose, and its top byte gives scattered samples from 0 to
    // 255: sample 1 is 158.
    PngPicture noisy = PngPicture::Blank(41, 23, kPngRgb, 8);
    for (std::uint32_t i = 0; i < noisy.samples.size(); ++i)
        noisy.samples[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 24);
    std::vector<PngChunk> chunks = PngChunks(noisy, 3);
    const std::vector<std::uint8_t> good = AssemblePng(chunks);
    // A wrong Adler-32 is found only once the picture is drawn, over the file's first bytes.
    for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk)
        if (chunk->type == "IDAT") {
            // The Adler-32 closes the zlib stream, so its last byte is the last byte of the last
            // IDAT chunk, which is why the search runs from the end. good was assembled before
            // this change and keeps the right checksum.
            chunk->data.back() ^= 1;
            break;
        }
    const std::vector<std::uint8_t> damaged = AssemblePng(chunks);

    // ReadPng is given a copy each time, so that damaged and good keep their own bytes for the
    // source files written further down.
    std::vector<std::uint8_t> copy = damaged;
    Bitmap unused;
    const std::string want_error = MessageOf([&] { ReadPng(copy, unused); });
    // If the damaged file were read without complaint, the comparisons below would have no error
    // to look for, so the test stops here.
    ASSERT_FALSE(want_error.empty());
    const auto bitmap = std::make_shared<Bitmap>();
    copy = good;
    ReadPng(copy, *bitmap);
    JpegPicture drawn;
    drawn.Assign(bitmap);
    drawn.CompressionQuality = 75;
    drawn.Compress();

    const std::string good_source = Source("good.png", good);
    const std::string damaged_source = Source("damaged.png", damaged);
    PictureReencoder reencoder(ptPNG);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(MessageOf([&] { reencoder.Encode(damaged_source, 75); }), want_error);
        const auto stream = reencoder.Encode(good_source, 75);
        EXPECT_TRUE(
            std::equal(stream.begin(), stream.end(), drawn.Stream().begin(), drawn.Stream().end()));
    }
}

// A GIF pass draws in the file's own buffer; a file whose drawing would have run over its
// data still to read is read again and drawn as ReadGif draws it, and so is the file after it.
TEST_F(ReencoderTest, GifWorkedInItsBufferDrawsAsReadGifDoes) {
    const std::vector<std::uint8_t> odd = GifWithCodesPastTheImage(100, 200, 300000);
    // Three palette entries are mixed by (x * y) % 3, so the pixel (2, 4) gets 8 % 3 = 2, white.
    // This is the ordinary file that has to come out right after each odd one.
    const std::vector<std::uint8_t> good =
        MakeGif(61, 47, [](int x, int y) { return static_cast<std::uint8_t>((x * y) % 3); },
                {kRed, kBlue, kWhite});
    // The expected stream: read into a bitmap of its own, then compressed at the same quality as
    // the Encode calls below. It is returned as a copy because the picture that owns it goes away
    // with the lambda.
    auto drawn = [](const std::vector<std::uint8_t>& file) {
        const auto bitmap = std::make_shared<Bitmap>();
        ReadGif(file, *bitmap);
        auto picture = std::make_unique<JpegPicture>();
        picture->Assign(bitmap);
        picture->CompressionQuality = 75;
        picture->Compress();
        return std::vector<std::uint8_t>(picture->Stream().begin(), picture->Stream().end());
    };
    const std::vector<std::uint8_t> want_odd = drawn(odd);
    const std::vector<std::uint8_t> want_good = drawn(good);
    const std::string odd_source = Source("odd.gif", odd);
    const std::string good_source = Source("good.gif", good);
    PictureReencoder reencoder(ptGIF);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto stream = reencoder.Encode(odd_source, 75);
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), want_odd.begin(), want_odd.end()));
        stream = reencoder.Encode(good_source, 75);
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), want_good.begin(), want_good.end()));
    }
}

TEST_F(ReencoderTest, JpegSourcesKeepTheirProgressionAndTheirPixels) {
    // The left half is (200, 60, 40) and the right (30, 60, 210), meeting at x = 24. Both sampled
    // columns, 8 and 40, are 16 pixels from that edge.
    const auto image = MakeSampleImage(48, 32, 3, [](int x, int, std::uint8_t* p) {
        p[0] = x < 24 ? 200 : 30;
        p[1] = 60;
        p[2] = x < 24 ? 40 : 210;
    });
    PictureReencoder reencoder(ptJPG);
    const std::string progressive = Target("p.jpg"), baseline = Target("b.jpg");
    reencoder.Reencode(Source("p.jpg", MakeJpeg(image, JpegOptions().Progressive())), progressive,
                       80);
    // The baseline file goes through the reencoder that has just handled a progressive one, so a
    // progression setting carried over would show in second.
    reencoder.Reencode(Source("b.jpg", MakeJpeg(image)), baseline, 80);
    const Decoded first = DecodeJpeg(ReadBytes(progressive));
    const Decoded second = DecodeJpeg(ReadBytes(baseline));
    EXPECT_TRUE(first.progressive);
    EXPECT_FALSE(second.progressive);
    ASSERT_EQ(second.width, 48);
    ASSERT_EQ(second.height, 32);
    // The margin is wider than the default because these pixels were compressed twice, once by
    // MakeJpeg and once by the reencoder.
    ExpectNear(second.at(8, 16), Rgb8{200, 60, 40}, 10);
    ExpectNear(second.at(40, 16), Rgb8{30, 60, 210}, 10);
}

TEST_F(ReencoderTest, QualityIsKeptAsAnUnsignedByte) {
    // A gradient in both directions; the largest value is 23 * 10 = 230, so nothing wraps in a
    // byte.
    const auto bmp = MakeBmp24(24, 24, [](int x, int y) {
        return Rgb8{static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 10), 90};
    });
    const std::string source = Source("q.bmp", bmp);
    PictureReencoder reencoder(ptBMP);
    reencoder.Reencode(source, Target("q60"), 60);
    reencoder.Reencode(source, Target("q316"), 256 + 60);
    // A neighbouring quality must give another file; otherwise the equality of q60 and q316 would
    // prove little.
    reencoder.Reencode(source, Target("q61"), 61);
    EXPECT_EQ(ReadBytes(Target("q60")), ReadBytes(Target("q316")));
    EXPECT_NE(ReadBytes(Target("q60")), ReadBytes(Target("q61")));
}

// Windows tells a missing folder on the way from a missing file; POSIX does not.
#ifdef _WIN32
constexpr int kMissingFolder = ENOTDIR;
#else
constexpr int kMissingFolder = ENOENT;
#endif

TEST_F(ReencoderTest, FailuresSayWhatFailedAndLeaveNoFile) {
    const std::string good_bmp = Source("good.bmp", MakeBmp24(4, 4, [](int, int) { return kRed; }));
    // This target exists before the run. Its three known bytes let the end of the test tell an
    // untouched file from one that was replaced.
    const std::string taken = Target("taken.bmp");
    WriteBytes(taken, {1, 2, 3});
    struct Case {
        const char* name;
        PictureType type;
        std::string source;
        std::string target;
        std::string message;
    };
    // Building the list also writes the source files it names. The picture type given to the
    // reencoder, not the content or the file name, decides which reader is used, so one valid BMP
    // serves for both wrong-type cases.
    const std::vector<Case> cases = {
        {"missing source", ptBMP, dir.file("nope.bmp"), Target("nope.bmp"),
         "Cannot open file \"" + dir.file("nope.bmp") + "\". " + SystemErrorText(ENOENT)},
        {"folder as source", ptPNG, dir.file(""), Target("folder"),
         "Cannot open file \"" + dir.file("") + "\". " + SystemErrorText(EISDIR)},
        {"not a bitmap", ptBMP,
         Source("text.bmp",
                {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'}),
         Target("text.bmp"), "Bitmap image is not valid"},
        {"bmp under the gif type", ptGIF, good_bmp, Target("asgif"), "Invalid GIF signature"},
        {"bmp under the jpg type", ptJPG, good_bmp, Target("asjpg"), "JPEG error #53"},
        {"empty jpeg", ptJPG, Source("empty.jpg", {}), Target("empty.jpg"), "JPEG error #42"},
        {"output folder missing", ptBMP, good_bmp, dir.file("gone/good.bmp"),
         "Cannot create file \"" + dir.file("gone/good.bmp") + "\". " +
             SystemErrorText(kMissingFolder)},
        {"target taken", ptBMP, good_bmp, taken,
         "Cannot create file \"" + taken + "\". " + SystemErrorText(EEXIST)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureReencoder reencoder(c.type);
        // Noted before the attempt, so one check covers both outcomes: a target that was absent
        // must stay absent, and the taken one must not be removed in cleaning up.
        const bool existed = std::filesystem::exists(c.target);
        EXPECT_EQ(MessageOf([&] { reencoder.Reencode(c.source, c.target, 60); }), c.message);
        EXPECT_EQ(std::filesystem::exists(c.target), existed);
    }
    // Existence alone was checked in the loop; this shows that the refused target also kept its
    // content.
    EXPECT_EQ(ReadBytes(taken), (std::vector<std::uint8_t>{1, 2, 3}));
    // Nothing temporary is left in the folder either.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".zumbrela-"), std::string::npos)
            << entry.path();
}

}  // namespace
}  // namespace zumbrela::test
