#include "imaging/png_reader.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/checked.h"
#include "imaging/png_fast.h"
#include "imaging/png_layout.h"
#include "imaging/png_rows.h"
#include "imaging/read_error.h"
#include "platform/error.h"

namespace zumbrela {
namespace {

// Kept for compatibility: png_picture_class_messages (docs/compatibility.md).
constexpr char kInvalidHeader[] =
    "The file being read is not a valid \"Portable Network Graphics\" image because it contains an "
    "invalid header. This file may be corrupted, try obtaining it again";
constexpr char kCrcError[] =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of "
    "data "
    "(crc error)";
constexpr char kUnexpectedEnd[] =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected "
    "end "
    "of the file.";
constexpr char kNoData[] = "This \"Portable Network Graphics\" image contains no data.";
constexpr char kTooLarge[] =
    "This \"Portable Network Graphics\" image is not supported because either its width or height "
    "exceeds the maximum size of 65535 pixels.";
constexpr char kInvalidCompressedData[] =
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: ";

using png::Chunk;
using png::ChunkCursor;
using png::kSignature;
// What the chunk walk finds before libpng reads a byte: IHDR, judged, and the first gAMA.
using Header = png::ImageHeader;

constexpr std::uint32_t kMaxSide = 65535;
// libpng's zlib state, window and IDAT read buffer, beside the rows we account for.
constexpr std::size_t kDecoderOverhead = 64 * 1024;
// libpng reads IDAT data in pieces of this size; larger pieces mean fewer CRC and inflate calls.
constexpr std::size_t kIdatReadSize = 64 * 1024;
// libpng's row buffers carry this much beyond the row itself.
constexpr std::size_t kRowSlack = 64;
// No chunk is kept today; the cap stands in case one ever is.
constexpr int kMaxKeptChunks = 128;

std::string TypeText(const std::uint8_t* type) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char ch = static_cast<char>(type[i]);
        text += (ch >= 0x20 && ch < 0x7F) ? ch : '?';
    }
    return text;
}

bool ValidDepth(std::uint8_t colour_type, std::uint8_t depth) {
    switch (colour_type) {
        case png::kGrey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case png::kPalette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case png::kRgb:
        case png::kGreyAlpha:
        case png::kRgba: return depth == 8 || depth == 16;
        default: return false;
    }
}

// The whole IHDR judged in one place, before anything is allocated.
Header CheckIhdr(const std::uint8_t* data) {
    Header h;
    h.width = png::Be32(data);
    h.height = png::Be32(data + 4);
    h.bit_depth = data[8];
    h.colour_type = data[9];
    h.interlace = data[12];
    if (h.width > kMaxSide || h.height > kMaxSide)
        throw ReadError(ReadCheck::kPngSideOver65535, kTooLarge);
    if (h.width == 0 || h.height == 0)
        throw ReadError(ReadCheck::kPngZeroSide, "PNG: zero width or height (" +
                                                     std::to_string(h.width) + " x " +
                                                     std::to_string(h.height) + ")");
    if (h.colour_type > png::kRgba || h.colour_type == 1 || h.colour_type == 5)
        throw ReadError(ReadCheck::kPngUnknownColourType,
                        "PNG: unknown colour type (" + std::to_string(h.colour_type) + ")");
    if (!ValidDepth(h.colour_type, h.bit_depth))
        throw ReadError(ReadCheck::kPngBadBitDepth,
                        "PNG: invalid bit depth " + std::to_string(h.bit_depth) +
                            " for colour type " + std::to_string(h.colour_type));
    if (data[10] != 0)
        throw ReadError(ReadCheck::kPngUnknownCompressionMethod,
                        "PNG: unknown compression method (" + std::to_string(data[10]) + ")");
    if (data[11] != 0)
        throw ReadError(ReadCheck::kPngUnknownFilterMethod,
                        "PNG: unknown filter method (" + std::to_string(data[11]) + ")");
    if (h.interlace > 1)
        throw ReadError(ReadCheck::kPngUnknownInterlaceMethod,
                        "PNG: unknown interlace method (" + std::to_string(h.interlace) + ")");
    return h;
}

// IDAT data beyond deflate's worst case for the rows, however it is split into chunks, is
// refused before anything is inflated: libpng inflates a stream to its end after the last
// row, so a few megabytes of data that go on inflating after the rows would cost minutes of
// CPU. libpng only warns of bytes an encoder leaves after the end of its stream, and such
// files are drawn, so this much beyond the worst case is still read; inflating it costs a
// fraction of a second at most.
constexpr std::size_t kImageDataAllowance = 64 * 1024;

void CheckImageDataLength(const Header& header, std::size_t idat_bytes) {
    const std::size_t limit = png::ImageDataLimit(header) + kImageDataAllowance;
    if (idat_bytes > limit)
        throw ReadError(ReadCheck::kPngImageDataOverLimit,
                        "PNG: image data beyond what deflate can need for the picture (" +
                            std::to_string(idat_bytes) + " bytes, at most " +
                            std::to_string(limit) + ")");
}

// Walks the chunk headers up to IEND so that a truncated file, a missing IHDR, IDAT or
// PLTE and an unknown critical chunk are told apart with their own messages before any
// memory is committed. CRCs, inflating and everything inside chunks are left to libpng.
Header ScanChunks(std::span<const std::uint8_t> file) {
    if (file.size() < sizeof kSignature ||
        std::memcmp(file.data(), kSignature, sizeof kSignature) != 0)
        throw ReadError(ReadCheck::kPngNoSignature, kInvalidHeader);
    Header header;
    bool seen_palette = false;
    bool seen_data = false;
    std::size_t idat_bytes = 0;
    ChunkCursor cursor(file);
    Chunk chunk;
    for (bool first = true;; first = false) {
        switch (cursor.Next(chunk)) {
            case ChunkCursor::Status::kChunk: break;
            case ChunkCursor::Status::kHeaderCut:
                throw ReadError(ReadCheck::kPngChunkHeaderCut, kUnexpectedEnd);
            case ChunkCursor::Status::kLengthOver31Bits:
                throw ReadError(
                    ReadCheck::kPngChunkLengthOver31Bits,
                    "PNG: chunk length " + std::to_string(chunk.length) + " exceeds 2^31 - 1");
            case ChunkCursor::Status::kChunkCut:
                throw ReadError(ReadCheck::kPngChunkCut, kUnexpectedEnd);
        }
        const std::uint32_t length = chunk.length;
        const std::uint8_t* type = chunk.type;
        const std::uint8_t* data = chunk.data();

        if (first) {
            if (!chunk.Is("IHDR"))
                throw ReadError(ReadCheck::kPngIhdrNotFirst,
                                "PNG: the first chunk is \"" + TypeText(type) + "\", not IHDR");
            if (length != 13)
                throw ReadError(ReadCheck::kPngIhdrLength,
                                "PNG: IHDR length " + std::to_string(length) + " is not 13");
            header = CheckIhdr(data);
        } else if (chunk.Is("IEND")) {
            if (!seen_data) throw ReadError(ReadCheck::kPngNoImageData, kNoData);
            CheckImageDataLength(header, idat_bytes);
            return header;
        } else if (chunk.Is("IDAT")) {
            if (!seen_data && header.colour_type == png::kPalette && !seen_palette)
                throw ReadError(ReadCheck::kPngPaletteMissing,
                                "PNG: palette picture without a PLTE chunk before its image data");
            seen_data = true;
            idat_bytes += length;
        } else if (chunk.Is("PLTE")) {
            seen_palette = true;
        } else if (chunk.Is("gAMA")) {
            // libpng is told to skip gAMA: it would drop values it finds implausible, while
            // every non-zero value is to be applied as stored. The first one before the
            // image data counts, as libpng would have it.
            if (!seen_data && !header.gamma && length == 4) header.gamma = png::Be32(data);
        } else if ((type[0] & 0x20) == 0 && !chunk.Is("IHDR")) {
            throw ReadError(ReadCheck::kPngUnknownCriticalChunk,
                            "PNG: unknown critical chunk \"" + TypeText(type) + "\"");
        }
    }
}

// zlib's result for a message libpng passes on from inflate ("IDAT: <message>").
std::optional<int> ZlibResultOf(std::string_view message) {
    constexpr std::string_view kPrefix = "IDAT: ";
    if (message.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    message.remove_prefix(kPrefix.size());
    struct Known {
        std::string_view text;
        int result;
    };
    static constexpr Known kKnown[] = {
        // inflate's own descriptions of a damaged stream
        {"incorrect header check", Z_DATA_ERROR},
        {"unknown compression method", Z_DATA_ERROR},
        {"invalid window size", Z_DATA_ERROR},
        {"unknown header flags set", Z_DATA_ERROR},
        {"header crc mismatch", Z_DATA_ERROR},
        {"invalid block type", Z_DATA_ERROR},
        {"invalid stored block lengths", Z_DATA_ERROR},
        {"too many length or distance symbols", Z_DATA_ERROR},
        {"invalid code lengths set", Z_DATA_ERROR},
        {"invalid bit length repeat", Z_DATA_ERROR},
        {"invalid code -- missing end-of-block", Z_DATA_ERROR},
        {"invalid literal/lengths set", Z_DATA_ERROR},
        {"invalid distances set", Z_DATA_ERROR},
        {"invalid literal/length code", Z_DATA_ERROR},
        {"invalid distance code", Z_DATA_ERROR},
        {"invalid distance too far back", Z_DATA_ERROR},
        {"incorrect data check", Z_DATA_ERROR},
        {"incorrect length check", Z_DATA_ERROR},
        // libpng's words for inflate results that carry no message
        {"invalid window size (libpng)", Z_DATA_ERROR},
        {"damaged LZ stream", Z_DATA_ERROR},
        {"missing LZ dictionary", Z_NEED_DICT},
        {"bad parameters to zlib", Z_STREAM_ERROR},
        {"truncated", Z_BUF_ERROR},
        {"insufficient memory", Z_MEM_ERROR},
        {"unsupported zlib version", Z_VERSION_ERROR},
        {"zlib IO error", Z_ERRNO},
    };
    for (const Known& known : kKnown)
        if (message == known.text) return known.result;
    return std::nullopt;
}

// Everything the libpng callbacks touch. Plain data only: libpng leaves by longjmp, which
// must not skip a destructor.
struct Session {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    std::size_t metadata_limit = 0;
    bool truncated = false;
    bool out_of_memory = false;
    int deferred_zlib_result = Z_OK;  // an inflate fault libpng only warned about
    char message[256] = {};
};

Session& SessionAt(void* pointer) { return *static_cast<Session*>(pointer); }

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    Session& s = SessionAt(png_get_error_ptr(png));
    std::snprintf(s.message, sizeof s.message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
    // After the last row libpng still inflates the end of the stream, Adler-32 included, but
    // only warns about a fault there. Damaged data is damaged wherever it is found.
    Session& s = SessionAt(png_get_error_ptr(png));
    if (!message) return;
    const std::optional<int> result = ZlibResultOf(message);
    if (!result) return;
    if (*result == Z_MEM_ERROR) s.out_of_memory = true;
    if (s.deferred_zlib_result == Z_OK) s.deferred_zlib_result = *result;
}

png_voidp OnMalloc(png_structp png, png_alloc_size_t size) {
    void* block = std::malloc(size);
    if (!block) SessionAt(png_get_mem_ptr(png)).out_of_memory = true;
    return block;
}

void OnFree(png_structp, png_voidp block) { std::free(block); }

void OnRead(png_structp png, png_bytep out, std::size_t length) {
    Session& s = SessionAt(png_get_io_ptr(png));
    if (length > s.size - s.at) {
        s.truncated = true;
        png_error(png, "read past the end of the file");
    }
    std::memcpy(out, s.data + s.at, length);
    s.at += length;
}

// The one place libpng may longjmp to. `step` and its callees hold only trivially
// destructible objects, so nothing is skipped on the way back here.
int RunGuarded(Session& s, void (*step)(Session&, void*), void* argument) {
    if (setjmp(png_jmpbuf(s.png))) return 1;
    step(s, argument);
    return 0;
}

void StartStep(Session& s, void*) {
    png_set_read_fn(s.png, &s, OnRead);
    png_set_sig_bytes(s.png, sizeof kSignature);
    // Ancillary chunks with a wrong CRC fail as critical ones do, instead of being dropped.
    png_set_crc_action(s.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped unread (its CRC is still
    // checked): gAMA is applied by our own rules, and sRGB, iCCP and cHRM have no effect.
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_user_limits(s.png, kMaxSide, kMaxSide);
    png_set_chunk_cache_max(s.png, kMaxKeptChunks);
    png_set_chunk_malloc_max(s.png, s.metadata_limit);
    // Out-of-range palette indices are drawn black by our tables; libpng's check would only
    // cost a pass over every row.
    png_set_check_for_invalid_index(s.png, 0);
    png_set_compression_buffer_size(s.png, kIdatReadSize);
    png_read_info(s.png, s.info);
}

struct PixelJob {
    const png::RowConverter* converter;
    const Header* header;
    Bitmap* target;
    std::uint8_t* raw;  // one full-width raw row
    std::uint8_t* rgb;  // one full-width drawn row, for Adam7 passes
};

void PixelsStep(Session& s, void* argument) {
    const PixelJob& job = *static_cast<const PixelJob*>(argument);
    const png::RowConverter& c = *job.converter;
    const std::uint32_t width = job.header->width;
    if (job.header->interlace == 0) {
        for (std::uint32_t y = 0; y < job.header->height; ++y) {
            std::uint8_t* out = job.target->row(static_cast<int>(y));
            if (c.in_place) {
                png_read_row(s.png, out, nullptr);
                if (c.convert) c.convert(c, out, out, width);
            } else {
                png_read_row(s.png, job.raw, nullptr);
                c.convert(c, job.raw, out, width);
            }
        }
    } else {
        // Without libpng's interlace handling each pass arrives as its own reduced picture;
        // every pixel goes straight to its place, so no full-size copy is ever held.
        for (const png::Pass& pass : png::PassesOf(*job.header)) {
            if (pass.columns == 0 || pass.rows == 0) continue;  // libpng skips empty passes too
            for (std::uint32_t r = 0; r < pass.rows; ++r) {
                png_read_row(s.png, job.raw, nullptr);
                const std::uint8_t* drawn = job.raw;
                if (c.convert) {
                    c.convert(c, job.raw, job.rgb, pass.columns);
                    drawn = job.rgb;
                }
                const std::uint32_t y = pass.y0 + r * pass.dy;
                png::PlacePassRow(pass, drawn, job.target->row(static_cast<int>(y)));
            }
        }
    }
    // Through IEND, so that the CRC of every chunk after the image data is checked too.
    png_read_end(s.png, nullptr);
}

// zlib's own name for its result, with the number, after the picture class's words.
ReadError InvalidCompressedData(ReadCheck check, int zlib_result) {
    return ReadError(check,
                     std::string(kInvalidCompressedData) + zError(zlib_result) + " (" +
                         std::to_string(zlib_result) + ")",
                     zlib_result);
}

[[noreturn]] void ThrowFailure(const Session& s) {
    if (s.out_of_memory) throw OutOfMemoryError();
    if (s.truncated) throw ReadError(ReadCheck::kPngReadPastEnd, kUnexpectedEnd);
    const std::string_view message = s.message;
    constexpr std::string_view kCrcSuffix = ": CRC error";
    if (message.size() >= kCrcSuffix.size() &&
        message.substr(message.size() - kCrcSuffix.size()) == kCrcSuffix)
        throw ReadError(ReadCheck::kPngBadCrc, kCrcError);
    if (const std::optional<int> result = ZlibResultOf(message)) {
        if (*result == Z_MEM_ERROR) throw OutOfMemoryError();
        throw InvalidCompressedData(ReadCheck::kPngBadCompressedData, *result);
    }
    throw ReadError(ReadCheck::kPngLibrary, "PNG: " + std::string(message));
}

class SessionGuard {
public:
    explicit SessionGuard(Session& s) : s_(s) {}
    ~SessionGuard() { png_destroy_read_struct(&s_.png, s_.info ? &s_.info : nullptr, nullptr); }
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

private:
    Session& s_;
};

// The bitmap, our two rows and libpng's two rows must fit before anything is allocated.
// Checked before either way of decoding, so that whether a picture fails for its size never
// depends on which way would have read it.
void CheckBudget(const Header& h, const ReadLimits& limits) {
    const std::size_t row_bytes = png::RowBytes(h.width, h);
    const auto bitmap_bytes = checked_mul(h.width, h.height, 3);
    const std::size_t rgb_bytes = h.interlace ? std::size_t{h.width} * 3 : 0;
    const std::size_t buffer_bytes = 3 * (row_bytes + kRowSlack) + rgb_bytes + kDecoderOverhead;
    if (!bitmap_bytes || *bitmap_bytes > limits.memory_budget ||
        buffer_bytes > limits.memory_budget - *bitmap_bytes)
        throw OutOfMemoryError();
}

// libpng inflates a stream to its end once the rows are complete, whatever comes out, so a
// stream that goes on giving after its rows costs a thousand times its length in CPU: within
// the length limit above, minutes for a large picture. Before libpng starts, the stream is
// inflated here, its output only counted, and refused once it gives the rows and as much
// again (64 KiB at least): libpng only warns of output past the rows, and files with a little
// of it are drawn, while reading what is allowed costs no more than the rows themselves.
constexpr std::size_t kLeastOutputAllowance = 64 * 1024;

void CheckOutputPastRows(std::span<const std::uint8_t> file, const Header& header) {
    const std::optional<std::size_t> rows = png::InflatedSize(header);
    if (!rows) return;  // too large to be held in any budget; refused before anything inflates
    const std::size_t allowance = std::max(*rows, kLeastOutputAllowance);
    const std::size_t most = *rows > SIZE_MAX - allowance ? SIZE_MAX : *rows + allowance;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw OutOfMemoryError();
    std::vector<std::uint8_t> scratch(64 * 1024);
    std::size_t given = 0;
    bool ended = false;
    ChunkCursor cursor(file);
    Chunk chunk;
    // A damaged stream, or one that ends early, is libpng's to report as it always is.
    while (!ended && given <= most && cursor.Next(chunk) == ChunkCursor::Status::kChunk &&
           !chunk.Is("IEND")) {
        if (!chunk.Is("IDAT")) continue;
        z.next_in = const_cast<Bytef*>(chunk.data());
        z.avail_in = chunk.length;
        do {
            z.next_out = scratch.data();
            z.avail_out = static_cast<uInt>(scratch.size());
            const int result = inflate(&z, Z_NO_FLUSH);
            given += scratch.size() - z.avail_out;
            // No progress for want of input: the next chunk holds more.
            ended = result != Z_OK && result != Z_BUF_ERROR;
        } while (!ended && given <= most && (z.avail_in > 0 || z.avail_out == 0));
    }
    inflateEnd(&z);
    if (given > most)
        throw ReadError(ReadCheck::kPngImageDataPastRows,
                        "PNG: image data inflates past its rows (more than " +
                            std::to_string(most) + " bytes, the rows take " +
                            std::to_string(*rows) + ")");
}

PictureTraits ReadWithLibpng(std::span<const std::uint8_t> file, const Header& h, Bitmap& target,
                             const ReadLimits& limits) {
    CheckBudget(h, limits);
    CheckOutputPastRows(file, h);
    const std::size_t row_bytes = png::RowBytes(h.width, h);
    const std::size_t rgb_bytes = h.interlace ? std::size_t{h.width} * 3 : 0;

    Session s;
    s.data = file.data();
    s.size = file.size();
    s.at = sizeof kSignature;
    s.metadata_limit = limits.max_metadata_bytes;
    s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning, &s, OnMalloc,
                                     OnFree);
    if (!s.png) {
        if (s.out_of_memory) throw OutOfMemoryError();
        throw Error("PNG: the decoder could not be started");
    }
    SessionGuard guard(s);
    s.info = png_create_info_struct(s.png);
    if (!s.info) throw OutOfMemoryError();
    if (RunGuarded(s, StartStep, nullptr)) ThrowFailure(s);

    png::ColourRules rules;
    rules.gamma = h.gamma;
    std::vector<std::array<std::uint8_t, 3>> palette;
    png_colorp plte = nullptr;
    int plte_size = 0;
    if (png_get_PLTE(s.png, s.info, &plte, &plte_size) != 0)
        for (int i = 0; i < plte_size; ++i)
            palette.push_back({plte[i].red, plte[i].green, plte[i].blue});
    rules.palette = palette;
    png_bytep trns_alpha = nullptr;
    int trns_count = 0;
    png_color_16p trns_colour = nullptr;
    if (png_get_tRNS(s.png, s.info, &trns_alpha, &trns_count, &trns_colour) != 0) {
        if (h.colour_type == png::kPalette && trns_alpha)
            rules.palette_alpha =
                std::span<const std::uint8_t>(trns_alpha, static_cast<std::size_t>(trns_count));
        else if (h.colour_type == png::kGrey && trns_colour)
            rules.key = std::array<std::uint16_t, 3>{trns_colour->gray, 0, 0};
        else if (h.colour_type == png::kRgb && trns_colour)
            rules.key = std::array<std::uint16_t, 3>{trns_colour->red, trns_colour->green,
                                                     trns_colour->blue};
    }
    const png::RowConverter converter =
        png::MakeRowConverter(static_cast<png::ColourType>(h.colour_type), h.bit_depth, rules);

    std::vector<std::uint8_t> raw = std::vector<std::uint8_t>(row_bytes);
    std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(rgb_bytes);
    target.SetSize(static_cast<int>(h.width), static_cast<int>(h.height), limits);
    target.Fill(255, 255, 255);

    PixelJob job{&converter, &h, &target, raw.data(), rgb.data()};
    if (RunGuarded(s, PixelsStep, &job)) ThrowFailure(s);
    if (s.out_of_memory) throw OutOfMemoryError();
    if (s.deferred_zlib_result != Z_OK)
        throw InvalidCompressedData(ReadCheck::kPngBadCompressedDataAfterRows,
                                    s.deferred_zlib_result);
    return {};
}

}  // namespace

PictureTraits ReadPng(std::span<std::uint8_t> file, Bitmap& target, const ReadLimits& limits) {
    const Header header = ScanChunks(file);
    CheckBudget(header, limits);
    if (png::ReadFast(file, header, target, limits)) return {};
    return ReadWithLibpng(file, header, target, limits);
}

RowsInFile PngRowsInFile(LargeBytes& file, const ReadLimits& limits, const BandRunner* bands) {
    // Judged as ReadPng judges it first, so that what is thrown here is what it would throw.
    const Header header = ScanChunks(file);
    CheckBudget(header, LeftAfterFile(limits, file.size()));
    return png::FastRowsInFile(file, header, limits, bands);
}

std::optional<std::size_t> PngRowsRoom(std::span<const std::uint8_t> file,
                                       const ReadLimits& limits) {
    try {
        const Header header = ScanChunks(file);
        CheckBudget(header, LeftAfterFile(limits, file.size()));
        return png::FastRowsRoom(file, header, limits);
    } catch (const Error&) {
        return std::nullopt;  // PngRowsInFile's to report
    }
}

PictureTraits ReadPngWithLibpng(std::span<const std::uint8_t> file, Bitmap& target,
                                const ReadLimits& limits) {
    return ReadWithLibpng(file, ScanChunks(file), target, limits);
}

}  // namespace zumbrela
