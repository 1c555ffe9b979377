// A picture's file is opened once: its head tells what the rest needs, so a PNG drawn in its
// own buffer is read straight into a buffer of that room, and a BMP whose rows are read
// where they lie is never read whole. The room the head tells is never short of what the whole
// file turns out to need, or the file would be read twice after all.

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/gif_reader.h"
#include "imaging/peak_estimate.h"
#include "imaging/picture_reencoder.h"
#include "imaging/png_reader.h"
#include "support/bmp_fixtures.h"
#include "support/gif_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Noise, or (`smooth`) bands that compress to far less than the rows they hold.
Bytes NoisyPng(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
               std::uint8_t depth, bool interlaced = false, bool smooth = false) {
    PngPicture picture = PngPicture::Blank(width, height, colour_type, depth);
    picture.interlaced = interlaced;
    const std::uint32_t top = (1u << depth) - 1;
    for (std::uint32_t i = 0; i < picture.samples.size(); ++i)
        picture.samples[i] = static_cast<std::uint16_t>(
            (smooth ? i / (width * 16) : (i * 2654435761u) >> 16) % (top + 1));
    if (colour_type == kPngPalette)
        for (std::uint32_t i = 0; i <= top; ++i)
            picture.palette.push_back({static_cast<std::uint8_t>(i * 3),
                                       static_cast<std::uint8_t>(i * 5),
                                       static_cast<std::uint8_t>(i * 7)});
    return AssemblePng(PngChunks(picture, 3));
}

Bytes Gif(int width, int height) {
    return MakeGif(width, height,
                   [](int x, int y) { return static_cast<std::uint8_t>((x / 64 + y / 32) % 4); },
                   {Rgb8{255, 0, 0}, Rgb8{0, 0, 255}, Rgb8{255, 255, 255}, Rgb8{10, 20, 30}});
}

// Counts the times files in a folder are opened. Closes are watched too: inotify makes one
// event of two alike in a row, so two opens count only with the close between them.
class OpenCount {
public:
    explicit OpenCount(const std::string& folder)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          ok_(fd_ >= 0 &&
              ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) >= 0) {}
    ~OpenCount() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    // Opens of `name` since the last call.
    int Of(const std::string& name) {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) return count;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && (event->mask & IN_OPEN) && name == event->name) ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    bool ok_;
};

TEST(HeadFirstRead, EveryTypesFileIsOpenedOnceAndDrawnAsBefore) {
    struct Case {
        const char* name;
        PictureType type;
        Bytes file;
    };
    const std::vector<Case> cases = {
        // Drawn in a room far larger than the file: a buffer of the file's size would not do.
        {"png drawn in its buffer", ptPNG, NoisyPng(1000, 800, kPngRgb, 8, false, true)},
        {"png of a palette", ptPNG, NoisyPng(1201, 799, kPngPalette, 4, false, true)},
        {"noisy png", ptPNG, NoisyPng(300, 200, kPngRgb, 8)},
        {"interlaced png", ptPNG, NoisyPng(120, 80, kPngRgba, 8, true)},
        {"gif", ptGIF, Gif(1000, 800)},
        {"bmp read where its rows lie", ptBMP,
         MakeBmp24(333, 222,
                   [](int x, int y) {
                       return Rgb8{std::uint8_t(x), std::uint8_t(y), 9};
                   })},
        {"jpeg", ptJPG,
         MakeJpeg(MakeSampleImage(64, 48, 3,
                                  [](int x, int y, std::uint8_t* p) {
                                      p[0] = static_cast<std::uint8_t>(x * 4);
                                      p[1] = static_cast<std::uint8_t>(y * 5);
                                      p[2] = 77;
                                  }))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string source = folder.file("picture");
        WriteBytes(source, c.file);
        OpenCount opens(folder.path().string());
        ASSERT_TRUE(opens.ok());
        // A fresh re-encoder holds no buffer yet: the first picture of a pass.
        PictureReencoder first(c.type);
        const auto stream = first.Encode(source, 80);
        EXPECT_EQ(opens.Of("picture"), 1);
        const Bytes made(stream.begin(), stream.end());
        // The same bytes as a re-encoder that read the file whole before, into a buffer that
        // had room for it.
        PictureReencoder warm(c.type);
        warm.Encode(source, 80);
        const auto again = warm.Encode(source, 80);
        EXPECT_EQ(Bytes(again.begin(), again.end()), made);
        opens.Of("picture");
    }
}

// What the head tells is on the high side of what the whole file is found to need.
TEST(HeadFirstRead, TheRoomTheHeadTellsHoldsWhatTheFileNeeds) {
    struct Case {
        const char* name;
        PictureType type;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"rgb", ptPNG, NoisyPng(300, 200, kPngRgb, 8)},
        {"rgb that compresses well", ptPNG, NoisyPng(1000, 800, kPngRgb, 8, false, true)},
        {"rgb 16-bit", ptPNG, NoisyPng(97, 31, kPngRgb, 16)},
        {"rgba", ptPNG, NoisyPng(97, 31, kPngRgba, 8)},
        {"grey 1-bit", ptPNG, NoisyPng(1001, 13, kPngGrey, 1)},
        {"grey alpha", ptPNG, NoisyPng(51, 77, kPngGreyAlpha, 8)},
        {"palette", ptPNG, NoisyPng(301, 199, kPngPalette, 2)},
        {"one pixel", ptPNG, NoisyPng(1, 1, kPngRgb, 8)},
    };
    const ReadLimits limits;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureFormat& format = FormatOf(c.type);
        ASSERT_TRUE(format.rows_room && format.head_room);
        const std::optional<std::size_t> room = format.rows_room(c.file, limits);
        ASSERT_TRUE(room);
        const std::span<const std::uint8_t> head(c.file.data(),
                                                 std::min(c.file.size(), kHeadBytes));
        const std::optional<std::size_t> told = format.head_room(head, c.file.size(), limits);
        ASSERT_TRUE(told);
        EXPECT_GE(*told, *room);
        // Not so far above it that a pass would reserve memory it never touches.
        EXPECT_LE(*told, *room + *room / 4 + 512 * 1024);
    }
    // Files not drawn in their buffer take none.
    const Bytes interlaced = NoisyPng(120, 80, kPngRgba, 8, true);
    EXPECT_FALSE(PngHeadRoom(interlaced, interlaced.size(), limits));
    const Bytes png = NoisyPng(300, 200, kPngRgb, 8);
    ReadLimits small;
    small.memory_budget = 100 * 1024;
    EXPECT_FALSE(PngHeadRoom(png, png.size(), small));
}

// A GIF is read where it lies, fed to the encoder or drawn beside it: what a pass counts for
// its read is its file, never a buffer the size of its screen.
TEST(HeadFirstRead, AGifsReadCountsItsFileNotItsScreen) {
    TempDir folder;
    const std::string source = folder.file("picture");
    const Bytes file = Gif(2000, 1500);
    WriteBytes(source, file);
    PictureReencoder reencoder(ptGIF);
    reencoder.Open(source);
    const std::size_t screen = std::size_t{2000} * 1500 * 3;
    ASSERT_LT(file.size(), screen / 8);
    EXPECT_GE(reencoder.LoadBytesAlone(), file.size());
    EXPECT_LT(reencoder.LoadBytesAlone(), screen / 4);
}

}  // namespace
}  // namespace zumbrela::test
