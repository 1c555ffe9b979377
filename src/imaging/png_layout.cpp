/*
 * Turns raw PNG bytes and a judged header into positions and byte counts, without allocating or
 * throwing. ChunkCursor::Next bounds-checks a frame before filling a Chunk, and the Chunk's own
 * methods read through its pointer unchecked, so they may be called only after kChunk. The size
 * functions build on one another: PassesOf splits the picture, RowBytes measures a pass's row, and
 * InflatedSize adds them up.
 */
#include "imaging/png_layout.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cstring>

#include "imaging/checked.h"
#include "imaging/png_rows.h"

namespace zumbrela::png {

std::uint32_t Be32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

bool Chunk::Is(const char (&name)[5]) const noexcept { return std::memcmp(type, name, 4) == 0; }

bool Chunk::CrcRight() const noexcept {
    // Type and data lie side by side, so one run of length + 4 bytes covers both; the length field
    // is not part of the sum.
    return stored_crc() == libdeflate_crc32(0, type, std::size_t{length} + 4);
}

ChunkCursor::Status ChunkCursor::Next(Chunk& chunk) noexcept {
    // The first test keeps the subtraction from wrapping when the cursor starts beyond a short
    // file.
    if (at_ > file_.size() || file_.size() - at_ < 8) return Status::kHeaderCut;
    const std::uint32_t length = Be32(&file_[at_]);
    if (length > kMaxChunkLength) {
        chunk.offset = at_;
        chunk.length = length;
        return Status::kLengthOver31Bits;
    }
    if (file_.size() - at_ - 8 < std::size_t{length} + 4) return Status::kChunkCut;
    chunk.offset = at_;
    chunk.length = length;
    chunk.type = &file_[at_ + 4];
    at_ = chunk.end();
    return Status::kChunk;
}

int Channels(std::uint8_t colour_type) noexcept {
    switch (colour_type) {
        case kRgb: return 3;
        case kGreyAlpha: return 2;
        case kRgba: return 4;
        default: return 1;
    }
}

std::size_t RowBytes(std::uint32_t columns, const ImageHeader& h) noexcept {
    // Rounds up to whole bytes: 10 columns of 1-bit grey give (10 + 7) / 8 = 2.
    return (std::size_t{columns} * static_cast<std::size_t>(Channels(h.colour_type)) * h.bit_depth +
            7) /
           8;
}

std::array<Pass, 7> PassesOf(const ImageHeader& h) noexcept {
    std::array<Pass, 7> passes{};
    if (!h.interlace) {
        // The other six passes stay zeroed, so callers skip them as empty.
        passes[0] = {0, 0, 1, 1, h.width, h.height};
        return passes;
    }
    for (int p = 0; p < 7; ++p)
        passes[p] = {static_cast<std::uint32_t>(PNG_PASS_START_COL(p)),
                     static_cast<std::uint32_t>(PNG_PASS_START_ROW(p)),
                     static_cast<std::uint32_t>(PNG_PASS_COL_OFFSET(p)),
                     static_cast<std::uint32_t>(PNG_PASS_ROW_OFFSET(p)),
                     static_cast<std::uint32_t>(PNG_PASS_COLS(h.width, p)),
                     static_cast<std::uint32_t>(PNG_PASS_ROWS(h.height, p))};
    return passes;
}

void PlacePassRow(const Pass& pass, const std::uint8_t* drawn, std::uint8_t* out) noexcept {
    out += std::size_t{pass.x0} * 3;
    for (std::uint32_t i = 0; i < pass.columns; ++i)
        std::memcpy(out + std::size_t{i} * pass.dx * 3, drawn + std::size_t{i} * 3, 3);
}

std::optional<std::size_t> InflatedSize(const ImageHeader& header) {
    std::size_t total = 0;
    for (const Pass& pass : PassesOf(header)) {
        // An empty pass has no filter bytes either; without this, zero columns would still count
        // one byte a row.
        if (pass.columns == 0 || pass.rows == 0) continue;
        const auto bytes = checked_mul(RowBytes(pass.columns, header) + 1, pass.rows);
        if (!bytes || *bytes > SIZE_MAX - total) return std::nullopt;
        total += *bytes;
    }
    return total;
}

std::size_t ImageDataLimit(const ImageHeader& h) {
    // libpng's own reckoning, kept to the letter: whole bytes per sample even below 8 bits,
    // and 6 more a row for Adam7's passes.
    std::size_t row_factor = std::size_t{h.width} *
                                 static_cast<std::size_t>(Channels(h.colour_type)) *
                                 (h.bit_depth > 8 ? 2 : 1) +
                             1 + (h.interlace ? 6 : 0);
    std::size_t rows = kMaxChunkLength;
    if (h.height <= 0xFFFFFFFFu / row_factor) rows = std::size_t{h.height} * row_factor;
    // Capping the divisor counts several blocks for a wide row: 60001 bytes give 60001 / 32566 + 1
    // = 2.
    row_factor = std::min<std::size_t>(row_factor, 32566);
    return rows + 6 + 5 * (rows / row_factor + 1);
}

}  // namespace zumbrela::png
