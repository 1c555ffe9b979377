#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zumbrela::test {

// PNG files written in code, so that every test states the picture it feeds the reader:
// raw samples at any colour type and bit depth, optional Adam7, filtered rows, zlib-compressed
// image data, and the ancillary chunks the reader cares about. Tests that need a damaged file
// take the chunk list, change it (wrong CRC, dropped IDAT, extra chunk) and assemble it.

enum PngColourType : std::uint8_t {
    kPngGrey = 0,
    kPngRgb = 2,
    kPngPalette = 3,
    kPngGreyAlpha = 4,
    kPngRgba = 6,
};

// How the rows of the image data are filtered before compression.
enum class PngFilters {
    kNone,   // filter type 0 on every row
    kCycle,  // row r of each pass uses filter type r % 5, so every unfilter path runs
};

struct PngPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 8;
    std::uint8_t colour_type = kPngRgb;
    bool interlaced = false;
    PngFilters filters = PngFilters::kCycle;
    // One value per channel per pixel, rows top first, at the picture's bit depth
    // (palette pictures: the index).
    std::vector<std::uint16_t> samples;
    std::vector<std::array<std::uint8_t, 3>> palette;  // written as PLTE when not empty
    std::vector<std::uint8_t> trns;                    // tRNS chunk data, written when not empty
    std::optional<std::uint32_t> gamma;                // gAMA value (gamma x 100000)

    // A picture of the given form with every sample 0.
    static PngPicture Blank(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                            std::uint8_t bit_depth);

    int channels() const;
    std::uint16_t& sample(std::uint32_t x, std::uint32_t y, int channel);
    // Sets every channel of one pixel, in channel order.
    void SetPixel(std::uint32_t x, std::uint32_t y, std::initializer_list<std::uint16_t> values);
};

struct PngChunk {
    std::string type;  // four letters
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> crc;  // written instead of the correct CRC when set

    std::uint32_t CorrectCrc() const;
};

// tRNS data for grey and RGB pictures: 16-bit big-endian values.
std::vector<std::uint8_t> TrnsGrey(std::uint16_t grey);
std::vector<std::uint8_t> TrnsRgb(std::uint16_t red, std::uint16_t green, std::uint16_t blue);

// The 13 bytes of IHDR data.
std::vector<std::uint8_t> IhdrData(std::uint32_t width, std::uint32_t height,
                                   std::uint8_t bit_depth, std::uint8_t colour_type,
                                   std::uint8_t interlace = 0);

// The filtered, uncompressed image data: every row (of every Adam7 pass) led by its filter byte.
std::vector<std::uint8_t> PngImageData(const PngPicture& picture);

// A zlib stream of `bytes`.
std::vector<std::uint8_t> ZlibCompress(std::span<const std::uint8_t> bytes);

// IHDR, gAMA, PLTE, tRNS, the image data split into `idat_chunks` IDAT chunks, IEND.
std::vector<PngChunk> PngChunks(const PngPicture& picture, int idat_chunks = 1);

// The signature followed by the chunks.
std::vector<std::uint8_t> AssemblePng(const std::vector<PngChunk>& chunks);

std::vector<std::uint8_t> EncodePng(const PngPicture& picture);

// With ZUMBRELA_KEEP_PNG_FIXTURES naming a folder, writes `file` there (named by a hash of its
// bytes), so that every PNG the suite makes can be fed to two builds of the program and their
// outputs compared. Every assembled file and every file read both ways is kept.
void KeepPngFixture(std::span<const std::uint8_t> file);

}  // namespace zumbrela::test
