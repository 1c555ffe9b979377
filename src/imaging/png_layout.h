#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The PNG file's structure, read in one place for both ways of decoding: the chunk frame, the
// header's sizes and the Adam7 passes.
namespace zumbrela::png {

inline constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
// A chunk's length, type and CRC around its data.
inline constexpr std::size_t kChunkFrameBytes = 12;

std::uint32_t Be32(const std::uint8_t* p) noexcept;

// One chunk, framed and bounds-checked by ChunkCursor: its data and CRC lie inside the file.
struct Chunk {
    std::size_t offset = 0;  // of its length field
    std::uint32_t length = 0;
    const std::uint8_t* type = nullptr;  // 4 bytes, then the data, then the stored CRC

    const std::uint8_t* data() const noexcept { return type + 4; }
    std::uint32_t stored_crc() const noexcept { return Be32(data() + length); }
    bool Is(const char (&name)[5]) const noexcept;
    // Whether the stored CRC is that of the type and data.
    bool CrcRight() const noexcept;
    // Where the next chunk begins.
    std::size_t end() const noexcept { return offset + kChunkFrameBytes + length; }
};

// Reads a file's chunks one after the other from `at` (just after the signature, unless told
// otherwise), each frame read once and checked against the file's end.
class ChunkCursor {
public:
    enum class Status {
        kChunk,             // `Next` gave a whole chunk
        kHeaderCut,         // fewer than the 8 bytes of length and type are left
        kLengthOver31Bits,  // a length libpng refuses
        kChunkCut,          // the data or the CRC runs past the end
    };

    explicit ChunkCursor(std::span<const std::uint8_t> file,
                         std::size_t at = sizeof kSignature) noexcept
        : file_(file), at_(at) {}

    // The chunk at the cursor, which then stands after it; on any other status it stays, and
    // a length over 31 bits is given in `chunk.length` with no type.
    Status Next(Chunk& chunk) noexcept;

private:
    std::span<const std::uint8_t> file_;
    std::size_t at_;
};

// What the reader's chunk walk found in IHDR and gAMA, already judged valid.
struct ImageHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t colour_type = 0;
    std::uint8_t interlace = 0;
    std::optional<std::uint32_t> gamma;
};

int Channels(std::uint8_t colour_type) noexcept;
// Bytes of one row of `columns` pixels, without its filter byte.
std::size_t RowBytes(std::uint32_t columns, const ImageHeader& header) noexcept;

// One reduced picture of the image data: every row of the whole picture without interlacing,
// else one of the seven Adam7 passes, which may be empty.
struct Pass {
    std::uint32_t x0, y0, dx, dy, columns, rows;
};
std::array<Pass, 7> PassesOf(const ImageHeader& header) noexcept;
// Copies a pass's drawn row (3 bytes a pixel) to its pixels' places in row `out` of the
// picture.
void PlacePassRow(const Pass& pass, const std::uint8_t* drawn, std::uint8_t* out) noexcept;

// Bytes of the inflated image data: every row of every non-empty Adam7 pass, each with its
// filter byte. nullopt when it does not fit in a size_t.
std::optional<std::size_t> InflatedSize(const ImageHeader& header);

// The most image data deflate can need for the picture's rows, as libpng reckons it when it
// judges one IDAT chunk: every row stored in blocks of its own, 5 bytes of framing each, with
// zlib's header and Adler-32. Beyond 31 bits libpng takes 2^31 - 1 bytes of rows.
std::size_t ImageDataLimit(const ImageHeader& header);

}  // namespace zumbrela::png
