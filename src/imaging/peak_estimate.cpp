#include "imaging/peak_estimate.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

#include "imaging/baseline_encoder.h"
#include "imaging/checked.h"

namespace zumbrela {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kBlockBytes = 64 * 2;  // one 8x8 block of 16-bit coefficients

// What a header tells about the memory a picture needs.
struct Shape {
    std::size_t width = 0;
    std::size_t height = 0;
    // Beyond the RGB bitmap: the decoder's own buffers that may be held beside it.
    std::size_t decoder = 0;
    // The encoding will be progressive: the encoder holds every coefficient at once.
    bool progressive = false;
};

std::size_t Sum(std::initializer_list<std::optional<std::size_t>> parts) {
    std::size_t sum = 0;
    for (const std::optional<std::size_t>& part : parts) {
        if (!part || *part > std::numeric_limits<std::size_t>::max() - sum)
            return std::numeric_limits<std::size_t>::max();
        sum += *part;
    }
    return sum;
}

std::uint32_t Big32(std::span<const std::uint8_t> at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           at[3];
}
std::uint32_t Little32(std::span<const std::uint8_t> at) {
    return std::uint32_t{at[3]} << 24 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[1]} << 8 |
           at[0];
}
std::uint16_t Little16(std::span<const std::uint8_t> at) {
    return static_cast<std::uint16_t>(at[1] << 8 | at[0]);
}

std::optional<Shape> PngShape(std::span<const std::uint8_t> file) {
    // Signature, then IHDR's length and type, then width, height, depth, colour type.
    if (file.size() < 26 || file[12] != 'I' || file[13] != 'H') return std::nullopt;
    Shape shape{Big32(file.subspan(16)), Big32(file.subspan(20))};
    const unsigned depth = file[24];
    const unsigned channels = file[25] == 2 ? 3 : file[25] == 4 ? 2 : file[25] == 6 ? 4 : 1;
    // The inflated rows, a filter byte each; interlaced passes add a filter byte a row more.
    const std::optional<std::size_t> row_bits = checked_mul(shape.width, channels, depth);
    if (!row_bits) return std::nullopt;
    const std::optional<std::size_t> rows = checked_mul(shape.height, (*row_bits + 7) / 8 + 2);
    shape.decoder = Sum({rows, rows ? *rows / 4 : 0, kMiB});
    return shape;
}

std::optional<Shape> GifShape(std::span<const std::uint8_t> file) {
    if (file.size() < 10) return std::nullopt;
    // The screen; one row of indices and the code table besides it.
    return Shape{Little16(file.subspan(6)), Little16(file.subspan(8)), kMiB};
}

std::optional<Shape> BmpShape(std::span<const std::uint8_t> file) {
    if (file.size() < 26 || file[0] != 'B' || file[1] != 'M') return std::nullopt;
    const std::uint32_t header = Little32(file.subspan(14));
    if (header == 12) return Shape{Little16(file.subspan(18)), Little16(file.subspan(20)), kMiB};
    const auto width = static_cast<std::int32_t>(Little32(file.subspan(18)));
    const auto height = static_cast<std::int32_t>(Little32(file.subspan(22)));
    // Negative for rows stored top first.
    const auto positive = [](std::int32_t v) {
        return static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(v)));
    };
    return Shape{positive(width), positive(height), kMiB};
}

// The frame header and whether the stream holds more than one scan, found by walking the
// markers up to the first scan.
std::optional<Shape> JpegShape(std::span<const std::uint8_t> file) {
    std::size_t at = 2;
    std::optional<Shape> shape;
    std::size_t blocks = 0;
    unsigned frame_components = 0;
    bool progressive = false;
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF) {
            ++at;  // libjpeg skips stray bytes between segments, and so does this walk
            continue;
        }
        const std::uint8_t marker = file[at + 1];
        if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && at + 10 <= file.size()) {
            const std::span<const std::uint8_t> sof = file.subspan(at + 4);
            Shape found{std::size_t{sof[3]} << 8 | sof[4], std::size_t{sof[1]} << 8 | sof[2]};
            frame_components = sof[5];
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            unsigned h_max = 1;
            unsigned v_max = 1;
            for (unsigned c = 0; c < frame_components && 6 + 3 * c + 2 < length; ++c) {
                h_max = std::max(h_max, static_cast<unsigned>(sof[7 + 3 * c] >> 4));
                v_max = std::max(v_max, static_cast<unsigned>(sof[7 + 3 * c] & 15));
            }
            // Every component padded to whole MCUs, as libjpeg keeps them.
            const std::size_t mcu_columns = (found.width + 8 * h_max - 1) / (8 * h_max);
            const std::size_t mcu_rows = (found.height + 8 * v_max - 1) / (8 * v_max);
            blocks = Sum(
                {checked_mul(mcu_columns, mcu_rows, h_max, v_max, std::max(frame_components, 1u))});
            shape = found;
        }
        if (marker == 0xDA) {
            if (!shape) return std::nullopt;
            const unsigned in_scan = at + 4 < file.size() ? file[at + 4] : 0;
            shape->progressive = progressive || in_scan < frame_components;
            // A stream of several scans is decoded into a whole-picture coefficient buffer;
            // one of a single scan needs a few block rows.
            shape->decoder = shape->progressive
                                 ? Sum({checked_mul(blocks, kBlockBytes), 4 * kMiB})
                                 : Sum({checked_mul(shape->width, 3 * 16 * 4), 4 * kMiB});
            return shape;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<Shape> ShapeOf(PictureType type, std::span<const std::uint8_t> file) {
    switch (type) {
        case ptPNG: return PngShape(file);
        case ptGIF: return GifShape(file);
        case ptBMP: return BmpShape(file);
        case ptJPG: return JpegShape(file);
    }
    return std::nullopt;
}

// libjpeg's arrays for encoding: a few block rows of each of three components, or for a
// progressive encoding every coefficient of the picture (4:2:0, so one and a half blocks'
// worth per 64 pixels).
std::size_t EncoderBytes(const Shape& shape) {
    const std::size_t rows = Sum({checked_mul(shape.width, 3 * 16 * 4), 2 * kMiB});
    if (!shape.progressive) return rows;
    const std::optional<std::size_t> pixels =
        checked_mul((shape.width + 15) / 16 * 16, (shape.height + 15) / 16 * 16);
    return Sum({rows, pixels ? checked_mul(*pixels / 64 * 3 / 2, kBlockBytes) : std::nullopt});
}

// The stream: the room the encoder reserves for it at once, what noise encodes to at this
// quality (libjpeg's progressive stream grows by doubling to about as much).
std::size_t StreamBytes(const Shape& shape, int quality) {
    return BaselineStreamRoom(shape.width, shape.height, quality);
}

}  // namespace

std::optional<std::size_t> WorkBytesFor(PictureType type, std::span<const std::uint8_t> file,
                                        const ReadLimits& limits, int quality) {
    return WorkBytesFor(type, file, file.size(), limits, quality);
}

std::optional<std::size_t> WorkBytesFor(PictureType type, std::span<const std::uint8_t> head,
                                        std::uint64_t file_size, const ReadLimits& limits,
                                        int quality) {
    const std::size_t reading =
        limits.memory_budget > file_size ? limits.memory_budget - file_size : 0;
    const std::optional<Shape> shape = ShapeOf(type, head);
    if (!shape) return std::nullopt;
    // A reader takes no more than its budget: a picture beyond it fails before it allocates.
    const std::size_t decoding =
        std::min(reading, Sum({checked_mul(shape->width, shape->height, 3), shape->decoder}));
    if (decoding == reading && reading < Sum({checked_mul(shape->width, shape->height, 3)}))
        return decoding;
    return Sum({decoding, EncoderBytes(*shape), StreamBytes(*shape, quality)});
}

std::optional<std::size_t> PngHeadRoom(std::span<const std::uint8_t> head, std::uint64_t file_size,
                                       const ReadLimits& limits) {
    // Interlaced rows are drawn into a bitmap of their own.
    if (file_size > std::numeric_limits<std::size_t>::max() || head.size() < 29 || head[28] != 0)
        return std::nullopt;
    const std::optional<Shape> shape = PngShape(head);
    if (!shape) return std::nullopt;
    const std::size_t depth = head[24];
    const std::size_t channels = head[25] == 2 ? 3 : head[25] == 4 ? 2 : head[25] == 6 ? 4 : 1;
    const std::optional<std::size_t> row_bits = checked_mul(shape->width, channels, depth);
    if (!row_bits) return std::nullopt;
    const std::size_t row_bytes = (*row_bits + 7) / 8;
    const std::size_t file = static_cast<std::size_t>(file_size);
    // The rows inflated (a filter byte each) or drawn, whichever is larger, a row more, and
    // the margin the compressed stream keeps below them, which grows with the stream.
    const std::size_t rows = std::max(Sum({checked_mul(shape->height, row_bytes + 1)}),
                                      Sum({checked_mul(shape->width, shape->height, 3)}));
    const std::size_t room = Sum({rows, std::max(row_bytes, 3 * shape->width) + 1,
                                  std::max<std::size_t>(256 * 1024, file / 32)});
    const std::size_t block = std::max(room, file);
    if (block >= limits.memory_budget) return std::nullopt;
    return block;
}

}  // namespace zumbrela
