#include "imaging/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "imaging/checked.h"
#include "imaging/read_error.h"
#include "platform/error.h"

// Leniencies, each deliberate and tested:
// - short_pixel_data: pixel data is never taken from beyond the end of the file; the bytes
//   that are missing read as zero (colour table entry 0, or black for direct colours).
// - offset_into_headers: a pixel data offset that points into the headers or the colour
//   table (0 included) means the data follows the colour table directly.
// - rle_unwritten_pixels: pixels an RLE stream skips (delta, end of line, end of bitmap, or
//   data that stops early) take colour table entry 0, as zero bytes would.
// - rle_run_past_row_end: run and absolute pixels beyond the right edge are dropped, never
//   wrapped onto the next row.
// - index_past_colour_table: an index past the colour table's end is drawn black.

namespace zumbrela {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kCoreHeaderBytes = 12;
constexpr std::size_t kInfoHeaderBytes = 40;
// From this size on the info header carries the three colour masks itself.
constexpr std::size_t kHeaderWithMasksBytes = 52;
constexpr std::size_t kMaxColourTableBytes = 1024;

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

struct Rgb {
    std::uint8_t red, green, blue;
};
using Palette = std::array<Rgb, 256>;

// Every check shows the user the same words; the check itself travels with them.
[[noreturn]] void Invalid(ReadCheck check) { throw ReadError(check, "Bitmap image is not valid"); }

std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct BmpHeader {
    int width = 0;
    int height = 0;
    bool top_down = false;
    int bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t image_size = 0;
    std::array<std::uint32_t, 3> masks{};  // red, green, blue
    std::size_t colour_table = 0;          // where the table starts
    std::size_t colour_entries = 0;
    std::size_t entry_bytes = 4;
    std::size_t pixel_data = 0;  // where the pixel data starts
};

// The check a compression fails at this bit count and row order, if any.
std::optional<ReadCheck> CompressionFault(std::uint32_t compression, int bits, bool top_down) {
    switch (compression) {
        case kRgb: return std::nullopt;
        case kRle8:
        case kRle4:
            if (bits != (compression == kRle8 ? 8 : 4))
                return ReadCheck::kBmpCompressionForOtherBits;
            // Compressed bitmaps are stored bottom-up only.
            if (top_down) return ReadCheck::kBmpRunLengthTopDown;
            return std::nullopt;
        case kBitFields:
            if (bits == 16 || bits == 32) return std::nullopt;
            return ReadCheck::kBmpCompressionForOtherBits;
        default: return ReadCheck::kBmpUnknownCompression;
    }
}

// Every header field is checked here, before anything is allocated. `file` holds the file's
// first bytes, at least up to the end of the masks that may follow the info header, or the
// whole file; `file_size` is the whole file's.
BmpHeader ReadHeaders(std::span<const std::uint8_t> file, std::size_t file_size) {
    if (file_size < kFileHeaderBytes + 4) Invalid(ReadCheck::kBmpFileHeaderCut);
    if (file[0] != 'B' || file[1] != 'M') Invalid(ReadCheck::kBmpNoSignature);
    const std::uint32_t pixel_offset = ReadU32(file.data() + 10);
    const std::uint32_t header_bytes = ReadU32(file.data() + kFileHeaderBytes);
    if (header_bytes != kCoreHeaderBytes && header_bytes < kInfoHeaderBytes) {
        Invalid(ReadCheck::kBmpUnknownHeaderSize);
    }
    if (header_bytes > file_size - kFileHeaderBytes) Invalid(ReadCheck::kBmpHeaderCut);

    const std::uint8_t* h = file.data() + kFileHeaderBytes;
    BmpHeader header;
    std::uint32_t planes = 0;
    std::uint32_t used_colours = 0;
    std::int64_t height = 0;
    if (header_bytes == kCoreHeaderBytes) {
        header.width = ReadU16(h + 4);
        height = ReadU16(h + 6);
        planes = ReadU16(h + 8);
        header.bits = ReadU16(h + 10);
        header.entry_bytes = 3;
    } else {
        const auto width = static_cast<std::int32_t>(ReadU32(h + 4));
        if (width < 0) Invalid(ReadCheck::kBmpNegativeWidth);
        header.width = width;
        height = static_cast<std::int32_t>(ReadU32(h + 8));
        planes = ReadU16(h + 12);
        header.bits = ReadU16(h + 14);
        header.compression = ReadU32(h + 16);
        header.image_size = ReadU32(h + 20);
        used_colours = ReadU32(h + 32);
    }
    if (planes != 1) Invalid(ReadCheck::kBmpPlanesNotOne);
    if (height < 0) {
        if (height == std::numeric_limits<std::int32_t>::min()) {
            Invalid(ReadCheck::kBmpHeightOutOfRange);
        }
        header.top_down = true;
        height = -height;
    }
    header.height = static_cast<int>(height);
    switch (header.bits) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32: break;
        default: Invalid(ReadCheck::kBmpUnknownBitCount);
    }
    if (const auto fault = CompressionFault(header.compression, header.bits, header.top_down)) {
        Invalid(*fault);
    }

    std::size_t pos = kFileHeaderBytes + header_bytes;
    if (header.compression == kBitFields) {
        const std::uint8_t* masks = nullptr;
        if (header_bytes >= kHeaderWithMasksBytes) {
            masks = h + kInfoHeaderBytes;
        } else {
            if (file_size - pos < 12) Invalid(ReadCheck::kBmpMasksCut);
            masks = file.data() + pos;
            pos += 12;
        }
        header.masks = {ReadU32(masks), ReadU32(masks + 4), ReadU32(masks + 8)};
    } else if (header.bits == 16) {
        header.masks = {0x7C00, 0x03E0, 0x001F};
    } else if (header.bits == 32) {
        header.masks = {0xFF0000, 0x00FF00, 0x0000FF};
    }

    header.colour_entries = used_colours != 0  ? used_colours
                            : header.bits <= 8 ? std::size_t{1} << header.bits
                                               : 0;
    const auto table_bytes = checked_mul(header.colour_entries, header.entry_bytes);
    if (!table_bytes || *table_bytes > kMaxColourTableBytes) {
        Invalid(ReadCheck::kBmpColourTableTooLarge);
    }
    if (*table_bytes > file_size - pos) Invalid(ReadCheck::kBmpColourTableCut);
    header.colour_table = pos;
    pos += *table_bytes;
    header.pixel_data = std::max<std::size_t>(pixel_offset, pos);  // offset_into_headers
    return header;
}

Palette ReadPalette(std::span<const std::uint8_t> file, const BmpHeader& header) {
    Palette palette{};  // index_past_colour_table: black
    const std::size_t entries = std::min(header.colour_entries, palette.size());
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = file.data() + header.colour_table + i * header.entry_bytes;
        palette[i] = Rgb{entry[2], entry[1], entry[0]};
    }
    return palette;
}

// One channel of a bit-field pixel, widened to 8 bits with rounding.
class Channel {
public:
    explicit Channel(std::uint32_t mask)
        : mask_(mask),
          shift_(mask == 0 ? 0 : std::countr_zero(mask)),
          max_(static_cast<std::uint64_t>(mask) >> shift_) {}

    std::uint8_t operator()(std::uint32_t pixel) const {
        if (max_ == 0) return 0;
        // (pixel & mask) >> shift never exceeds max_, even for a mask with gaps.
        const std::uint64_t value = (pixel & mask_) >> shift_;
        return static_cast<std::uint8_t>((value * 255 + max_ / 2) / max_);
    }

private:
    std::uint32_t mask_;
    int shift_;
    std::uint64_t max_;
};

void ConvertIndexedRow(const std::uint8_t* in, int bits, int width, const Palette& palette,
                       std::uint8_t* out) {
    auto put = [&](unsigned index) {
        const Rgb colour = palette[index];
        out[0] = colour.red;
        out[1] = colour.green;
        out[2] = colour.blue;
        out += 3;
    };
    if (bits == 8) {
        for (int x = 0; x < width; ++x) put(in[x]);
        return;
    }
    // 1 and 4 bits: the leftmost pixel in the high bits of each byte.
    const int per_byte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int x = 0; x < width; x += per_byte) {
        const unsigned byte = *in++;
        const int n = std::min(per_byte, width - x);
        for (int i = 0; i < n; ++i) put((byte >> (8 - bits * (i + 1))) & mask);
    }
}

// Blue, green, red (and for 32 bits one byte more) to red, green, blue: the whole work of
// the common 24-bit file, so a plain loop the compiler can see through.
template <std::size_t kStep>
void ConvertBgrRow(const std::uint8_t* __restrict in, int width, std::uint8_t* __restrict out) {
    for (int x = 0; x < width; ++x, in += kStep, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

// Blue, green, red and a byte that is not looked at.
constexpr std::array<std::uint32_t, 3> kPlain32Masks = {0xFF0000, 0x00FF00, 0x0000FF};

class RowConverter {
public:
    RowConverter(const BmpHeader& header, const Palette& palette)
        : header_(header),
          palette_(palette),
          red_(header.masks[0]),
          green_(header.masks[1]),
          blue_(header.masks[2]),
          plain_32_(header.bits == 32 && header.masks == kPlain32Masks) {}

    void operator()(const std::uint8_t* in, std::uint8_t* out) const {
        const int width = header_.width;
        if (header_.bits <= 8) {
            ConvertIndexedRow(in, header_.bits, width, palette_, out);
        } else if (header_.bits == 24) {
            ConvertBgrRow<3>(in, width, out);
        } else if (plain_32_) {
            ConvertBgrRow<4>(in, width, out);  // the fourth byte (alpha or nothing) ignored
        } else if (header_.bits == 32) {
            for (int x = 0; x < width; ++x, in += 4, out += 3) Put(ReadU32(in), out);
        } else {
            for (int x = 0; x < width; ++x, in += 2, out += 3) Put(ReadU16(in), out);
        }
    }

private:
    void Put(std::uint32_t pixel, std::uint8_t* out) const {
        out[0] = red_(pixel);
        out[1] = green_(pixel);
        out[2] = blue_(pixel);
    }

    const BmpHeader& header_;
    const Palette& palette_;
    Channel red_, green_, blue_;
    bool plain_32_;
};

void ReadUncompressed(std::span<const std::uint8_t> data, const BmpHeader& header,
                      std::size_t stride, const Palette& palette, Bitmap& target,
                      std::vector<std::uint8_t>& short_row) {
    const RowConverter convert(header, palette);
    for (int r = 0; r < header.height; ++r) {
        const int y = header.top_down ? r : header.height - 1 - r;
        const std::size_t begin = static_cast<std::size_t>(r) * stride;
        const std::uint8_t* in = data.data() + std::min(begin, data.size());
        if (data.size() - std::min(begin, data.size()) < stride) {
            // short_pixel_data: what is left of the row, then zeros.
            const std::size_t have = begin < data.size() ? data.size() - begin : 0;
            std::fill(short_row.begin(), short_row.end(), std::uint8_t{0});
            if (have > 0) std::memcpy(short_row.data(), in, have);
            in = short_row.data();
        }
        convert(in, target.row(y));
    }
}

// Decodes RLE8 or RLE4 data into a bitmap already filled with colour table entry 0.
void ReadRunLength(std::span<const std::uint8_t> data, const BmpHeader& header,
                   const Palette& palette, Bitmap& target) {
    const bool four_bits = header.compression == kRle4;
    const std::size_t width = static_cast<std::size_t>(header.width);
    std::size_t x = 0;
    int r = 0;  // rows count from the bottom
    auto put = [&](unsigned index) {
        if (x < width) {
            std::uint8_t* out = target.row(header.height - 1 - r) + 3 * x;
            const Rgb colour = palette[index];
            out[0] = colour.red;
            out[1] = colour.green;
            out[2] = colour.blue;
        }
        // Past the edge x stays at the width: rle_run_past_row_end.
        x = std::min(x + 1, width);
    };
    auto nibble = [](std::uint8_t byte, std::size_t i) {
        return i % 2 == 0 ? unsigned{byte} >> 4 : unsigned{byte} & 0x0F;
    };

    std::size_t p = 0;
    while (r < header.height && data.size() - p >= 2) {
        const std::uint8_t count = data[p];
        const std::uint8_t value = data[p + 1];
        p += 2;
        if (count > 0) {
            const std::size_t n = std::min<std::size_t>(count, width - x);
            for (std::size_t i = 0; i < n; ++i) put(four_bits ? nibble(value, i) : value);
            continue;
        }
        switch (value) {
            case 0:  // end of line
                x = 0;
                ++r;
                break;
            case 1:  // end of bitmap
                return;
            case 2:  // delta: right and up
                if (data.size() - p < 2) return;
                x = std::min(x + data[p], width);
                r += data[p + 1];
                p += 2;
                break;
            default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
                const std::size_t bytes = four_bits ? (value + 1u) / 2 : value;
                const std::size_t have = std::min(bytes, data.size() - p);
                const std::size_t pixels =
                    four_bits ? std::min<std::size_t>(value, 2 * have) : have;
                for (std::size_t i = 0; i < pixels && x < width; ++i) {
                    put(four_bits ? nibble(data[p + i / 2], i) : data[p + i]);
                }
                p += std::min(bytes + (bytes & 1), data.size() - p);
                break;
            }
        }
    }
}

}  // namespace

namespace {

// Where a file's pixel rows lie and what reading them takes, with every check on the sizes.
struct PixelData {
    std::size_t stride = 0;
    std::size_t offset = 0;              // where the rows begin in the file (or its end)
    std::size_t bytes = 0;               // of them in the file
    std::span<const std::uint8_t> data;  // when the file is at hand
    bool run_length = false;
    bool short_data = false;
};

PixelData PixelLayoutOf(std::size_t file_size, const BmpHeader& header, const ReadLimits& limits) {
    // Rows are padded to whole 32-bit words; 2^31 pixels of 32 bits still fit 64 bits.
    const std::uint64_t row_bytes = (std::uint64_t{static_cast<std::uint32_t>(header.width)} *
                                         static_cast<std::uint32_t>(header.bits) +
                                     31) /
                                    32 * 4;
    const auto full_size = checked_mul(row_bytes, header.height);
    const auto bitmap_bytes = checked_mul(header.width, header.height, 3);
    if (!full_size || !bitmap_bytes) throw OutOfMemoryError();
    PixelData pixels;
    pixels.stride = static_cast<std::size_t>(row_bytes);  // height >= 1, so it fits

    pixels.run_length = header.compression == kRle8 || header.compression == kRle4;
    const std::size_t want =
        pixels.run_length && header.image_size != 0 ? header.image_size : *full_size;
    const std::size_t left = header.pixel_data < file_size ? file_size - header.pixel_data : 0;
    pixels.offset = std::min(header.pixel_data, file_size);
    pixels.bytes = std::min(want, left);
    pixels.short_data = !pixels.run_length && pixels.bytes < *full_size;
    const std::size_t extra = pixels.short_data ? pixels.stride : 0;
    if (*bitmap_bytes > limits.memory_budget || extra > limits.memory_budget - *bitmap_bytes) {
        throw OutOfMemoryError();
    }
    return pixels;
}

PixelData PixelDataOf(std::span<const std::uint8_t> file, const BmpHeader& header,
                      const ReadLimits& limits) {
    PixelData pixels = PixelLayoutOf(file.size(), header, limits);
    pixels.data = file.subspan(pixels.offset, pixels.bytes);
    return pixels;
}

// The order of rows the encoder takes as they lie, or nullopt for rows that must be drawn.
std::optional<PixelRows::Order> OrderAsTheyLie(const BmpHeader& header) {
    if (header.bits == 24) return PixelRows::Order::kBgr;
    if (header.bits == 32 && header.masks == kPlain32Masks) return PixelRows::Order::kBgrx;
    return std::nullopt;
}

}  // namespace

PictureTraits ReadBmp(std::span<const std::uint8_t> file, Bitmap& target,
                      const ReadLimits& limits) {
    if (file.empty()) {
        target.SetSize(0, 0, limits);
        return {};
    }
    const BmpHeader header = ReadHeaders(file, file.size());
    if (header.width == 0 || header.height == 0) {
        // Nothing to show; the same empty picture an empty file gives.
        target.SetSize(0, 0, limits);
        return {};
    }
    const PixelData pixels = PixelDataOf(file, header, limits);

    std::vector<std::uint8_t> short_row(pixels.short_data ? pixels.stride : 0);
    target.SetSize(header.width, header.height, limits);
    const Palette palette = ReadPalette(file, header);
    if (pixels.run_length) {
        const Rgb first = palette[0];
        target.Fill(first.red, first.green, first.blue);  // rle_unwritten_pixels
        ReadRunLength(pixels.data, header, palette, target);
    } else {
        ReadUncompressed(pixels.data, header, pixels.stride, palette, target, short_row);
    }
    return {};
}

std::optional<PixelRows> BmpRowsInFile(std::span<const std::uint8_t> file,
                                       const ReadLimits& limits) {
    if (file.empty()) return std::nullopt;
    const BmpHeader header = ReadHeaders(file, file.size());
    if (header.width == 0 || header.height == 0) return std::nullopt;
    // Held to the same limits as drawing it, so a picture is refused or taken alike.
    const PixelData pixels = PixelDataOf(file, header, limits);
    if (pixels.run_length || pixels.short_data) return std::nullopt;

    PixelRows rows;
    const std::optional<PixelRows::Order> order = OrderAsTheyLie(header);
    if (!order) return std::nullopt;
    rows.order = *order;
    rows.width = header.width;
    rows.height = header.height;
    const auto stride = static_cast<std::ptrdiff_t>(pixels.stride);
    if (header.top_down) {
        rows.top = pixels.data.data();
        rows.step = stride;
    } else {
        rows.top = pixels.data.data() + stride * (header.height - 1);
        rows.step = -stride;
    }
    return rows;
}

std::optional<BmpFileRows> BmpRowsWhereTheyLie(std::span<const std::uint8_t> head,
                                               std::uint64_t file_size,
                                               const ReadLimits& limits) noexcept {
    if (file_size == 0 || file_size > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    const auto size = static_cast<std::size_t>(file_size);
    // The headers and the masks after them must lie in the head; a header that claims more is
    // ReadBmp's to judge.
    if (head.size() < size) {
        if (head.size() < kFileHeaderBytes + 4) return std::nullopt;
        const std::uint64_t header_bytes = ReadU32(head.data() + kFileHeaderBytes);
        if (head.size() < kFileHeaderBytes + header_bytes + 12) return std::nullopt;
    }
    try {
        const BmpHeader header = ReadHeaders(head, size);
        if (header.width == 0 || header.height == 0) return std::nullopt;
        // As a file in memory is held to its budget, less the file.
        const PixelData pixels = PixelLayoutOf(size, header, LeftAfterFile(limits, size));
        const std::optional<PixelRows::Order> order = OrderAsTheyLie(header);
        if (pixels.run_length || !order) return std::nullopt;
        BmpFileRows rows;
        rows.width = header.width;
        rows.height = header.height;
        rows.order = *order;
        rows.top_down = header.top_down;
        rows.stride = pixels.stride;
        rows.offset = pixels.offset;
        rows.bytes = pixels.bytes;
        return rows;
    } catch (const Error&) {
        return std::nullopt;  // ReadBmp's to report, with the whole file
    }
}

RowFeed FeedFromFile(const BmpFileRows& rows, FileReader read) {
    RowFeed feed;
    feed.width = rows.width;
    feed.height = rows.height;
    feed.order = rows.order;
    feed.any_order = true;
    feed.fetch = [rows, read = std::move(read)](int first, int count,
                                                std::vector<std::uint8_t>& scratch) {
        // The rows asked for are one run of the file's bytes either way up.
        const std::size_t stored_first =
            static_cast<std::size_t>(rows.top_down ? first : rows.height - first - count);
        const std::size_t begin = stored_first * rows.stride;
        const std::size_t bytes = static_cast<std::size_t>(count) * rows.stride;
        if (scratch.size() < bytes) scratch.resize(bytes);
        // short_pixel_data: what the file does not hold reads as zero.
        const std::size_t have = begin < rows.bytes ? std::min(bytes, rows.bytes - begin) : 0;
        if (have > 0) read(rows.offset + begin, std::span(scratch.data(), have));
        std::fill(scratch.data() + have, scratch.data() + bytes, std::uint8_t{0});
        const auto stride = static_cast<std::ptrdiff_t>(rows.stride);
        PixelRows fetched;
        fetched.width = rows.width;
        fetched.height = count;
        fetched.order = rows.order;
        fetched.top = rows.top_down ? scratch.data() : scratch.data() + stride * (count - 1);
        fetched.step = rows.top_down ? stride : -stride;
        return fetched;
    };
    return feed;
}

}  // namespace zumbrela
