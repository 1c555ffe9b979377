#include "imaging/jpeg_encoder.h"

#include <jerror.h>

#include <algorithm>
#include <new>
#include <vector>

#include "imaging/jpeg_library.h"

namespace zumbrela {
namespace {

// Enough for most pictures at once; larger ones double from here. One huge page: growing the
// stream leaves new bytes untouched, so a small picture touches only what it writes.
constexpr std::size_t kFirstChunk = 2 * 1024 * 1024;
constexpr JDIMENSION kRowsPerCall = 16;  // what a feed gives at most at once

// Writes into the vector itself. Its size runs ahead of the bytes written (libjpeg fills the
// gap); the end of the stream cuts it back. Growing stays inside the capacity left by earlier
// pictures, and only the part actually reached is ever touched.
struct VectorDestination {
    jpeg_destination_mgr pub;  // first: libjpeg's dest pointer is also ours
    LargeBytes* stream;
};

VectorDestination& DestinationOf(j_compress_ptr cinfo) noexcept {
    return *reinterpret_cast<VectorDestination*>(cinfo->dest);
}

// Returns false when memory ran out; the caller then raises libjpeg's error, outside of any
// catch block, so that the jump leaves no exception object behind.
bool Grow(LargeBytes& stream, std::size_t size) noexcept {
    try {
        stream.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

void InitDestination(j_compress_ptr cinfo) {
    VectorDestination& destination = DestinationOf(cinfo);
    LargeBytes& stream = *destination.stream;
    stream.clear();
    if (!Grow(stream, kFirstChunk)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    destination.pub.next_output_byte = stream.data();
    destination.pub.free_in_buffer = stream.size();
}

// Called when the whole of the vector's current size has been written.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    VectorDestination& destination = DestinationOf(cinfo);
    LargeBytes& stream = *destination.stream;
    const std::size_t written = stream.size();
    if (!Grow(stream, written * 2)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    destination.pub.next_output_byte = stream.data() + written;
    destination.pub.free_in_buffer = stream.size() - written;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    VectorDestination& destination = DestinationOf(cinfo);
    destination.stream->resize(destination.stream->size() - destination.pub.free_in_buffer);
}

// libjpeg's colour conversion takes the extended orders with the same arithmetic as plain
// RGB, so the order the rows come in never changes the stream.
J_COLOR_SPACE ColourSpaceOf(PixelRows::Order order) noexcept {
    switch (order) {
        case PixelRows::Order::kBgr: return JCS_EXT_BGR;
        case PixelRows::Order::kBgrx: return JCS_EXT_BGRX;
        case PixelRows::Order::kRgb: break;
    }
    return JCS_RGB;
}

// The setjmp point. libjpeg's error exit longjmps back here from any call below, so this
// function holds only pointers and trivially destructible locals, and gives a code its caller
// turns into our exception (see jpeg_library.h): a destructor skipped by the jump would be
// undefined behaviour.
bool RunCompress(j_compress_ptr cinfo, jpeg::ErrorManager* errors, VectorDestination* destination,
                 const RowFeed* pixels, std::vector<std::uint8_t>* scratch,
                 const JpegEncoderSettings* settings) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_compress(cinfo);
    cinfo->dest = &destination->pub;
    cinfo->image_width = static_cast<JDIMENSION>(pixels->width);
    cinfo->image_height = static_cast<JDIMENSION>(pixels->height);
    cinfo->input_components = pixels->order == PixelRows::Order::kBgrx ? 4 : 3;
    cinfo->in_color_space = ColourSpaceOf(pixels->order);
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, settings->quality, TRUE);
    if (settings->grayscale) jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
    if (settings->progressive) jpeg_simple_progression(cinfo);
    cinfo->dct_method = JDCT_FLOAT;
    jpeg_start_compress(cinfo, TRUE);
    // libjpeg reads the rows where they are; it never writes through these pointers.
    JSAMPROW rows[kRowsPerCall];
    while (cinfo->next_scanline < cinfo->image_height) {
        const JDIMENSION first = cinfo->next_scanline;
        const JDIMENSION count = std::min(kRowsPerCall, cinfo->image_height - first);
        const PixelRows fed =
            pixels->fetch(static_cast<int>(first), static_cast<int>(count), *scratch);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(fed.row(static_cast<int>(i)));
        jpeg_write_scanlines(cinfo, rows, count);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

struct CompressGuard {
    jpeg_compress_struct* cinfo;
    ~CompressGuard() { jpeg_destroy_compress(cinfo); }
};

}  // namespace

void EncodeJpeg(const Bitmap& bitmap, const JpegEncoderSettings& settings, LargeBytes& stream) {
    EncodeJpeg(RowsOf(bitmap), settings, stream);
}

void EncodeJpeg(const PixelRows& rows, const JpegEncoderSettings& settings, LargeBytes& stream) {
    EncodeJpeg(FeedOf(rows), settings, stream);
}

void EncodeJpeg(const RowFeed& feed, const JpegEncoderSettings& settings, LargeBytes& stream) {
    const bool ours = !settings.progressive && !settings.grayscale && feed.width > 0 &&
                      feed.height > 0 && feed.width <= kBaselineMaxSide &&
                      feed.height <= kBaselineMaxSide;
    if (!ours) {
        // libjpeg's own errors (a picture too large for a frame among them) stay its own.
        EncodeJpegWithLibjpeg(feed, settings, stream);
        return;
    }
    const BandRunner* runner = settings.band_runner;
    // The runner is asked how wide it is now only for a picture large enough to cut.
    int bands = 1;
    if (runner && feed.any_order && BaselineBandsFor(feed.width, feed.height, runner->width) > 1)
        bands = BaselineBandsFor(feed.width, feed.height, runner->Width());
    EncodeBaselineJpeg(feed, settings.quality, stream, bands, runner);
}

void EncodeJpegWithLibjpeg(const PixelRows& rows, const JpegEncoderSettings& settings,
                           LargeBytes& stream) {
    EncodeJpegWithLibjpeg(FeedOf(rows), settings, stream);
}

void EncodeJpegWithLibjpeg(const RowFeed& feed, const JpegEncoderSettings& settings,
                           LargeBytes& stream) {
    // libjpeg reads its rows in order on this thread: a maker finishes first.
    if (feed.make) feed.make();
    std::vector<std::uint8_t> scratch;
    jpeg::ErrorManager errors;
    jpeg::InitErrorManager(errors);
    jpeg_compress_struct cinfo{};
    cinfo.err = &errors.pub;
    const CompressGuard guard{&cinfo};

    VectorDestination destination{};
    destination.pub.init_destination = InitDestination;
    destination.pub.empty_output_buffer = EmptyOutputBuffer;
    destination.pub.term_destination = TermDestination;
    destination.stream = &stream;

    if (!RunCompress(&cinfo, &errors, &destination, &feed, &scratch, &settings))
        jpeg::ThrowFault(errors);
}

}  // namespace zumbrela
