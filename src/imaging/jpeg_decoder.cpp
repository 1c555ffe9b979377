#include "imaging/jpeg_decoder.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "imaging/baseline_encoder.h"
#include "imaging/jpeg_exif.h"
#include "imaging/jpeg_library.h"
#include "imaging/made_rows.h"
#include "imaging/checked.h"
#include "platform/error.h"

namespace zumbrela {
namespace {

constexpr JDIMENSION kRowsPerCall = 32;
// What the picture class has always asked libjpeg for when it draws a greyscale JPEG.
constexpr int kGreyLevels = 236;

enum class Output { kRgb, kGrey, kCmyk };

// Where the decoded pixel (x, y) of the stored picture lands in the target:
// origin + y * row_step + x * pixel_step. An Exif orientation is just another pair of steps,
// so every row goes straight to its turned place and no second picture is ever needed.
struct DrawJob {
    Output output;
    bool direct;  // the rows are the target's own rows: libjpeg writes into them
    std::uint8_t* origin;
    std::ptrdiff_t row_step;
    std::ptrdiff_t pixel_step;
};

DrawJob Place(Bitmap& target, Output output, int orientation, int width, int height) {
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(target.stride());
    const std::ptrdiff_t last_column = 3 * static_cast<std::ptrdiff_t>(width - 1);
    const std::ptrdiff_t last_turned_column = 3 * static_cast<std::ptrdiff_t>(height - 1);
    switch (orientation) {
        case 2:  // mirrored left to right
            return {output, false, target.row(0) + last_column, stride, -3};
        case 3:  // turned 180 degrees
            return {output, false, target.row(height - 1) + last_column, -stride, -3};
        case 4:  // mirrored top to bottom
            return {output, false, target.row(height - 1), -stride, 3};
        case 5:  // mirrored along the main diagonal
            return {output, false, target.row(0), 3, stride};
        case 6:  // stored turned left: turn 90 degrees clockwise
            return {output, false, target.row(0) + last_turned_column, -3, stride};
        case 7:  // mirrored along the other diagonal
            return {output, false, target.row(width - 1) + last_turned_column, -3, -stride};
        case 8:  // stored turned right: turn 90 degrees counter-clockwise
            return {output, false, target.row(width - 1), 3, -stride};
        default:  // as stored: RGB rows can be decoded in place
            return {output, output == Output::kRgb, target.row(0), stride, 3};
    }
}

void DrawRow(Output output, j_decompress_ptr cinfo, const JSAMPLE* in, std::uint8_t* out,
             std::ptrdiff_t step) {
    const JDIMENSION width = cinfo->output_width;
    switch (output) {
        case Output::kRgb:
            for (JDIMENSION x = 0; x < width; ++x, in += 3, out += step) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
            break;
        case Output::kGrey: {
            const JSAMPLE* levels = cinfo->colormap[0];
            for (JDIMENSION x = 0; x < width; ++x, out += step)
                out[0] = out[1] = out[2] = levels[in[x]];
            break;
        }
        case Output::kCmyk:
            for (JDIMENSION x = 0; x < width; ++x, in += 4, out += step) {
                const unsigned k = in[3];
                out[0] = static_cast<std::uint8_t>(in[0] * k / 255);
                out[1] = static_cast<std::uint8_t>(in[1] * k / 255);
                out[2] = static_cast<std::uint8_t>(in[2] * k / 255);
            }
            break;
    }
}

void PlaceRow(const DrawJob& job, j_decompress_ptr cinfo, JDIMENSION y, const JSAMPLE* in) {
    DrawRow(job.output, cinfo, in, job.origin + static_cast<std::ptrdiff_t>(y) * job.row_step,
            job.pixel_step);
}

// The setjmp points: every local here is trivially destructible (see jpeg_library.h).
bool RunReadHeader(j_decompress_ptr cinfo, jpeg::ErrorManager* errors, const std::uint8_t* data,
                   unsigned long size) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(cinfo);
    if (errors->max_scans > 0) cinfo->progress = &errors->progress;
    jpeg_mem_src(cinfo, data, size);
    jpeg_read_header(cinfo, TRUE);
    return true;
}

bool RunDraw(j_decompress_ptr cinfo, jpeg::ErrorManager* errors, const DrawJob* job) {
    if (setjmp(errors->jump)) return false;
    jpeg_start_decompress(cinfo);
    if (job->direct) {
        JSAMPROW rows[kRowsPerCall];
        while (cinfo->output_scanline < cinfo->output_height) {
            const JDIMENSION first = cinfo->output_scanline;
            const JDIMENSION count = std::min(kRowsPerCall, cinfo->output_height - first);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = job->origin + static_cast<std::ptrdiff_t>(first + i) * job->row_step;
            jpeg_read_scanlines(cinfo, rows, count);
        }
    } else {
        const JDIMENSION samples =
            cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components);
        const JDIMENSION rows_per_call = static_cast<JDIMENSION>(cinfo->rec_outbuf_height);
        JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                        JPOOL_IMAGE, samples, rows_per_call);
        while (cinfo->output_scanline < cinfo->output_height) {
            const JDIMENSION first = cinfo->output_scanline;
            const JDIMENSION got = jpeg_read_scanlines(cinfo, buffer, rows_per_call);
            for (JDIMENSION i = 0; i < got; ++i) PlaceRow(*job, cinfo, first + i, buffer[i]);
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

struct DecompressGuard {
    jpeg_decompress_struct* cinfo;
    ~DecompressGuard() { jpeg_destroy_decompress(cinfo); }
};

// Creates the decompressor and reads the header; `cinfo` is destroyed by the caller's guard.
void ReadHeader(std::span<const std::uint8_t> stream, jpeg_decompress_struct& cinfo,
                jpeg::ErrorManager& errors) {
    if constexpr (sizeof(std::size_t) > sizeof(unsigned long)) {
        if (stream.size() > std::numeric_limits<unsigned long>::max()) throw OutOfMemoryError();
    }
    if (!RunReadHeader(&cinfo, &errors, stream.data(), static_cast<unsigned long>(stream.size())))
        jpeg::ThrowReadFault(errors);
}

Output OutputFor(J_COLOR_SPACE stored) {
    switch (stored) {
        case JCS_GRAYSCALE: return Output::kGrey;
        case JCS_CMYK:
        case JCS_YCCK: return Output::kCmyk;
        // Anything else is asked for as RGB; what libjpeg cannot convert fails there.
        default: return Output::kRgb;
    }
}

// The drawing settings every decode of a picture uses, however its rows are taken.
void Configure(jpeg_decompress_struct& cinfo, Output output) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = TRUE;
    cinfo.buffered_image = FALSE;
    switch (output) {
        case Output::kRgb: cinfo.out_color_space = JCS_RGB; break;
        case Output::kGrey:
            cinfo.out_color_space = JCS_GRAYSCALE;
            cinfo.quantize_colors = TRUE;
            cinfo.desired_number_of_colors = kGreyLevels;
            cinfo.dither_mode = JDITHER_FS;
            break;
        case Output::kCmyk: cinfo.out_color_space = JCS_CMYK; break;
    }
}

// The bitmap is ours; whatever the budget leaves is libjpeg's, and it needs most of it for a
// progressive picture's coefficients. Returns the bitmap's bytes, or nullopt when it does not
// fit. A picture fed to the encoder without a bitmap is held to the same share, so that it
// fails, or not, as it would drawn.
std::optional<std::size_t> ShareBudget(jpeg_decompress_struct& cinfo, const ReadLimits& limits) {
    const auto bitmap_bytes = checked_mul(cinfo.image_width, cinfo.image_height, 3);
    if (!bitmap_bytes || *bitmap_bytes > limits.memory_budget) return std::nullopt;
    const std::size_t for_library = limits.memory_budget - *bitmap_bytes;
    // 0 would mean no cap at all to libjpeg.
    cinfo.mem->max_memory_to_use = static_cast<long>(
        std::clamp<std::size_t>(for_library, 1, static_cast<std::size_t>(LONG_MAX)));
    return bitmap_bytes;
}

}  // namespace

JpegHeader ReadJpegHeader(std::span<const std::uint8_t> stream) {
    jpeg::ErrorManager errors;
    jpeg::InitErrorManager(errors);
    jpeg_decompress_struct cinfo{};
    cinfo.err = &errors.pub;
    const DecompressGuard guard{&cinfo};
    ReadHeader(stream, cinfo, errors);
    return {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height),
            // More than one scan, progressive or not, makes the next encoding progressive.
            jpeg_has_multiple_scans(&cinfo) != FALSE};
}

PictureTraits ReadJpeg(std::span<const std::uint8_t> stream, Bitmap& target,
                       const ReadLimits& limits) {
    jpeg::ErrorManager errors;
    jpeg::InitErrorManager(errors, limits.max_jpeg_scans);
    jpeg_decompress_struct cinfo{};
    cinfo.err = &errors.pub;
    const DecompressGuard guard{&cinfo};
    ReadHeader(stream, cinfo, errors);
    // Asked now: libjpeg answers it only between the header and the end of decompression.
    const PictureTraits traits{.progressive = jpeg_has_multiple_scans(&cinfo) != FALSE};

    const Output output = OutputFor(cinfo.jpeg_color_space);
    Configure(cinfo, output);

    // libjpeg caps both sides at 65500, so these fit an int.
    const int width = static_cast<int>(cinfo.image_width);
    const int height = static_cast<int>(cinfo.image_height);
    const int orientation = ReadExifOrientation(stream);
    const bool turned = orientation >= 5;

    const std::optional<std::size_t> bitmap_bytes = ShareBudget(cinfo, limits);
    if (!bitmap_bytes) throw OutOfMemoryError();

    ReadLimits for_bitmap = limits;
    for_bitmap.memory_budget = *bitmap_bytes;
    target.SetSize(turned ? height : width, turned ? width : height, for_bitmap);

    const DrawJob job = Place(target, output, orientation, width, height);
    if (!RunDraw(&cinfo, &errors, &job)) jpeg::ThrowReadFault(errors);
    return traits;
}

namespace {

// Rows the encoder takes at most at once, and what a maker publishes at a time: one MCU row.
constexpr int kFedRows = MadeRows::kGroupRows;

// A decompressor that outlives the call that set it up: what a feed holds, shared by its fetch
// and its maker, and destroyed with the feed however the encoding ends. Never moved: libjpeg
// keeps pointers into it.
struct FedDecode {
    jpeg::ErrorManager errors;
    jpeg_decompress_struct cinfo{};
    Output output = Output::kRgb;
    JSAMPARRAY samples = nullptr;  // rows to convert, for output other than RGB; libjpeg's
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    int next = 0;                    // the first row not decoded yet
    std::exception_ptr failure;      // a fault met by the band that reads the rows in order
    std::unique_ptr<MadeRows> made;  // the rows of a picture cut into bands, as they are made

    FedDecode() = default;
    FedDecode(const FedDecode&) = delete;
    FedDecode& operator=(const FedDecode&) = delete;
    ~FedDecode() { jpeg_destroy_decompress(&cinfo); }
};

bool RunStart(j_decompress_ptr cinfo, jpeg::ErrorManager* errors, Output output,
              JSAMPARRAY* samples) {
    if (setjmp(errors->jump)) return false;
    jpeg_start_decompress(cinfo);
    if (output != Output::kRgb) {
        const JDIMENSION per_row =
            cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components);
        *samples =
            (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, per_row,
                                        static_cast<JDIMENSION>(cinfo->rec_outbuf_height));
    }
    return true;
}

// Decodes the next `count` (<= kFedRows) rows into RGB rows `stride` apart from `out`, and
// ends the decompression after the picture's last row, where a fault in what follows the
// scan is still the picture's.
bool RunRows(j_decompress_ptr cinfo, jpeg::ErrorManager* errors, Output output, JSAMPARRAY samples,
             std::uint8_t* out, std::size_t stride, JDIMENSION count) {
    if (setjmp(errors->jump)) return false;
    JDIMENSION done = 0;
    if (output == Output::kRgb) {
        JSAMPROW rows[kFedRows];
        while (done < count) {
            for (JDIMENSION i = done; i < count; ++i) rows[i - done] = out + stride * i;
            done += jpeg_read_scanlines(cinfo, rows, count - done);
        }
    } else {
        const JDIMENSION per_call = static_cast<JDIMENSION>(cinfo->rec_outbuf_height);
        while (done < count) {
            const JDIMENSION got =
                jpeg_read_scanlines(cinfo, samples, std::min(per_call, count - done));
            for (JDIMENSION i = 0; i < got; ++i)
                DrawRow(output, cinfo, samples[i], out + stride * (done + i), 3);
            done += got;
        }
    }
    if (cinfo->output_scanline == cinfo->output_height) jpeg_finish_decompress(cinfo);
    return true;
}

// The next `count` rows into `out`; throws the picture's read fault, as drawing it would.
void DecodeNext(FedDecode& fed, std::uint8_t* out, int count) {
    if (!RunRows(&fed.cinfo, &fed.errors, fed.output, fed.samples, out, fed.stride,
                 static_cast<JDIMENSION>(count)))
        jpeg::ThrowReadFault(fed.errors);
    fed.next += count;
    // The decoder's buffers are not needed past the last row.
    if (fed.next == fed.height) jpeg_destroy_decompress(&fed.cinfo);
}

// One band, top to bottom: each MCU row decoded as the encoder reaches it, into the band's own
// buffer, which stays in cache. No bitmap of the picture is ever made.
RowFeed FeedInOrder(std::shared_ptr<FedDecode> fed) {
    RowFeed feed;
    feed.width = fed->width;
    feed.height = fed->height;
    feed.order = PixelRows::Order::kRgb;
    feed.fetch = [fed](int first, int count, std::vector<std::uint8_t>& scratch) {
        // After a fault libjpeg's state is not to be touched again.
        if (fed->failure) std::rethrow_exception(fed->failure);
        if (first != fed->next) throw std::logic_error("JPEG: rows asked out of order");
        const std::size_t bytes = fed->stride * static_cast<std::size_t>(count);
        if (scratch.size() < bytes) scratch.resize(bytes);
        try {
            DecodeNext(*fed, scratch.data(), count);
        } catch (...) {
            fed->failure = std::current_exception();
            throw;
        }
        return PixelRows{scratch.data(), static_cast<std::ptrdiff_t>(fed->stride), fed->width,
                         count, PixelRows::Order::kRgb};
    };
    return feed;
}

// Cut into bands: the maker decodes the picture an MCU row at a time into the store, which
// hands each band its rows as soon as they are there, and lets them go once read.
RowFeed FeedAlongside(std::shared_ptr<FedDecode> fed) {
    FedDecode& decode = *fed;
    return decode.made->FeedAlongside(std::move(fed), [&decode](std::uint8_t* block, int count) {
        DecodeNext(decode, block, count);
    });
}

}  // namespace

RowsInFile JpegRowsInFile(LargeBytes& file, const ReadLimits& limits, const BandRunner* bands) {
    if constexpr (sizeof(std::size_t) > sizeof(unsigned long)) {
        if (file.size() > std::numeric_limits<unsigned long>::max()) return RowsInFile::Left();
    }
    const std::span<const std::uint8_t> stream(file.data(), file.size());
    const ReadLimits left = LeftAfterFile(limits, file.size());
    const auto fed = std::make_shared<FedDecode>();
    jpeg::InitErrorManager(fed->errors, left.max_jpeg_scans);
    fed->cinfo.err = &fed->errors.pub;
    // Whatever is wrong with the stream, and every picture that must be drawn whole (turned,
    // mirrored, or of several scans, which also makes the next encoding progressive), is left
    // to ReadJpeg, which fails or draws it as it always has.
    if (!RunReadHeader(&fed->cinfo, &fed->errors, stream.data(),
                       static_cast<unsigned long>(stream.size())) ||
        jpeg_has_multiple_scans(&fed->cinfo) || ReadExifOrientation(stream) != 1)
        return RowsInFile::Left();
    fed->output = OutputFor(fed->cinfo.jpeg_color_space);
    Configure(fed->cinfo, fed->output);
    const std::optional<std::size_t> bitmap_bytes = ShareBudget(fed->cinfo, left);
    if (!bitmap_bytes || !RunStart(&fed->cinfo, &fed->errors, fed->output, &fed->samples))
        return RowsInFile::Left();
    fed->width = static_cast<int>(fed->cinfo.output_width);
    fed->height = static_cast<int>(fed->cinfo.output_height);
    fed->stride = static_cast<std::size_t>(fed->width) * 3;

    if (bands == nullptr || BaselineBandsFor(fed->width, fed->height, bands->Width()) <= 1)
        return RowsInFile::Fed(FeedInOrder(fed));
    fed->made =
        std::make_unique<MadeRows>(fed->stride, fed->width, fed->height, PixelRows::Order::kRgb);
    return RowsInFile::Fed(FeedAlongside(fed));
}

}  // namespace zumbrela
