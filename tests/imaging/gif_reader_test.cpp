#include "imaging/gif_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "platform/error.h"
#include "support/bmp_fixtures.h"
#include "support/gif_fixtures.h"
#include "support/rejection.h"

namespace zumbrela {
namespace {

using test::GifBuilder;
using test::GifFrame;
using test::LzwCode;
using test::Rgb8;
using Bytes = std::vector<std::uint8_t>;

const Rgb8 kWhite{255, 255, 255};
const Rgb8 kBlack{0, 0, 0};
const Rgb8 kRed{255, 0, 0};
const Rgb8 kGreen{0, 200, 0};
const Rgb8 kBlue{0, 0, 255};
const Rgb8 kGrey{90, 90, 90};
// Table order gives the indices: 0 red, 1 green, 2 blue, 3 grey. White and black are left out on
// purpose to be told apart: white means a pixel was never drawn, black means its index was past
// the table.
const std::vector<Rgb8> kFourColours{kRed, kGreen, kBlue, kGrey};

// A 2 x 2 picture written out field by field: red, blue / blue, red.
const Bytes kAnnotatedGif = {
    'G',  'I',  'F',  '8',  '9', 'a',  // signature and version
    0x02, 0x00,                        // logical screen width 2
    0x02, 0x00,                        // logical screen height 2
    0x80,                              // global colour table of 2 entries, colour resolution 1 bit
    0x00,                              // background colour index
    0x00,                              // pixel aspect ratio: none given
    0xFF, 0x00, 0x00,                  // colour 0: red
    0x00, 0x00, 0xFF,                  // colour 1: blue
    0x2C,                              // image separator
    0x00, 0x00, 0x00, 0x00,            // left 0, top 0
    0x02, 0x00, 0x02, 0x00,            // width 2, height 2
    0x00,                              // no local colour table, not interlaced
    0x02,                              // LZW minimum code size 2: clear 4, end 5
    0x03,                              // a data sub-block of 3 bytes:
    0x44, 0x02, 0x05,                  //   codes 4 0 1 1 (3 bits), 0 5 (4 bits)
    0x00,                              // block terminator
    0x3B,                              // trailer
};

// How one reading of a GIF ended: the drawn pixels, or the error.
struct Outcome {
    enum Kind { kDrawn, kRejected, kOutOfMemory } kind = kDrawn;
    ReadCheck check{};
    std::string message;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

Outcome Capture(const std::function<PixelRows()>& read) {
    Outcome o;
    try {
        const PixelRows rows = read();
        o.width = rows.width;
        o.height = rows.height;
        for (int y = 0; y < rows.height; ++y)
            o.pixels.insert(o.pixels.end(), rows.row(y), rows.row(y) + std::size_t{3} * rows.width);
    } catch (const ReadError& e) {
        o.kind = Outcome::kRejected;
        o.check = e.check();
        o.message = e.message();
    } catch (const OutOfMemoryError&) {
        o.kind = Outcome::kOutOfMemory;
    }
    return o;
}

// Every row a feed gives, fetched as the encoder's one band fetches them (an MCU row at a
// time, top to bottom, into one scratch buffer), gathered into `bitmap`.
PixelRows RowsFedInOrder(const RowFeed& feed, Bitmap& bitmap) {
    EXPECT_FALSE(feed.make);
    EXPECT_FALSE(feed.any_order);
    EXPECT_EQ(feed.order, PixelRows::Order::kRgb);
    bitmap.SetSize(feed.width, feed.height);
    std::vector<std::uint8_t> scratch;
    for (int first = 0; first < feed.height; first += 16) {
        const int count = std::min(16, feed.height - first);
        const PixelRows rows = feed.fetch(first, count, scratch);
        EXPECT_EQ(rows.height, count);
        for (int i = 0; i < count; ++i)
            std::copy_n(rows.row(i), bitmap.stride(), bitmap.row(first + i));
    }
    return RowsOf(bitmap);
}

// As a pass reads a GIF: fed from the buffer that holds the file where that way takes it,
// which leaves the buffer as it was read, else by ReadGif.
Outcome ReadAsAPassDoes(std::span<const std::uint8_t> file, Bitmap& bitmap, std::size_t budget) {
    LargeBytes buffer(file.begin(), file.end());
    return Capture([&] {
        ReadLimits whole;
        whole.memory_budget = budget;
        const RowsInFile in_file = GifRowsInFile(buffer, whole);
        EXPECT_NE(in_file.outcome, RowsInFile::Outcome::kDrawn);
        EXPECT_NE(in_file.outcome, RowsInFile::Outcome::kReadAgain);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), file.begin(), file.end()))
            << "the file must stay as it was read";
        if (in_file.outcome == RowsInFile::Outcome::kFed)
            return RowsFedInOrder(in_file.feed, bitmap);
        ReadGif(buffer, bitmap, LeftAfterFile(whole, buffer.size()));
        return RowsOf(bitmap);
    });
}

// ReadGif into `bitmap`, and beside it the reading a pass makes: the test fails unless both
// draw the same pixels or refuse the file the same way. Then ends as ReadGif did.
void ReadGifBothWays(std::span<const std::uint8_t> file, Bitmap& bitmap,
                     std::size_t budget = ReadLimits{}.memory_budget) {
    Bitmap other;
    const Outcome pass = ReadAsAPassDoes(file, other, budget);
    std::exception_ptr thrown;
    const Outcome plain = Capture([&] {
        try {
            ReadLimits whole;
            whole.memory_budget = budget;
            ReadGif(file, bitmap, LeftAfterFile(whole, file.size()));
        } catch (...) {
            thrown = std::current_exception();
            throw;
        }
        return RowsOf(bitmap);
    });
    EXPECT_EQ(pass.kind, plain.kind) << pass.message << " / " << plain.message;
    EXPECT_EQ(pass.message, plain.message);
    EXPECT_EQ(ReadCheckName(pass.check), std::string(ReadCheckName(plain.check)));
    EXPECT_EQ(pass.width, plain.width);
    EXPECT_EQ(pass.height, plain.height);
    EXPECT_TRUE(pass.pixels == plain.pixels) << "a pass's reading draws other pixels";
    if (thrown) std::rethrow_exception(thrown);
}

// A test picture: `width` x `height` pixels over white.
struct Picture {
    int width = 0;
    int height = 0;
    // Row by row, top row first, so pixel (x, y) is at y * width + x.
    std::vector<Rgb8> pixels;

    Picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, kWhite) {}
    // Does no range check; Draw clips a position before it calls this.
    Rgb8& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }

    // How a frame lands on the screen: clipped, its transparent index left alone, indices
    // past the table black. `rows` limits how many rows (in file order) arrived.
    Picture& Draw(const GifFrame& frame, const std::vector<Rgb8>& table) {
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const int sx = frame.left + x;
                const int sy = frame.top + y;
                // Indices are read in display order, top row first, whether or not the frame is
                // marked interlaced.
                const std::uint8_t index =
                    frame.indices[static_cast<std::size_t>(y) * frame.width + x];
                // Only the right and bottom edges need clipping, since the frames here never start
                // left of or above the screen. The transparent test comes before the table lookup,
                // so a transparent pixel keeps whatever the canvas held.
                if (sx >= width || sy >= height || index == frame.transparent) continue;
                // With a 2-entry table indices 0 and 1 take their colours while 2 and 3 turn
                // black; with an empty table every drawn pixel is black.
                at(sx, sy) = index < table.size() ? table[index] : kBlack;
            }
        }
        // Allows Picture(5, 3).Draw(...) in one expression. The reference then points into a
        // temporary, so the result must be copied before the statement ends, as the callers do by
        // initialising a Picture value.
        return *this;
    }
};

// Takes the picture by value because at() is not const and could not be called through a const
// reference.
void ExpectPicture(const Bitmap& bitmap, Picture expected) {
    test::ExpectPixels(bitmap, expected.width, expected.height,
                       [&](int x, int y) { return expected.at(x, y); });
}

// Calls `index` once per pixel, left to right and top row first. A callback that draws random
// numbers depends on that fixed order to give the same picture on each run. Results are narrowed
// to 8 bits.
std::vector<std::uint8_t> Indices(int width, int height,
                                  const std::function<int(int x, int y)>& index) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) out.push_back(static_cast<std::uint8_t>(index(x, y)));
    }
    return out;
}

// Fills the frame with a slanted pattern. At 5 x 3 with 4 colours the rows are 0 1 2 3 0, then 2 3
// 0 1 2, then 0 1 2 3 0, so neighbouring pixels and neighbouring rows differ, but rows two apart
// are equal when there are 4 colours.
GifFrame Frame(int left, int top, int width, int height, int colours = 4) {
    GifFrame frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    frame.indices = Indices(width, height, [&](int x, int y) { return (x + 2 * y) % colours; });
    return frame;
}

// Supplies the suffix of each parameterised test's name. GoogleTest requires these to be unique
// within a suite and made of letters, digits and underscores, so the `name` fields must keep to
// that.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

// Works on its own copy, so shared files such as kAnnotatedGif stay whole. `size` must not exceed
// the file's length, or resize would append zero bytes instead of cutting.
Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

struct DrawCase {
    std::string name;
    Bytes file;
    Picture expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the object's raw bytes.
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class GifDraws : public ::testing::TestWithParam<DrawCase> {};

TEST_P(GifDraws, Picture) {
    Bitmap bitmap;
    ReadGifBothWays(GetParam().file, bitmap);
    ExpectPicture(bitmap, GetParam().expected);
}

std::vector<DrawCase> DrawCases() {
    std::vector<DrawCase> cases;
    auto add = [&](std::string name, Bytes file, Picture expected) {
        cases.push_back({std::move(name), std::move(file), std::move(expected)});
    };
    const GifFrame plain = Frame(0, 0, 5, 3);
    const Picture plain_picture = Picture(5, 3).Draw(plain, kFourColours);
    // Returns a new builder by value on each call, so blocks added for one case do not leak into
    // the next.
    auto plain_gif = [&] { return GifBuilder(5, 3).GlobalTable(kFourColours); };

    add("plain", plain_gif().Image(plain).Trailer().Build(), plain_picture);
    add("signature_lower_case", plain_gif().Signature("gif89a").Image(plain).Trailer().Build(),
        plain_picture);
    add("signature_mixed_case_87a", plain_gif().Signature("gIf87a").Image(plain).Trailer().Build(),
        plain_picture);
    // Four bytes ahead of the signature are accepted, while the failure case signature_at_offset_2
    // shows that two are not.
    add("signature_after_four_bytes",
        plain_gif().Prefix({0x10, 0x20, 0x30, 0x40}).Image(plain).Trailer().Build(), plain_picture);
    add("no_trailer", plain_gif().Image(plain).Build(), plain_picture);
    {
        // The file ends right after the last pixel's code: nothing is missing.
        Picture p(2, 2);
        p.at(0, 0) = kRed;
        p.at(1, 0) = kBlue;
        p.at(0, 1) = kBlue;
        p.at(1, 1) = kRed;
        // Drops the byte holding the end code, the block terminator and the trailer. The codes 4 0
        // 1 1 0 take 3 + 3 + 3 + 3 + 4 = 16 bits, exactly the two data bytes left, so all four
        // pixels are known even though the sub-block announces three bytes.
        add("annotated_cut_after_last_pixel", Cut(kAnnotatedGif, kAnnotatedGif.size() - 3), p);
        add("annotated_two_by_two", kAnnotatedGif, p);
    }
    {
        // Covers columns 3 and 4 of rows 2 and 3, leaving a white margin on all four sides of the
        // 7 x 5 screen.
        const GifFrame inner = Frame(3, 2, 2, 2);
        add("image_at_offset_white_around",
            GifBuilder(7, 5).GlobalTable(kFourColours).Image(inner).Trailer().Build(),
            Picture(7, 5).Draw(inner, kFourColours));
    }
    {
        GifFrame frame = plain;
        // Index 2 occurs at (2, 0), (0, 1), (4, 1) and (2, 2); those four pixels must stay white
        // instead of turning blue.
        frame.transparent = 2;
        add("transparent_index_white", plain_gif().Image(frame).Trailer().Build(),
            Picture(5, 3).Draw(frame, kFourColours));
    }
    // The last graphic control extension before the image governs it.
    add("later_control_without_transparency_wins",
        plain_gif().GraphicControl(2).GraphicControl(-1).Image(plain).Trailer().Build(),
        plain_picture);
    // A file without an image is not an error: it gives a white picture of the logical screen's
    // size.
    add("no_image_white_screen", GifBuilder(6, 4).GlobalTable(kFourColours).Trailer().Build(),
        Picture(6, 4));
    add("no_image_no_trailer", GifBuilder(3, 2).Build(), Picture(3, 2));
    {
        GifFrame second = Frame(1, 1, 4, 2);
        // Solid grey over most of the first image, so drawing the second frame as well would
        // change pixels.
        second.indices.assign(second.indices.size(), 3);
        add("animated_first_image_only",
            plain_gif()
                .Extension(0xFF, {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'})
                .GraphicControl(-1)
                .Image(plain)
                .GraphicControl(-1)
                .Image(second)
                .Trailer()
                .Build(),
            plain_picture);
    }
    {
        GifFrame frame = plain;
        // The same four colours in an order where no index keeps its global colour, so using the
        // wrong table spoils every pixel.
        frame.local_table = {kBlue, kGrey, kRed, kGreen};
        add("local_table_over_global", plain_gif().Image(frame).Trailer().Build(),
            Picture(5, 3).Draw(frame, frame.local_table));
    }
    add("global_table_only", plain_gif().Image(plain).Trailer().Build(), plain_picture);
    {
        // index_past_colour_table: a 2-entry table, indices 2 and 3 black.
        const std::vector<Rgb8> two{kRed, kGreen};
        add("index_past_colour_table_black",
            GifBuilder(5, 3).GlobalTable(two).Image(plain).Trailer().Build(),
            Picture(5, 3).Draw(plain, two));
        add("no_colour_table_black", GifBuilder(5, 3).Image(plain).Trailer().Build(),
            Picture(5, 3).Draw(plain, {}));
    }
    add("zero_bytes_between_blocks",
        plain_gif().Bytes({0, 0}).GraphicControl(-1).Bytes({0}).Image(plain).Trailer().Build(),
        plain_picture);
    // 300 bytes do not fit one sub-block, which holds at most 255, so skipping the comment means
    // following a chain of sub-blocks.
    add("comment_and_application_blocks_skipped",
        plain_gif()
            .Extension(0xFE, Bytes(300, 'c'))
            .Extension(0x01, Bytes(12, 0))
            .Image(plain)
            .Build(),
        plain_picture);
    // The reader stops at the unknown block without failing, so the image after it is not drawn
    // and the screen stays white.
    add("unknown_block_ends_reading", plain_gif().Bytes({0x99}).Image(plain).Trailer().Build(),
        Picture(5, 3));
    add("trailer_ends_reading", plain_gif().Trailer().Image(plain).Build(), Picture(5, 3));
    {
        // Only columns 3 and 4 of rows 1 and 2 fall on the 5 x 3 screen: 4 of the 16 pixels. The
        // others must still be decoded, because the visible ones lie between them in the stream.
        const GifFrame spill = Frame(3, 1, 4, 4);
        add("image_partly_outside_clipped",
            GifBuilder(5, 3).GlobalTable(kFourColours).Image(spill).Trailer().Build(),
            Picture(5, 3).Draw(spill, kFourColours));
        const GifFrame away = Frame(9, 0, 2, 2);
        add("image_wholly_outside_white",
            GifBuilder(5, 3).GlobalTable(kFourColours).Image(away).Trailer().Build(),
            Picture(5, 3));
        // A screen of no pixels is accepted and gives an empty bitmap, even with a 5 x 3 image in
        // the file.
        add("empty_screen",
            GifBuilder(0, 0).GlobalTable(kFourColours).Image(plain).Trailer().Build(),
            Picture(0, 0));
    }
    {
        GifFrame frame = plain;
        frame.width = 0;
        frame.height = 0;
        frame.indices.clear();
        add("empty_image", plain_gif().Image(frame).Trailer().Build(), Picture(5, 3));
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, GifDraws, ::testing::ValuesIn(DrawCases()), CaseName<DrawCase>);

// Interlaced rows arrive in four passes; every height below touches a different mix of them.
TEST(GifInterlace, SamePixelsAsSequential) {
    for (const int height : {1, 2, 3, 4, 5, 7, 8, 9, 13, 17}) {
        SCOPED_TRACE("height " + std::to_string(height));
        GifFrame sequential = Frame(0, 0, 3, height);
        sequential.indices = Indices(3, height, [](int x, int y) { return (y * 3 + x) % 4; });
        GifFrame interlaced = sequential;
        interlaced.interlaced = true;
        const Bytes a = GifBuilder(3, height).GlobalTable(kFourColours).Image(sequential).Build();
        const Bytes b = GifBuilder(3, height).GlobalTable(kFourColours).Image(interlaced).Build();
        Bitmap want;
        Bitmap have;
        ReadGifBothWays(a, want);
        ReadGifBothWays(b, have);
        ExpectPicture(want, Picture(3, height).Draw(sequential, kFourColours));
        ExpectPicture(have, Picture(3, height).Draw(sequential, kFourColours));
    }
}

// Code streams shaped in every way the reader must follow.
struct LzwCase {
    std::string name;
    int width;
    int height;
    int colours;  // palette entries; indices are noise below this
    test::LzwOptions options;
    bool cycle = false;  // indices 0, 1, ... colours - 1 over and over instead
};

void PrintTo(const LzwCase& c, std::ostream* os) { *os << c.name; }

class GifLzw : public ::testing::TestWithParam<LzwCase> {};

TEST_P(GifLzw, DecodesWhatWasEncoded) {
    const LzwCase& c = GetParam();
    std::mt19937 random(7);
    std::vector<Rgb8> palette;
    for (int i = 0; i < c.colours; ++i) {
        palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 7)});
    }
    GifFrame frame = Frame(0, 0, c.width, c.height);
    // Runs of one index as well as noise, so that long strings and the KwKwK case occur.
    frame.indices = Indices(c.width, c.height, [&](int x, int y) {
        if (c.cycle) return (y * c.width + x) % c.colours;
        return (y % 3 == 0) ? (x / 7) % c.colours : static_cast<int>(random() % c.colours);
    });
    frame.lzw = c.options;
    Bitmap bitmap;
    ReadGifBothWays(GifBuilder(c.width, c.height).GlobalTable(palette).Image(frame).Build(),
                    bitmap);
    ExpectPicture(bitmap, Picture(c.width, c.height).Draw(frame, palette));
}

test::LzwOptions Lzw(int min_code_size) {
    test::LzwOptions options;
    options.min_code_size = min_code_size;
    return options;
}

std::vector<LzwCase> LzwCases() {
    std::vector<LzwCase> cases = {
        {"code_size_2", 39, 41, 4, Lzw(2)},
        {"code_size_8_table_fills_and_clears", 97, 89, 256, Lzw(8)},
        {"code_size_1", 23, 9, 2, Lzw(1)},
        {"code_size_0", 16, 2, 1, Lzw(0)},
        // A short cycle of indices throughout: strings grow a byte a code, past many
        // multiples of eight and past the end of the row they start in.
        {"cycle_strings_longer_than_a_row", 61, 40, 5, Lzw(3), true},
        // One index throughout a column: strings far longer than the rows a feed takes at
        // once, each handed over across several of its takes.
        {"one_column_strings_longer_than_many_rows", 1, 5000, 1, Lzw(2), true},
    };
    LzwCase c{"clear_codes_mid_stream", 31, 17, 4, Lzw(2)};
    c.options.clear_every = 5;
    cases.push_back(c);
    c = {"no_leading_clear", 31, 17, 4, Lzw(2)};
    c.options.leading_clear = false;
    cases.push_back(c);
    c = {"no_end_code", 31, 17, 4, Lzw(2)};
    c.options.end_code = false;
    cases.push_back(c);
    c = {"full_table_kept_without_clear", 97, 89, 256, Lzw(8)};
    c.options.clear_when_full = false;
    cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, GifLzw, ::testing::ValuesIn(LzwCases()), CaseName<LzwCase>);

// A 2 x 2 image over a 2-entry table whose code size and data sub-blocks are `raw`; the
// file ends with them.
Bytes TwoByTwoRaw(Bytes raw) {
    GifFrame frame = Frame(0, 0, 2, 2);
    frame.raw_data = std::move(raw);
    return GifBuilder(2, 2).GlobalTable({kRed, kBlue}).Image(frame).Build();
}

// The same image with its LZW data given code by code.
Bytes TwoByTwoWithCodes(const std::vector<LzwCode>& codes, int min_code_size = 2) {
    // The minimum code size precedes the sub-blocks as a plain byte of its own. It may disagree
    // with the widths in `codes`, which is how the failure cases announce sizes 9 and 12.
    Bytes data{static_cast<std::uint8_t>(min_code_size)};
    const Bytes blocks = test::SubBlocks(test::PackLzwCodes(codes));
    data.insert(data.end(), blocks.begin(), blocks.end());
    // With the trailer in place, short data ends at its own blocks rather than at the end of the
    // file. That is the difference between data_ends_early, which leaves white pixels, and the
    // image_data_cut cases, which fail.
    data.push_back(0x3B);
    return TwoByTwoRaw(data);
}

TEST(GifLzwCodes, HandMadeStreams) {
    struct Case {
        const char* name;
        std::vector<LzwCode> codes;
        std::vector<Rgb8> want;  // the four pixels, rows top first
    };
    const std::vector<Case> cases = {
        // 1, then code 6 while 6 is the very entry being made: "1 1" (KwKwK), then 0.
        {"kwkwk", {{4, 3}, {1, 3}, {6, 3}, {0, 3}, {5, 4}}, {kBlue, kBlue, kBlue, kRed}},
        // A clear between every code restarts the table and the code width.
        {"clear_between_codes",
         {{4, 3}, {0, 3}, {4, 3}, {1, 3}, {4, 3}, {1, 3}, {4, 3}, {0, 3}, {5, 3}},
         {kRed, kBlue, kBlue, kRed}},
        // trailing_lzw_codes: 6 pixels for an image of 4; the last two are never drawn.
        {"codes_beyond_the_image",
         {{4, 3}, {1, 3}, {1, 3}, {0, 3}, {0, 4}, {6, 4}, {5, 4}},
         {kBlue, kBlue, kRed, kRed}},
        // short_lzw_data: the end code after 3 pixels leaves the fourth white.
        {"early_end_code", {{4, 3}, {0, 3}, {1, 3}, {0, 3}, {5, 4}}, {kRed, kBlue, kRed, kWhite}},
        // short_lzw_data: the sub-blocks end after 1 pixel (no end code at all).
        {"data_ends_early", {{4, 3}, {1, 3}}, {kBlue, kWhite, kWhite, kWhite}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bitmap;
        ReadGifBothWays(TwoByTwoWithCodes(c.codes), bitmap);
        test::ExpectPixels(bitmap, 2, 2, [&](int x, int y) {
            return c.want[static_cast<std::size_t>(y * 2 + x)];
        });
    }
}

struct FailCase {
    std::string name;
    Bytes file;
    // Needed beside the message because several checks share one text: "Invalid GIF data" stands
    // for a cut image descriptor, a cut local table and a missing code size.
    ReadCheck check;
    std::string message;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class GifFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(GifFails, AtItsCheckWithItsMessage) {
    test::ExpectRejection(
        [] {
            Bitmap bitmap;
            ReadGifBothWays(GetParam().file, bitmap);
        },
        {GetParam().check, GetParam().message});
}

std::vector<FailCase> FailCases() {
    const Bytes header_only = GifBuilder(2, 2).Build();  // 13 bytes, no global table
    // Skips the 13 bytes of signature and screen descriptor and the 2 x 3 bytes of the global
    // table. Cutting 5 bytes further on leaves the separator and four descriptor bytes; cutting 10
    // further on leaves the descriptor whole but no code size.
    const std::size_t image_start = 13 + 6;              // in kAnnotatedGif, after the table
    GifFrame frame = Frame(0, 0, 2, 2, 2);
    frame.local_table = {kRed, kBlue};
    // Has no global table, so the local one starts after 13 header bytes and 10 bytes of separator
    // and descriptor; cutting at 13 + 10 + 4 leaves 4 of its 6 bytes.
    const Bytes with_local = GifBuilder(2, 2).Image(frame).Build();

    // Counts in the messages follow from the cuts: 9 bytes less the 6 of the signature leave 3 of
    // 7, and 17 less 13 leave 4 of 6. Among the code cases, 6 straight after a clear is refused
    // although it equals the next code, because there is no previous string to extend; after a
    // data code the same 6 is valid, as in the kwkwk stream, and only 7 is too far.
    return {
        {"empty_file", {}, ReadCheck::kGifNoSignature, "Invalid GIF signature"},
        {"two_bytes", {'G', 'I'}, ReadCheck::kGifNoSignature, "Invalid GIF signature"},
        {"wrong_letters", Bytes{'G', 'I', 'X', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0},
         ReadCheck::kGifNoSignature, "Invalid GIF signature"},
        {"signature_at_offset_2", GifBuilder(2, 2).Prefix({0, 0}).Build(),
         ReadCheck::kGifNoSignature, "Invalid GIF signature"},
        {"png_file", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13},
         ReadCheck::kGifNoSignature, "Invalid GIF signature"},
        {"screen_descriptor_cut", Cut(header_only, 9), ReadCheck::kGifScreenDescriptorCut,
         "GIF: logical screen descriptor cut short (3 of 7 bytes)"},
        {"version_only", Bytes{'G', 'I', 'F', '8', '9', 'a'}, ReadCheck::kGifScreenDescriptorCut,
         "GIF: logical screen descriptor cut short (0 of 7 bytes)"},
        {"global_table_cut", Cut(kAnnotatedGif, 17), ReadCheck::kGifGlobalTableCut,
         "GIF: global colour table cut short (4 of 6 bytes)"},
        {"image_descriptor_cut", Cut(kAnnotatedGif, image_start + 5),
         ReadCheck::kGifImageDescriptorCut, "Invalid GIF data"},
        {"local_table_cut", Cut(with_local, 13 + 10 + 4), ReadCheck::kGifLocalTableCut,
         "Invalid GIF data"},
        {"code_size_missing", Cut(kAnnotatedGif, image_start + 10), ReadCheck::kGifCodeSizeMissing,
         "Invalid GIF data"},
        {"lzw_code_size_over_8", TwoByTwoWithCodes({{4, 3}}, 12), ReadCheck::kGifLzwCodeSizeOver8,
         "GIF: LZW minimum code size 12 exceeds 8"},
        {"lzw_code_size_9", TwoByTwoWithCodes({{4, 3}}, 9), ReadCheck::kGifLzwCodeSizeOver8,
         "GIF: LZW minimum code size 9 exceeds 8"},
        {"lzw_first_code_past_table", TwoByTwoWithCodes({{4, 3}, {7, 3}}),
         ReadCheck::kGifLzwCodePastTable, "GIF: LZW code 7 past the code table (next code 6)"},
        {"lzw_first_code_is_next_entry", TwoByTwoWithCodes({{4, 3}, {6, 3}}),
         ReadCheck::kGifLzwCodePastTable, "GIF: LZW code 6 past the code table (next code 6)"},
        {"lzw_code_past_next_entry", TwoByTwoWithCodes({{4, 3}, {1, 3}, {7, 3}}),
         ReadCheck::kGifLzwCodePastTable, "GIF: LZW code 7 past the code table (next code 6)"},
        {"lzw_stream_without_clear_starts_past_table", TwoByTwoWithCodes({{7, 3}}),
         ReadCheck::kGifLzwCodePastTable, "GIF: LZW code 7 past the code table (next code 6)"},
        // A sub-block of 5 bytes of which 1 is there: clear, then index 1.
        {"image_data_cut_inside_sub_block", TwoByTwoRaw({2, 5, 0x0C}), ReadCheck::kGifImageDataCut,
         "GIF: image data cut short by end of file (1 of 4 pixels)"},
        {"image_data_cut_before_sub_block_size", TwoByTwoRaw({2, 1, 0x0C}),
         ReadCheck::kGifImageDataCut, "GIF: image data cut short by end of file (1 of 4 pixels)"},
        {"image_data_cut_after_code_size", TwoByTwoRaw({2}), ReadCheck::kGifImageDataCut,
         "GIF: image data cut short by end of file (0 of 4 pixels)"},
        {"extension_label_missing", Bytes{'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0, 0x21},
         ReadCheck::kGifExtensionLabelCut, "GIF: extension block cut short by end of file"},
        {"extension_sub_block_cut",
         Cut(GifBuilder(2, 2).Extension(0xFE, Bytes(40, 'c')).Build(), 30),
         ReadCheck::kGifExtensionDataCut, "GIF: extension block cut short by end of file"},
        {"extension_terminator_missing",
         Cut(GifBuilder(2, 2).Extension(0xFE, Bytes(4, 'c')).Build(), 13 + 2 + 5),
         ReadCheck::kGifExtensionDataCut, "GIF: extension block cut short by end of file"},
        {"graphic_control_too_short", GifBuilder(2, 2).Extension(0xF9, {1, 0}).Image(frame).Build(),
         ReadCheck::kGifGraphicControlTooShort,
         "GIF: graphic control extension too short (2 of 4 bytes)"},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, GifFails, ::testing::ValuesIn(FailCases()), CaseName<FailCase>);

// Fed as a pass reads it: what the feed takes comes out as ReadGif draws it, from the file
// where it was read, which needs no larger buffer; what it declines is left as it was read.
TEST(GifRowsInFile, FeedsOrLeavesTheFileAsRead) {
    using enum RowsInFile::Outcome;
    struct Case {
        const char* name;
        Bytes file;
        RowsInFile::Outcome expect;
        bool fails = false;
    };
    GifFrame corner = Frame(20, 25, 40, 20);
    corner.transparent = 1;
    GifFrame interlaced = Frame(0, 0, 40, 30);
    interlaced.interlaced = true;
    GifFrame large_later = Frame(0, 0, 1000, 1000);
    std::mt19937 random(3);
    for (std::uint8_t& index : large_later.indices) index = static_cast<std::uint8_t>(random() % 4);
    // The end code after 12 of the 30 rows.
    GifFrame short_data = Frame(0, 0, 40, 30);
    const std::vector<std::uint8_t> codes =
        test::EncodeLzw(std::span<const std::uint8_t>(short_data.indices.data(), 40 * 12));
    Bytes raw = {2};
    const Bytes blocks = test::SubBlocks(codes);
    raw.insert(raw.end(), blocks.begin(), blocks.end());
    short_data.raw_data = raw;
    const Case cases[] = {
        {"plain",
         GifBuilder(40, 30).GlobalTable(kFourColours).Image(Frame(0, 0, 40, 30)).Trailer().Build(),
         kFed},
        {"clipped_at_the_bottom_right_with_a_transparent_index",
         GifBuilder(50, 40).GlobalTable(kFourColours).Image(corner).Trailer().Build(), kFed},
        {"a_large_frame_after_the_first",
         GifBuilder(40, 30)
             .GlobalTable(kFourColours)
             .Image(Frame(0, 0, 40, 30))
             .Image(large_later)
             .Trailer()
             .Build(),
         kFed},
        {"data_short_of_the_image",
         GifBuilder(40, 30).GlobalTable(kFourColours).Image(short_data).Trailer().Build(), kFed},
        // Far more data than pixels: nothing is drawn over it, so it is fed like any other.
        {"codes_far_past_the_image", test::GifWithCodesPastTheImage(100, 200, 300000), kFed},
        {"interlaced",
         GifBuilder(40, 30).GlobalTable(kFourColours).Image(interlaced).Trailer().Build(), kLeft},
        {"no_image", GifBuilder(40, 30).GlobalTable(kFourColours).Trailer().Build(), kLeft},
        {"data_running_into_the_end_of_the_file",
         Cut(GifBuilder(40, 30).GlobalTable(kFourColours).Image(Frame(0, 0, 40, 30)).Build(), 60),
         kLeft, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LargeBytes buffer(c.file.begin(), c.file.end());
        const std::uint8_t* const storage = buffer.data();
        const RowsInFile in_file = GifRowsInFile(buffer, {});
        EXPECT_EQ(in_file.outcome, c.expect);
        EXPECT_EQ(buffer.data(), storage);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), c.file.begin(), c.file.end()));
        Bitmap bitmap;
        if (c.fails) {
            EXPECT_THROW(ReadGifBothWays(c.file, bitmap), ReadError);
        } else {
            ReadGifBothWays(c.file, bitmap);
        }
    }
}

// The screen bitmap is checked against the budget before it is made, and the decoder's own
// buffers on top of it before those are made.
TEST(GifMemory, BudgetChecked) {
    // Without an image only the screen bitmap counts, so the limit can be tested to the byte.
    const Bytes no_image = GifBuilder(40, 30).GlobalTable(kFourColours).Trailer().Build();
    const Bytes with_image =
        GifBuilder(40, 30).GlobalTable(kFourColours).Image(Frame(0, 0, 40, 30)).Build();
    // The screen would need 65535 x 65535 x 3 bytes, nearly 12.9 billion. That is more than 32
    // bits can hold, so a size computed in 32 bits could wrap round and seem to fit.
    const Bytes huge =
        GifBuilder(65535, 65535).GlobalTable(kFourColours).Image(Frame(0, 0, 2, 2)).Build();
    // Three bytes per pixel: 3,600 in all. The same budget that just suffices for no_image must
    // fail for with_image, which needs decoder buffers too.
    const std::size_t screen = 40 * 30 * 3;
    test::ExpectBudgets(ReadGif,
                        {
                            {"screen_at_budget", no_image, screen, true},
                            {"screen_over_budget_by_one", no_image, screen - 1, false},
                            {"screen_fits_but_not_decoder_buffers", with_image, screen, false},
                            {"screen_and_buffers_fit", with_image, screen + 64 * 1024, true},
                            {"huge_screen_small_budget", huge, 64u * 1024 * 1024, false},
                        },
                        40);
}

// One bitmap serves a whole pass: a small picture after a large one must come out whole
// and white where it has no image, with nothing of the one before.
TEST(GifReuse, TargetHoldsOnlyTheNewPicture) {
    Bitmap bitmap;
    GifFrame big = Frame(0, 0, 30, 20);
    // All green, so a pixel left over from this picture would stand out against the white expected
    // around the small one.
    big.indices.assign(big.indices.size(), 1);
    ReadGif(GifBuilder(30, 20).GlobalTable(kFourColours).Image(big).Build(), bitmap);
    const GifFrame small = Frame(1, 1, 2, 2);
    ReadGif(GifBuilder(6, 5).GlobalTable(kFourColours).Image(small).Build(), bitmap);
    ExpectPicture(bitmap, Picture(6, 5).Draw(small, kFourColours));
}

// Exercises the MakeGif helper along with the reader. Three colours are not a size a GIF colour
// table can have, as those are powers of two, so the file's table has to hold more entries than
// the palette given.
TEST(GifFixture, MakeGifDrawsItsIndices) {
    const std::vector<Rgb8> palette{kRed, kGreen, kBlue};
    Bitmap bitmap;
    ReadGif(test::MakeGif(
                9, 7, [](int x, int y) { return static_cast<std::uint8_t>((x * y) % 3); }, palette),
            bitmap);
    test::ExpectPixels(
        bitmap, 9, 7, [&](int x, int y) { return palette[static_cast<std::size_t>((x * y) % 3)]; });
}

}  // namespace
}  // namespace zumbrela
