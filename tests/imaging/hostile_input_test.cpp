// Damaged and hostile pictures through the whole re-encoding: every cut and every damaged byte
// of a good file must end in our own error with a message (or in a picture), never in a crash,
// a foreign exception or a file left behind. Inputs that once broke a reader or the whole
// re-encoding are kept under tests/data/crashers/ (its README says how) and replayed here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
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

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What one Reencode did: the error's message, or nothing when it wrote the target.
struct Outcome {
    std::optional<std::string> error;
    Bytes output;
};

// Converts `file` with `reencoder` in `dir` and checks what every Reencode must do either way:
// a target that is a whole JPEG stream (or empty, for an empty BMP) on success; no file at all,
// under any name, on failure.
Outcome Convert(PictureReencoder& reencoder, const TempDir& dir, const Bytes& file,
                int quality = 75) {
    const std::string source = dir.file("source");
    const std::string target = dir.file("target");
    WriteBytes(source, file);
    Outcome outcome;
    try {
        reencoder.Reencode(source, target, quality);
        outcome.output = ReadBytes(target);
        fs::remove(target);
        const bool whole_jpeg =
            outcome.output.size() >= 4 && outcome.output[0] == 0xFF && outcome.output[1] == 0xD8 &&
            outcome.output[outcome.output.size() - 2] == 0xFF && outcome.output.back() == 0xD9;
        EXPECT_TRUE(whole_jpeg || outcome.output.empty())
            << "the target is not a whole JPEG stream";
    } catch (const Error& e) {
        outcome.error = e.message();
        EXPECT_FALSE(e.message().empty());
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "source") << "left behind: " << entry.path();
    return outcome;
}

struct HostileCase {
    const char* name;
    PictureType type;
    std::function<Bytes()> file;
    // Whether a file cut short at `length` bytes must fail, and with which message when that is
    // fixed (empty: any message); nullopt when the format lets the reader draw what it has.
    std::function<std::optional<std::string>(std::size_t length, const Bytes& whole)> cut_must_fail;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// A damaged size field can claim anything up to the budget; a picture of a few megapixels
// drawn from nothing is a fine test, gigabytes of white are not.
ReadLimits SweepLimits() {
    ReadLimits limits;
    limits.memory_budget = 16 * 1024 * 1024;
    return limits;
}

// Every cut of a PNG loses IEND at least; which fault is met first depends on where it falls.
std::optional<std::string> PngCut(std::size_t length, const Bytes& whole) {
    if (length == whole.size()) return std::nullopt;
    return std::string();
}

// Everything before the pixel data of these BMPs is the header: a cut there is not a bitmap.
// An empty file is the empty picture.
std::optional<std::string> BmpCut(std::size_t length, const Bytes&) {
    if (length > 0 && length < 54) return std::string("Bitmap image is not valid");
    return std::nullopt;
}

// A JPEG cut anywhere after its start-of-image marker draws what the decoder delivers.
std::optional<std::string> JpegCut(std::size_t length, const Bytes&) {
    if (length == 0) return std::string("JPEG error #42");
    if (length < 2) return std::string("JPEG error #53");
    return std::nullopt;
}

SampleImage Gradient(int width, int height, int components) {
    return MakeSampleImage(width, height, components,
                           [components](int x, int y, std::uint8_t* pixel) {
                               for (int c = 0; c < components; ++c)
                                   pixel[c] = static_cast<std::uint8_t>(31 * x + 17 * y + 80 * c);
                           });
}

const HostileCase kCases[] = {
    {"png_rgba", ptPNG,
     [] {
         auto picture = PngPicture::Blank(5, 4, kPngRgba, 8);
         for (std::uint32_t y = 0; y < 4; ++y)
             for (std::uint32_t x = 0; x < 5; ++x)
                 picture.SetPixel(x, y,
                                  {std::uint16_t(x * 50), std::uint16_t(y * 60), 90,
                                   std::uint16_t(40 * (x + y))});
         return EncodePng(picture);
     },
     PngCut},
    {"png_palette_interlaced", ptPNG,
     [] {
         auto picture = PngPicture::Blank(9, 9, kPngPalette, 4);
         picture.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
         picture.trns = {0, 128};
         picture.interlaced = true;
         for (std::uint32_t y = 0; y < 9; ++y)
             for (std::uint32_t x = 0; x < 9; ++x)
                 picture.SetPixel(x, y, {std::uint16_t((x + y) % 4)});
         return EncodePng(picture);
     },
     PngCut},
    {"gif", ptGIF,
     [] {
         return MakeGif(7, 5, [](int x, int y) { return std::uint8_t((x * y) % 3); },
                        {{10, 20, 30}, {200, 100, 0}, {0, 0, 255}});
     },
     [](std::size_t length, const Bytes&) -> std::optional<std::string> {
         if (length < 3) return std::string("Invalid GIF signature");
         return std::nullopt;
     }},
    {"bmp_24", ptBMP,
     [] {
         return MakeBmp24(5, 3, [](int x, int y) {
             return Rgb8{std::uint8_t(x * 40), std::uint8_t(y * 70), 5};
         });
     },
     BmpCut},
    {"bmp_rle4", ptBMP,
     [] {
         BmpLayout layout;
         layout.width = 6;
         layout.height = 3;
         layout.bits = 4;
         layout.compression = 2;
         layout.colours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
         layout.used_colours = 4;
         layout.pixels = {
             0x06, 0x12,              // row 0: six pixels alternating 1, 2
             0x00, 0x00,              // end of line
             0x00, 0x02, 0x01, 0x01,  // delta: right 1, down 1
             0x00, 0x03, 0x31, 0x20,  // absolute run of three: 3, 1, 2 (padded to a word)
             0x00, 0x01,              // end of bitmap
         };
         layout.image_size = static_cast<std::uint32_t>(layout.pixels.size());
         return MakeBmp(layout);
     },
     BmpCut},
    {"jpeg_baseline", ptJPG, [] { return MakeJpeg(Gradient(9, 7, 3)); }, JpegCut},
    {"jpeg_progressive_grey", ptJPG,
     [] { return MakeJpeg(Gradient(11, 6, 1), JpegOptions().Progressive()); }, JpegCut},
    {"jpeg_cmyk_exif", ptJPG,
     [] {
         return MakeJpeg(Gradient(6, 6, 4),
                         JpegOptions().App1(ExifOrientationPayload(6, ByteOrder::kLittle)));
     },
     JpegCut},
};

// One re-encoder for a whole sweep, as one pass would use it: nothing of a damaged picture
// may reach the pictures after it, which the intact file converted again at the end shows.
class Hostile : public ::testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override {
        intact_ = Convert(reencoder_, dir_, whole_);
        ASSERT_FALSE(intact_.error) << *intact_.error;
    }
    void TearDown() override {
        if (!HasFailure()) {
            EXPECT_EQ(Convert(reencoder_, dir_, whole_).output, intact_.output);
        }
    }

    const Bytes whole_ = GetParam().file();
    TempDir dir_;
    PictureReencoder reencoder_{GetParam().type, SweepLimits()};
    Outcome intact_;
};

TEST_P(Hostile, EveryCutEndsInAnErrorOrAPicture) {
    const HostileCase& c = GetParam();
    const Bytes& whole = whole_;
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(whole.size()));
        const Outcome cut = Convert(
            reencoder_, dir_, Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
        const auto must_fail = c.cut_must_fail(length, whole);
        if (must_fail) {
            ASSERT_TRUE(cut.error) << "a cut file was taken as a picture";
            if (!must_fail->empty()) {
                EXPECT_EQ(*cut.error, *must_fail);
            }
        }
    }
}

// Every byte in turn set to each of a few hostile values: sizes, lengths, counts and codes
// all get their extremes somewhere.
TEST_P(Hostile, EveryDamagedByteEndsInAnErrorOrAPicture) {
    const Bytes& whole = whole_;
    for (std::size_t at = 0; at < whole.size(); ++at) {
        for (const std::uint8_t value :
             {std::uint8_t{0x00}, std::uint8_t{0x7F}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
            if (whole[at] == value) continue;
            SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(value));
            Bytes damaged = whole;
            damaged[at] = value;
            Convert(reencoder_, dir_, damaged);
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reencode, Hostile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& c) {
                             return std::string(c.param.name);
                         });

// The limits the fuzz targets run under, which is where kept crashers come from.
ReadLimits FuzzLimits() {
    ReadLimits limits;
    limits.memory_budget = 8 * 1024 * 1024;
    return limits;
}

// Every kept crasher through a whole Reencode. A folder or a file that would not be replayed
// fails, so that nothing is kept there in vain.
TEST(KeptCrashers, EachEndsInAnErrorOrAPicture) {
    const fs::path kept = fs::path(ZUMBRELA_TEST_DATA) / "crashers";
    ASSERT_TRUE(fs::is_regular_file(kept / "README.md")) << kept << " has no README.md";
    const std::pair<const char*, PictureType> readers[] = {
        {"png", ptPNG}, {"gif", ptGIF}, {"bmp", ptBMP}, {"jpeg", ptJPG}};
    // The reencode target's first byte, modulo 4.
    constexpr PictureType kReencodeTypes[] = {ptPNG, ptJPG, ptGIF, ptBMP};
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(kept)) {
        const std::string folder = entry.path().filename().string();
        if (folder == "README.md") continue;
        SCOPED_TRACE(entry.path().string());
        ASSERT_TRUE(entry.is_directory()) << "a file outside the targets' folders";
        const auto reader = std::find_if(std::begin(readers), std::end(readers),
                                         [&folder](const auto& r) { return folder == r.first; });
        ASSERT_TRUE(reader != std::end(readers) || folder == "reencode")
            << "a folder that no fuzz target replays";
        for (const auto& file : fs::directory_iterator(entry.path())) {
            SCOPED_TRACE(file.path().filename().string());
            ASSERT_TRUE(file.is_regular_file());
            const Bytes bytes = ReadBytes(file.path().string());
            if (reader != std::end(readers)) {
                PictureReencoder reencoder(reader->second, FuzzLimits());
                Convert(reencoder, dir, bytes);
            } else {
                ASSERT_GE(bytes.size(), 2u) << "too short to hold the type and quality bytes";
                PictureReencoder reencoder(kReencodeTypes[bytes[0] % 4], FuzzLimits());
                Convert(reencoder, dir, Bytes(bytes.begin() + 2, bytes.end()), 1 + bytes[1] % 100);
            }
        }
    }
}

}  // namespace
}  // namespace zumbrela::test
