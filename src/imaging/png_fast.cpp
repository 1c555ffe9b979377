#include "imaging/png_fast.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "imaging/baseline_encoder.h"
#include "imaging/checked.h"
#include "imaging/png_layout.h"
#include "imaging/png_rows.h"
#include "imaging/png_unfilter.h"
#include "imaging/read_error.h"
#include "platform/error.h"
#include "platform/large_memory.h"

namespace zumbrela::png {
namespace {

// A worker keeps its inflate buffers from picture to picture, so that a pass does not fault
// fresh pages in for every file; beyond this much they are handed back after each picture.
constexpr std::size_t kKeptScratchBytes = 128u * 1024 * 1024;
constexpr std::size_t kKeptGaps = 64 * 1024;

// libpng refuses a chunk type that is not four ASCII letters.
bool LettersOnly(const std::uint8_t* type) {
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = type[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// The largest chunk libpng reads before it stops with "chunk data is too large": the
// metadata cap we give it, raised for IDAT to what the picture's rows could need.
std::size_t ChunkLengthLimit(const ImageHeader& h, bool idat, std::size_t metadata_limit) {
    std::size_t limit = kMaxChunkLength;
    if (metadata_limit > 0 && metadata_limit < limit) limit = metadata_limit;
    if (!idat) return limit;
    return std::max(limit, std::min<std::size_t>(ImageDataLimit(h), kMaxChunkLength));
}

// A buffer that grows and is kept for the next picture on the same thread.
class Scratch {
public:
    std::uint8_t* Get(std::size_t size) {
        if (size > capacity_) {
            bytes_.reset();
            capacity_ = 0;
            bytes_ = AllocateLargeBlock(size);
            if (!bytes_) return nullptr;
            capacity_ = size;
        }
        return bytes_.get();
    }
    void Trim() {
        if (capacity_ > kKeptScratchBytes) {
            bytes_.reset();
            capacity_ = 0;
        }
    }

private:
    LargeBlock bytes_;
    std::size_t capacity_ = 0;
};

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The CRC of one IDAT chunk and the length and type of the next, which gathering the stream
// in place moves data over.
constexpr std::size_t kIdatGap = 12;
using IdatGap = std::array<std::uint8_t, kIdatGap>;

struct ThreadBuffers {
    Scratch inflated;
    std::vector<IdatGap> gaps;
    // Where each IDAT chunk begins in the file, for gathering the stream at the buffer's end.
    std::vector<std::size_t> idats;
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
};

thread_local ThreadBuffers t_buffers;

class TrimOnExit {
public:
    TrimOnExit() = default;
    ~TrimOnExit() {
        t_buffers.inflated.Trim();
        // Kept for a pass of ordinary files; a file of very many chunks gives its share back.
        if (t_buffers.gaps.capacity() > kKeptGaps) std::vector<IdatGap>().swap(t_buffers.gaps);
        if (t_buffers.idats.capacity() > kKeptGaps)
            std::vector<std::size_t>().swap(t_buffers.idats);
    }
    TrimOnExit(const TrimOnExit&) = delete;
    TrimOnExit& operator=(const TrimOnExit&) = delete;
};

// What the chunk walk keeps for drawing.
struct Chunks {
    std::array<std::array<std::uint8_t, 3>, 256> palette{};
    std::size_t palette_size = 0;
    std::array<std::uint8_t, 256> palette_alpha{};
    std::size_t alpha_count = 0;
    std::optional<std::array<std::uint16_t, 3>> key;
    const std::uint8_t* first_idat = nullptr;  // its data
    std::size_t first_idat_offset = 0;         // its chunk
    std::size_t idat_bytes = 0;
    std::size_t idat_chunks = 0;
};

// Walks every chunk up to IEND as libpng would, checking the CRC of every chunk but IDAT
// (InPlaceStream checks those). Anything libpng would stop at, warn about, or treat in its
// own way (a chunk out of its place, a second PLTE or tRNS, a tRNS it ignores, an empty or
// late IDAT) makes the walk give up.
bool WalkChunks(std::span<const std::uint8_t> file, const ImageHeader& h,
                std::size_t metadata_limit, Chunks& out) {
    enum { kBeforeData, kInData, kAfterData } data_state = kBeforeData;
    bool seen_trns = false;
    ChunkCursor cursor(file);
    Chunk chunk;
    for (bool first = true;; first = false) {
        if (cursor.Next(chunk) != ChunkCursor::Status::kChunk) return false;
        const std::uint32_t length = chunk.length;
        const std::uint8_t* type = chunk.type;
        const std::uint8_t* data = chunk.data();
        if (!LettersOnly(type)) return false;
        const bool idat = chunk.Is("IDAT");
        // The CRC of IDAT data is checked as it is gathered, while the data is in the cache.
        if (!idat && !chunk.CrcRight()) return false;
        if (length > ChunkLengthLimit(h, idat, metadata_limit)) return false;

        if (first) {
            if (!chunk.Is("IHDR") || length != 13) return false;
            continue;
        }
        if (idat) {
            if (length == 0 || data_state == kAfterData) return false;
            data_state = kInData;
            if (!out.first_idat) {
                out.first_idat = data;
                out.first_idat_offset = chunk.offset;
            }
            out.idat_bytes += length;
            ++out.idat_chunks;
            continue;
        }
        if (data_state == kInData) data_state = kAfterData;
        if (chunk.Is("IEND")) return length == 0 && data_state != kBeforeData;
        if (chunk.Is("PLTE")) {
            if (h.colour_type != kPalette || out.palette_size != 0 || data_state != kBeforeData ||
                length == 0 || length % 3 != 0 || length / 3 > (1u << h.bit_depth))
                return false;
            out.palette_size = length / 3;
            for (std::size_t i = 0; i < out.palette_size; ++i)
                std::memcpy(out.palette[i].data(), data + 3 * i, 3);
        } else if (chunk.Is("tRNS")) {
            if (seen_trns || data_state != kBeforeData) return false;
            seen_trns = true;
            if (h.colour_type == kGrey && length == 2) {
                out.key = std::array<std::uint16_t, 3>{
                    static_cast<std::uint16_t>((data[0] << 8) | data[1]), 0, 0};
            } else if (h.colour_type == kRgb && length == 6) {
                out.key = std::array<std::uint16_t, 3>{
                    static_cast<std::uint16_t>((data[0] << 8) | data[1]),
                    static_cast<std::uint16_t>((data[2] << 8) | data[3]),
                    static_cast<std::uint16_t>((data[4] << 8) | data[5])};
            } else if (h.colour_type == kPalette && out.palette_size != 0 && length != 0 &&
                       length <= out.palette_size) {
                out.alpha_count = length;
                std::memcpy(out.palette_alpha.data(), data, length);
            } else {
                return false;
            }
        } else if ((type[0] & 0x20) == 0) {
            // A second IHDR, or any other critical chunk: libpng's to judge.
            return false;
        }
    }
}

// The compressed stream, made one piece inside the file's own bytes: each IDAT's data is
// moved down to follow the data before it, over the 12 bytes of CRC, length and type that
// stood between them, each chunk's CRC checked just before its data moves. A pass of large
// PNGs (libpng writes 8 KiB chunks) so needs no second buffer as large as the file.
// Unless the picture is kept, the end of its life undoes every move, so that a file left to
// libpng is the file as it was read.
class InPlaceStream {
public:
    InPlaceStream(std::span<std::uint8_t> file, const Chunks& chunks)
        : file_(file),
          first_offset_(chunks.first_idat_offset),
          chunks_(chunks.idat_chunks),
          gaps_(t_buffers.gaps) {
        gaps_.clear();
    }
    ~InPlaceStream() {
        if (!kept_) PutBack();
    }
    InPlaceStream(const InPlaceStream&) = delete;
    InPlaceStream& operator=(const InPlaceStream&) = delete;

    // Null for a CRC error, or when there is no memory to keep the headers aside.
    const std::uint8_t* Gather() {
        try {
            gaps_.reserve(chunks_ - 1);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        // A move covers only the frame before the chunk it moves and the data before that, so
        // the cursor still finds every chunk after it as the file was; end_ is where the next
        // chunk's data goes.
        ChunkCursor cursor(file_, first_offset_);
        Chunk chunk;
        std::uint8_t* const first = file_.data() + first_offset_ + 8;
        end_ = first;
        for (std::size_t i = 0; i < chunks_; ++i) {
            if (cursor.Next(chunk) != ChunkCursor::Status::kChunk || !chunk.CrcRight())
                return nullptr;
            if (i > 0) {
                // This chunk's header and the CRC before it: the move below may cover them.
                std::uint8_t* const place = file_.data() + chunk.offset;
                std::memcpy(gaps_.emplace_back().data(), place - 4, kIdatGap);
                std::memmove(end_, place + 8, chunk.length);
            }
            end_ += chunk.length;
        }
        return first;
    }

    // The picture was drawn: the file's bytes stay as the stream left them.
    void Keep() { kept_ = true; }

private:
    // Moves every moved chunk's data back up, the last first, so that no data yet to move is
    // covered: chunk i sits 12i bytes below its place, above where chunk i - 1 now ends.
    void PutBack() {
        for (std::size_t i = gaps_.size(); i-- > 0;) {
            const std::uint32_t length = Be32(gaps_[i].data() + 4);
            std::uint8_t* data = end_ - length;
            std::uint8_t* place = data + kIdatGap * (i + 1);
            std::memmove(place, data, length);
            std::memcpy(place - kIdatGap, gaps_[i].data(), kIdatGap);
            end_ = data;
        }
        gaps_.clear();
    }

    std::span<std::uint8_t> file_;
    std::size_t first_offset_;
    std::size_t chunks_;
    // The 12 bytes before each moved chunk's data, in the file as it was.
    std::vector<IdatGap>& gaps_;
    std::uint8_t* end_ = nullptr;
    bool kept_ = false;
};

// Unfilters and draws every row, taking the Adam7 passes' rows in the order they were
// inflated and summing each into `adler` (Adler-32) just before it is unfiltered, while it is
// in the cache. Gives false at the first unknown filter byte, which is libpng's to report;
// the bitmap is then only storage, so the rows drawn before it do no harm.
bool Draw(std::uint8_t* inflated, const ImageHeader& h, const RowConverter& c, std::uint8_t* pixels,
          std::uint8_t* rgb, std::uint32_t& adler) {
    const std::size_t stride = std::size_t{h.width} * 3;
    const int pixel_bytes = std::max(1, Channels(h.colour_type) * h.bit_depth / 8);
    std::uint8_t* at = inflated;
    for (const Pass& pass : PassesOf(h)) {
        if (pass.columns == 0 || pass.rows == 0) continue;
        const std::size_t row_bytes = RowBytes(pass.columns, h);
        const std::uint8_t* prior = nullptr;
        for (std::uint32_t r = 0; r < pass.rows; ++r) {
            std::uint8_t* raw = at + 1;
            const std::uint8_t filter = at[0];
            adler = libdeflate_adler32(adler, at, row_bytes + 1);
            at += row_bytes + 1;
            const std::uint32_t y = pass.y0 + r * pass.dy;
            std::uint8_t* out = pixels + stride * y;
            if (!h.interlace && !c.convert) {
                // The unfiltered row is the drawn row: unfiltered straight into the bitmap,
                // with the bitmap's row above as the row above.
                if (!Unfilter(filter, raw, out, prior, row_bytes, pixel_bytes)) return false;
                prior = out;
                continue;
            }
            if (!Unfilter(filter, raw, raw, prior, row_bytes, pixel_bytes)) return false;
            prior = raw;
            if (!h.interlace) {
                c.convert(c, raw, out, pass.columns);
                continue;
            }
            const std::uint8_t* drawn = raw;
            if (c.convert) {
                c.convert(c, raw, rgb, pass.columns);
                drawn = rgb;
            }
            PlacePassRow(pass, drawn, out);
        }
    }
    return true;
}

// The room drawing over the inflated rows needs without interlacing: the rows are inflated
// into the end of the room and drawn from its start, each drawn row landing below the
// inflated rows still to be read. Row y ends at 3w(y + 1), and the inflated row y starts at
// room - inflated + y(r + 1) + 1 for rows of r bytes, which is never less while
// room >= inflated + 3w and room >= 3wh + r. So one block serves both, instead of a bitmap and
// a buffer as large. Rows inflated higher in a larger block stay clear all the more.
std::optional<std::size_t> DrawingRoom(const ImageHeader& h, std::size_t bitmap_bytes,
                                       std::size_t inflated_bytes) {
    const std::size_t slack = std::max(RowBytes(h.width, h), std::size_t{h.width} * 3) + 1;
    const std::size_t room = std::max(bitmap_bytes, inflated_bytes);
    if (room > SIZE_MAX - slack) return std::nullopt;
    return room + slack;
}

// zlib, as libpng sets it up, keeps only the window the stream's header names; with a window
// below 32 KiB it refuses distances this inflater takes. Unless the whole image fits in that
// window, such a stream is libpng's.
bool WindowTaken(const Chunks& chunks, std::size_t inflated_bytes) {
    if (chunks.idat_bytes < 2) return false;
    const unsigned window_bits = (chunks.first_idat[0] >> 4) + 8;
    if (window_bits > 15) return false;
    return window_bits == 15 || inflated_bytes <= (std::size_t{1} << window_bits);
}

// The zlib wrapper is taken apart here, exactly as libdeflate_zlib_decompress_ex does, so
// that the Adler-32 can be summed while the rows are drawn instead of in a pass of its own
// over the whole inflated data.
constexpr std::size_t kZlibHeader = 2;
constexpr std::size_t kZlibTrailer = 4;

bool ZlibHeaderRight(const std::uint8_t* stream, std::size_t bytes) {
    if (bytes < kZlibHeader + kZlibTrailer) return false;
    const unsigned zlib_header = (unsigned{stream[0]} << 8) | stream[1];
    return zlib_header % 31 == 0 && ((zlib_header >> 8) & 0xF) == 8 && (zlib_header >> 12) <= 7 &&
           (zlib_header & 0x20) == 0;
}

// Inflates the whole stream of `bytes` into exactly `inflated_bytes` at `inflated` and gives
// the Adler-32 the stream ends with. The stream must end exactly where the IDAT data ends and
// give exactly the header's bytes: anything else, short or long, is a stream libpng would
// judge.
std::optional<std::uint32_t> Inflate(const std::uint8_t* stream, std::size_t bytes,
                                     std::uint8_t* inflated, std::size_t inflated_bytes) {
    std::size_t used_in = 0;
    std::size_t used_out = 0;
    const std::size_t deflate_bytes = bytes - kZlibHeader - kZlibTrailer;
    if (libdeflate_deflate_decompress_ex(t_buffers.decompressor.get(), stream + kZlibHeader,
                                         deflate_bytes, inflated, inflated_bytes, &used_in,
                                         &used_out) != LIBDEFLATE_SUCCESS ||
        used_in != deflate_bytes || used_out != inflated_bytes)
        return std::nullopt;
    return Be32(stream + kZlibHeader + deflate_bytes);
}

bool HaveDecompressor() {
    if (!t_buffers.decompressor) t_buffers.decompressor.reset(libdeflate_alloc_decompressor());
    return t_buffers.decompressor != nullptr;
}

RowConverter ConverterFor(const ImageHeader& header, const Chunks& chunks) {
    ColourRules rules;
    rules.gamma = header.gamma;
    rules.palette =
        std::span<const std::array<std::uint8_t, 3>>(chunks.palette.data(), chunks.palette_size);
    rules.palette_alpha =
        std::span<const std::uint8_t>(chunks.palette_alpha.data(), chunks.alpha_count);
    rules.key = chunks.key;
    return MakeRowConverter(static_cast<ColourType>(header.colour_type), header.bit_depth, rules);
}

// Below the stream in a buffer it is inflated in: room for the stream to run that far ahead
// of its output, and for the decompressor's reads and writes past where it stands. zlib ends
// a block every 16 Ki symbols, which at most cost 6 bytes for every 3 they give, so its
// streams never run ahead by more than about 50 KiB; other encoders' blocks are longer, and a
// thirty-second of the stream is more than any of them is near.
std::size_t StreamMargin(std::size_t stream_bytes) {
    constexpr std::size_t kLeast = 256 * 1024;
    return std::max(kLeast, stream_bytes / 32);
}

}  // namespace

bool ReadFast(std::span<std::uint8_t> file, const ImageHeader& header, Bitmap& target,
              const ReadLimits& limits) {
    Chunks chunks;
    if (!WalkChunks(file, header, limits.max_metadata_bytes, chunks)) return false;

    const std::optional<std::size_t> inflated_bytes = InflatedSize(header);
    const auto bitmap_bytes = checked_mul(header.width, header.height, 3);
    if (!inflated_bytes || !bitmap_bytes) return false;
    const bool in_block = header.interlace == 0;
    std::size_t room = 0;
    if (in_block) {
        const std::optional<std::size_t> drawing =
            DrawingRoom(header, *bitmap_bytes, *inflated_bytes);
        if (!drawing) return false;
        room = *drawing;
    }
    // What gathering the stream in place keeps aside; a chunk holds at least one byte of data,
    // so this is less than the file.
    const std::size_t gaps = (chunks.idat_chunks - 1) * kIdatGap;
    if (in_block ? !fits_within(limits.memory_budget, {room, gaps})
                 : !fits_within(limits.memory_budget, {*bitmap_bytes, *inflated_bytes,
                                                       std::size_t{header.width} * 3, gaps}))
        return false;
    if (!WindowTaken(chunks, *inflated_bytes)) return false;

    TrimOnExit trim;
    if (!HaveDecompressor()) return false;
    InPlaceStream in_place(file, chunks);
    const std::uint8_t* stream = in_place.Gather();
    if (!stream) return false;
    std::uint8_t* inflated = nullptr;
    const int old_width = target.width();
    const int old_height = target.height();
    if (in_block) {
        try {
            target.SetSize(static_cast<int>(header.width), static_cast<int>(header.height), limits,
                           room);
        } catch (const OutOfMemoryError&) {
            return false;
        }
        inflated = target.data() + (room - *inflated_bytes);
    } else {
        inflated = t_buffers.inflated.Get(*inflated_bytes);
        if (!inflated) return false;
    }
    // A file left to libpng leaves the bitmap's size as it was; its block is only storage.
    auto decline = [&] {
        ReadLimits any;
        any.memory_budget = SIZE_MAX;
        target.SetSize(old_width, old_height, any);
        return false;
    };
    if (!ZlibHeaderRight(stream, chunks.idat_bytes)) return decline();
    const std::optional<std::uint32_t> stored_adler =
        Inflate(stream, chunks.idat_bytes, inflated, *inflated_bytes);
    if (!stored_adler) return decline();

    const RowConverter converter = ConverterFor(header, chunks);
    // Rows without interlacing cover every pixel; Adam7 passes draw over white.
    std::vector<std::uint8_t> rgb;
    if (header.interlace) {
        rgb.resize(std::size_t{header.width} * 3);
        target.SetSize(static_cast<int>(header.width), static_cast<int>(header.height), limits);
        target.Fill(255, 255, 255);
    }
    std::uint32_t adler = 1;
    if (!Draw(inflated, header, converter, target.data(), rgb.data(), adler) ||
        adler != *stored_adler)
        return decline();
    in_place.Keep();
    return true;
}

namespace {

// What drawing a file inside its own buffer takes, found by the chunk walk alone.
struct InFilePlan {
    Chunks chunks;
    std::size_t inflated_bytes = 0;
    std::size_t margin = 0;
    std::size_t block = 0;
};

std::optional<InFilePlan> PlanInFile(std::span<const std::uint8_t> file, const ImageHeader& header,
                                     const ReadLimits& limits) {
    if (header.interlace) return std::nullopt;
    InFilePlan plan;
    if (!WalkChunks(file, header, limits.max_metadata_bytes, plan.chunks)) return std::nullopt;
    const std::optional<std::size_t> inflated_bytes = InflatedSize(header);
    if (!inflated_bytes || !WindowTaken(plan.chunks, *inflated_bytes)) return std::nullopt;
    // The stream sits at the buffer's end and the rows are inflated below it, ending the
    // margin lower: the stream must begin no lower than the rows do, and so may be longer than
    // the rows by the margin at most. The rows are unfiltered where they were inflated and
    // drawn only a few at a time, into the encoder's own buffers, so the block holds no
    // bitmap: the rows, the margin, and the file as read besides.
    const std::size_t stream_bytes = plan.chunks.idat_bytes;
    plan.margin = StreamMargin(stream_bytes);
    if (*inflated_bytes > SIZE_MAX - plan.margin || stream_bytes > *inflated_bytes + plan.margin)
        return std::nullopt;
    plan.inflated_bytes = *inflated_bytes;
    plan.block = std::max(*inflated_bytes + plan.margin, file.size());
    const std::size_t offsets = plan.chunks.idat_chunks * sizeof(std::size_t);
    if (!fits_within(limits.memory_budget, {plan.block, offsets})) return std::nullopt;
    return plan;
}

// No row of the stream names a filter the format does not have. Read before the rows are fed,
// so that a picture the encoder has begun never meets one.
bool FiltersKnown(const std::uint8_t* inflated, std::size_t row_bytes, std::uint32_t rows) {
    const std::size_t step = row_bytes + 1;
    for (std::uint32_t y = 0; y < rows; ++y)
        if (inflated[step * y] > kPaeth) return false;
    return true;
}

// A picture's inflated rows in its file's buffer, unfiltered in place as they are needed. A
// row once unfiltered is the row above for the next and stays where it lies: an 8-bit RGB row
// without gamma or key is handed to the encoder there, any other is drawn into the asking
// band's own buffer, so no bitmap is ever drawn. The rows of a picture fed to one band are
// unfiltered in order as it asks for them. Those of a cut picture lie in pieces, each beginning at
// a row whose filter reads no row above (None or Sub, or the first row), so that any thread may
// unfilter any piece while others work on theirs: the maker takes every piece still untaken from
// the top, and a band that needs rows of a piece nobody has taken unfilters it itself rather than
// wait for the maker to reach it.
class FedRows {
public:
    FedRows(std::uint8_t* inflated, const ImageHeader& h, const RowConverter& converter, bool cut)
        : inflated_(inflated),
          row_bytes_(RowBytes(h.width, h)),
          width_(static_cast<int>(h.width)),
          height_(static_cast<int>(h.height)),
          pixel_bytes_(std::max(1, Channels(h.colour_type) * h.bit_depth / 8)),
          converter_(converter) {
        if (!cut) return;
        // Pieces of a few rows at least, so that taking one costs little beside its rows.
        constexpr int kLeastRows = 32;
        starts_.push_back(0);
        for (int y = 1; y < height_; ++y) {
            const std::uint8_t filter = *Row(y);
            if ((filter == kNone || filter == kSub) && y - starts_.back() >= kLeastRows)
                starts_.push_back(y);
        }
        starts_.push_back(height_);
        states_ = std::make_unique<std::atomic<int>[]>(starts_.size() - 1);
    }
    FedRows(const FedRows&) = delete;
    FedRows& operator=(const FedRows&) = delete;

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }

    // One band's rows up to `end` unfiltered, in order.
    void UnfilterTo(int end) {
        for (; unfiltered_ < end; ++unfiltered_)
            if (!UnfilterRow(unfiltered_, unfiltered_ > 0)) throw UnknownFilter();
    }

    // The maker of a cut picture: every piece no band has taken.
    void Make() {
        for (std::size_t piece = 0; piece + 1 < starts_.size(); ++piece)
            if (Take(piece)) Unfilter(piece);
    }

    // A cut picture's rows [first, end) unfiltered, here or by whoever took their pieces.
    // Throws when a piece among them failed.
    void Need(int first, int end) {
        auto piece = static_cast<std::size_t>(
            std::upper_bound(starts_.begin(), starts_.end(), first) - starts_.begin() - 1);
        for (; piece + 1 < starts_.size() && starts_[piece] < end; ++piece) {
            if (Take(piece)) {
                Unfilter(piece);
            } else {
                WaitFor(piece);
            }
        }
    }

    // Rows [first, first + count), already unfiltered, as the encoder reads them.
    PixelRows Rows(int first, int count, std::vector<std::uint8_t>& scratch) const {
        const std::size_t step = row_bytes_ + 1;
        const std::uint8_t* const raw = Row(first) + 1;
        if (!converter_.convert)
            return {raw, static_cast<std::ptrdiff_t>(step), width_, count, PixelRows::Order::kRgb};
        const std::size_t stride = std::size_t{3} * static_cast<std::size_t>(width_);
        const std::size_t bytes = stride * static_cast<std::size_t>(count);
        if (scratch.size() < bytes) scratch.resize(bytes);
        for (int i = 0; i < count; ++i)
            converter_.convert(converter_, raw + step * static_cast<std::size_t>(i),
                               scratch.data() + stride * static_cast<std::size_t>(i),
                               static_cast<std::uint32_t>(width_));
        return {scratch.data(), static_cast<std::ptrdiff_t>(stride), width_, count,
                PixelRows::Order::kRgb};
    }

private:
    enum State : int { kFree, kTaken, kDone, kFailed };

    // Every filter byte is read before the rows are fed, so this stands only for a fault
    // there; it is what libpng says of such a row.
    static ReadError UnknownFilter() {
        return ReadError(ReadCheck::kPngLibrary, "PNG: bad adaptive filter value");
    }

    std::uint8_t* Row(int y) const noexcept {
        return inflated_ + (row_bytes_ + 1) * static_cast<std::size_t>(y);
    }

    // The first row of a piece reads no row above, which another thread may be writing.
    bool UnfilterRow(int y, bool above) {
        std::uint8_t* const at = Row(y);
        const std::uint8_t* const prior = above ? at + 1 - (row_bytes_ + 1) : nullptr;
        return png::Unfilter(at[0], at + 1, at + 1, prior, row_bytes_, pixel_bytes_);
    }

    bool Take(std::size_t piece) noexcept {
        int free = kFree;
        return states_[piece].compare_exchange_strong(free, kTaken, std::memory_order_acq_rel);
    }

    void Unfilter(std::size_t piece) {
        bool right = true;
        for (int y = starts_[piece]; right && y < starts_[piece + 1]; ++y)
            right = UnfilterRow(y, y > starts_[piece]);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            states_[piece].store(right ? kDone : kFailed, std::memory_order_release);
            failed_ = failed_ || !right;
        }
        more_.notify_all();
        if (!right) throw UnknownFilter();
    }

    void WaitFor(std::size_t piece) {
        if (states_[piece].load(std::memory_order_acquire) == kDone) return;
        std::unique_lock<std::mutex> lock(mutex_);
        more_.wait(lock, [&] {
            return failed_ || states_[piece].load(std::memory_order_acquire) == kDone;
        });
        if (states_[piece].load(std::memory_order_acquire) != kDone) throw UnknownFilter();
    }

    std::uint8_t* const inflated_;
    const std::size_t row_bytes_;
    const int width_;
    const int height_;
    const int pixel_bytes_;
    const RowConverter converter_;
    int unfiltered_ = 0;  // one band's
    // A cut picture's pieces: the first row of each, then the picture's height.
    std::vector<int> starts_;
    std::unique_ptr<std::atomic<int>[]> states_;
    std::mutex mutex_;
    std::condition_variable more_;
    bool failed_ = false;  // any piece; under mutex_
};

// Whether the encoder will cut the picture into bands on `bands`. The runner is asked how
// wide it is now only for a picture large enough to cut.
bool WillBeCut(const ImageHeader& h, const BandRunner* bands) {
    const int width = static_cast<int>(h.width);
    const int height = static_cast<int>(h.height);
    return bands && BaselineBandsFor(width, height, bands->width) > 1 &&
           BaselineBandsFor(width, height, bands->Width()) > 1;
}

// The encoder's way to the rows: unfiltered as its one band asks for them, or, for a picture
// it will cut into bands, by a maker running beside the bands and by the bands themselves.
RowFeed FeedFrom(std::shared_ptr<FedRows> rows, bool cut) {
    RowFeed feed;
    feed.width = rows->width();
    feed.height = rows->height();
    feed.order = PixelRows::Order::kRgb;
    if (cut) {
        feed.any_order = true;
        feed.make = [rows] { rows->Make(); };
        feed.fetch = [rows](int first, int count, std::vector<std::uint8_t>& scratch) {
            rows->Need(first, first + count);
            return rows->Rows(first, count, scratch);
        };
    } else {
        feed.fetch = [rows](int first, int count, std::vector<std::uint8_t>& scratch) {
            rows->UnfilterTo(first + count);
            return rows->Rows(first, count, scratch);
        };
    }
    return feed;
}

}  // namespace

std::optional<std::size_t> FastRowsRoom(std::span<const std::uint8_t> file,
                                        const ImageHeader& header, const ReadLimits& limits) {
    const std::optional<InFilePlan> plan = PlanInFile(file, header, limits);
    if (!plan) return std::nullopt;
    return plan->block;
}

RowsInFile FastRowsInFile(LargeBytes& file, const ImageHeader& header, const ReadLimits& limits,
                          const BandRunner* bands) {
    const std::optional<InFilePlan> plan = PlanInFile(file, header, limits);
    if (!plan) return RowsInFile::Left();
    const Chunks& chunks = plan->chunks;
    const std::size_t stream_bytes = chunks.idat_bytes;
    const std::size_t margin = plan->margin;
    const std::size_t block = plan->block;
    const std::size_t inflated_bytes = plan->inflated_bytes;

    TrimOnExit trim;
    if (!HaveDecompressor()) return RowsInFile::Left();
    std::vector<std::size_t>& idats = t_buffers.idats;
    idats.clear();
    try {
        idats.reserve(chunks.idat_chunks);
    } catch (const std::bad_alloc&) {
        return RowsInFile::Left();
    }
    ChunkCursor cursor(file, chunks.first_idat_offset);
    Chunk chunk;
    for (std::size_t i = 0; i < chunks.idat_chunks; ++i) {
        if (cursor.Next(chunk) != ChunkCursor::Status::kChunk) return RowsInFile::Left();
        idats.push_back(chunk.offset);
    }

    // A buffer too small is replaced by one large enough, the stream gathered straight into
    // it; the file as read is given back before anything is inflated. One large enough only
    // grows within its room, which keeps the file where it is.
    LargeBytes larger;
    try {
        if (file.capacity() < block) {
            larger.reserve(block + block / 8);
            larger.resize(block);
        } else {
            file.resize(block);
        }
    } catch (const std::bad_alloc&) {
        return RowsInFile::Left();
    }
    const std::span<const std::uint8_t> from(file.data(), file.size());
    std::uint8_t* const base = larger.empty() ? file.data() : larger.data();
    // From the last chunk to the first, each chunk's data goes just below the data gathered
    // before it. Every chunk so moves up, over the chunks after it, already moved, and never
    // over a chunk still to move or its CRC, checked just before.
    std::uint8_t* end = base + block;
    for (std::size_t i = idats.size(); i-- > 0;) {
        if (ChunkCursor(from, idats[i]).Next(chunk) != ChunkCursor::Status::kChunk ||
            !chunk.CrcRight())
            return larger.empty() ? RowsInFile::ReadAgain() : RowsInFile::Left();
        end -= chunk.length;
        std::memmove(end, chunk.data(), chunk.length);
    }
    if (!larger.empty()) {
        file.swap(larger);
        LargeBytes().swap(larger);
    }
    std::uint8_t* const pixels = file.data();
    const std::uint8_t* const stream = pixels + block - stream_bytes;
    std::uint8_t* const inflated = pixels + (block - margin - inflated_bytes);
    if (!ZlibHeaderRight(stream, stream_bytes)) return RowsInFile::ReadAgain();
    const std::optional<std::uint32_t> stored_adler =
        Inflate(stream, stream_bytes, inflated, inflated_bytes);
    if (!stored_adler) return RowsInFile::ReadAgain();

    // Every fault the rows could still show is looked for now, while the file can still be
    // read again for the reader that judges it: once the encoder has begun, a fault could only
    // end the picture with a message of our own.
    const std::size_t row_bytes = RowBytes(header.width, header);
    if (libdeflate_adler32(1, inflated, inflated_bytes) != *stored_adler ||
        !FiltersKnown(inflated, row_bytes, header.height))
        return RowsInFile::ReadAgain();
    const bool cut = WillBeCut(header, bands);
    return RowsInFile::Fed(FeedFrom(
        std::make_shared<FedRows>(inflated, header, ConverterFor(header, chunks), cut), cut));
}

}  // namespace zumbrela::png
