#include "support/jpeg_fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace zumbrela::test {
namespace {

// Fatal libjpeg errors jump back to the setjmp of the one function that makes the calls;
// only trivially destructible objects live there.
struct Errors {
    // Must stay the first member: libjpeg holds a pointer to it, and OnError casts that back to
    // Errors.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return. The jump is valid only while the function that
// called setjmp is still running.
[[noreturn]] void OnError(j_common_ptr object) {
    std::longjmp(reinterpret_cast<Errors*>(object->err)->jump, 1);
}
// Swallows warnings and traces, so a stream that libjpeg merely warns about still decodes.
void OnMessage(j_common_ptr, int) {}

// jpeg_std_error fills in the whole table, so the two handlers have to be replaced after it.
void InitErrors(Errors& errors) {
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = OnError;
    errors.pub.emit_message = OnMessage;
}

// Called after the jump and the clean-up, so the exception does not pass through libjpeg's C
// frames. The code libjpeg left in `msg_code` is still there to report.
[[noreturn]] void Fail(const char* what, const Errors& errors) {
    throw std::runtime_error(std::string(what) + ": libjpeg error #" +
                             std::to_string(errors.pub.msg_code));
}

// Points at MakeJpeg's variables, so the output pointer and size outlive a jump out of RunEncode.
struct EncodeJob {
    const SampleImage* image;
    const JpegOptions* options;
    unsigned char** out;
    unsigned long* out_size;
};

bool RunEncode(j_compress_ptr cinfo, Errors* errors, const EncodeJob* job) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, job->out, job->out_size);
    const SampleImage& image = *job->image;
    cinfo->image_width = static_cast<JDIMENSION>(image.width);
    cinfo->image_height = static_cast<JDIMENSION>(image.height);
    cinfo->input_components = image.components;
    switch (image.components) {
        case 1: cinfo->in_color_space = JCS_GRAYSCALE; break;
        case 3: cinfo->in_color_space = JCS_RGB; break;
        case 4: cinfo->in_color_space = JCS_CMYK; break;
        default: cinfo->in_color_space = JCS_UNKNOWN; break;
    }
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, job->options->quality, TRUE);
    if (image.components == 4 && job->options->ycck) jpeg_set_colorspace(cinfo, JCS_YCCK);
    if (job->options->h_sampling > 0) {
        cinfo->comp_info[0].h_samp_factor = job->options->h_sampling;
        cinfo->comp_info[0].v_samp_factor = job->options->v_sampling;
    }
    cinfo->restart_in_rows = job->options->restart_rows;
    if (job->options->progressive) jpeg_simple_progression(cinfo);
    // Sequential, one scan per component: several scans without being progressive.
    static jpeg_scan_info separate[MAX_COMPONENTS];
    if (job->options->scan_per_component && !job->options->progressive) {
        for (int c = 0; c < cinfo->num_components; ++c) {
            separate[c] = jpeg_scan_info{1, {c, 0, 0, 0}, 0, 63, 0, 0};
        }
        cinfo->scan_info = separate;
        cinfo->num_scans = cinfo->num_components;
    }
    jpeg_start_compress(cinfo, TRUE);
    for (const auto& payload : job->options->app1)
        jpeg_write_marker(cinfo, JPEG_APP0 + 1, payload.data(),
                          static_cast<unsigned>(payload.size()));
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.at(0, static_cast<int>(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

struct DecodeJob {
    const std::uint8_t* data;
    unsigned long size;
    ReferenceOutput output;
    SampleImage* image;  // sized between the header call and the rows call
};

// The one place that needs the size before the pixels: the image is resized between
// jpeg_start_decompress and the first row, outside the setjmp function.
bool RunDecodeHeader(j_decompress_ptr cinfo, Errors* errors, const DecodeJob* job) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, job->data, job->size);
    jpeg_read_header(cinfo, TRUE);
    // The choices below must follow jpeg_read_header, which sets the defaults, and precede
    // jpeg_start_decompress, which acts on them.
    cinfo->dct_method = JDCT_FLOAT;
    cinfo->do_fancy_upsampling = TRUE;
    cinfo->do_block_smoothing = TRUE;
    switch (job->output) {
        case ReferenceOutput::kRgb: cinfo->out_color_space = JCS_RGB; break;
        case ReferenceOutput::kGrey236:
            cinfo->out_color_space = JCS_GRAYSCALE;
            cinfo->quantize_colors = TRUE;
            cinfo->desired_number_of_colors = 236;
            break;
        case ReferenceOutput::kCmyk: cinfo->out_color_space = JCS_CMYK; break;
    }
    // Fixes the output width, height and component count that the caller needs to size the image.
    jpeg_start_decompress(cinfo);
    return true;
}

bool RunDecodeRows(j_decompress_ptr cinfo, Errors* errors, const DecodeJob* job) {
    // A new setjmp is needed: the one in RunDecodeHeader died when that function returned.
    if (setjmp(errors->jump)) return false;
    SampleImage& image = *job->image;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = image.at(0, static_cast<int>(cinfo->output_scanline));
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    // Quantized rows hold palette indices, so each is replaced by its grey level. This must happen
    // before jpeg_finish_decompress, which releases the colour map.
    if (job->output == ReferenceOutput::kGrey236) {
        const JSAMPLE* levels = cinfo->colormap[0];
        for (auto& sample : image.samples) sample = levels[sample];
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

void Put16(std::vector<std::uint8_t>& out, unsigned value, ByteOrder order) {
    const auto hi = static_cast<std::uint8_t>(value >> 8), lo = static_cast<std::uint8_t>(value);
    if (order == ByteOrder::kLittle) {
        out.push_back(lo);
        out.push_back(hi);
    } else {
        out.push_back(hi);
        out.push_back(lo);
    }
}

// The order applies to the halves and to the bytes inside them: 8 is 08 00 00 00 in little-endian
// and 00 00 00 08 in big-endian order.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value, ByteOrder order) {
    if (order == ByteOrder::kLittle) {
        Put16(out, value & 0xFFFF, order);
        Put16(out, value >> 16, order);
    } else {
        Put16(out, value >> 16, order);
        Put16(out, value & 0xFFFF, order);
    }
}

}  // namespace

// `fill` receives a pointer to the pixel's `components` bytes and writes them in place; what it
// leaves alone stays zero.
SampleImage MakeSampleImage(int width, int height, int components,
                            const std::function<void(int, int, std::uint8_t*)>& fill) {
    SampleImage image{width, height, components, {}};
    image.samples.resize(static_cast<std::size_t>(width) * height * components);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) fill(x, y, image.at(x, y));
    return image;
}

// Each grid cell becomes a square of `block` pixels: with 8, x = 17 falls in column 2. The first
// row sets the column count, so later rows must be at least as long. An empty grid throws.
SampleImage MakeBlockImage(const std::vector<std::vector<Rgb>>& grid, int block) {
    const int rows = static_cast<int>(grid.size());
    const int columns = static_cast<int>(grid.at(0).size());
    return MakeSampleImage(columns * block, rows * block, 3,
                           [&](int x, int y, std::uint8_t* pixel) {
                               const Rgb& colour = grid[y / block][x / block];
                               std::memcpy(pixel, colour.data(), 3);
                           });
}

std::shared_ptr<Bitmap> BitmapFrom(const SampleImage& rgb) {
    if (rgb.components != 3) throw std::invalid_argument("BitmapFrom needs RGB samples");
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->SetSize(rgb.width, rgb.height);
    // One copy for the whole picture relies on the bitmap's rows lying back to back, three bytes
    // per pixel. An empty picture skips it.
    if (!rgb.samples.empty()) std::memcpy(bitmap->data(), rgb.samples.data(), rgb.samples.size());
    return bitmap;
}

std::vector<std::uint8_t> MakeJpeg(const SampleImage& image, const JpegOptions& options) {
    Errors errors;
    InitErrors(errors);
    // Zeroed so that jpeg_destroy_compress has nothing to release if creation fails early.
    jpeg_compress_struct cinfo{};
    cinfo.err = &errors.pub;
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    const EncodeJob job{&image, &options, &out, &out_size};
    const bool done = RunEncode(&cinfo, &errors, &job);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes;
    // The bytes are copied out before the buffer that libjpeg allocated is freed; on failure the
    // buffer is freed without being read.
    if (done) bytes.assign(out, out + out_size);
    std::free(out);
    if (!done) Fail("MakeJpeg", errors);
    return bytes;
}

std::vector<std::uint8_t> ExifOrientationPayload(int orientation, ByteOrder order) {
    std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
    out.push_back(order == ByteOrder::kLittle ? 'I' : 'M');
    out.push_back(order == ByteOrder::kLittle ? 'I' : 'M');
    Put16(out, 42, order);
    // Offsets count from the byte-order mark, not from "Exif": 2 bytes of mark, 2 of the number 42
    // and 4 of this field make 8.
    Put32(out, 8, order);  // IFD0 right after the header
    Put16(out, 1, order);  // one entry
    Put16(out, 0x0112, order);
    Put16(out, 3, order);  // SHORT
    Put32(out, 1, order);
    // A SHORT sits at the start of the 4-byte value field in both byte orders, so the padding
    // comes after it.
    Put16(out, static_cast<unsigned>(orientation), order);
    Put16(out, 0, order);  // rest of the 4-byte value field
    Put32(out, 0, order);  // no next IFD
    return out;
}

// Walks from marker to marker and throws where the structure breaks. A stream that ends exactly
// after a segment is accepted and simply has no EOI entry.
std::vector<JpegSegment> ParseJpegSegments(std::span<const std::uint8_t> stream) {
    if (stream.size() < 2 || stream[0] != 0xFF || stream[1] != 0xD8)
        throw std::runtime_error("no SOI");
    std::vector<JpegSegment> segments{{0xD8, {}}};
    std::size_t pos = 2;
    while (pos < stream.size()) {
        if (stream[pos] != 0xFF || pos + 1 >= stream.size())
            throw std::runtime_error("no marker at " + std::to_string(pos));
        const std::uint8_t marker = stream[pos + 1];
        pos += 2;
        // EOI has no length field and must be the last thing in the stream.
        if (marker == 0xD9) {
            segments.push_back({marker, {}});
            if (pos != stream.size()) throw std::runtime_error("bytes after EOI");
            break;
        }
        if (pos + 2 > stream.size()) throw std::runtime_error("cut segment length");
        // The length is big-endian and counts its own two bytes: 0x0010 means 14 bytes of payload.
        // Below 2, the payload would end before it starts.
        const std::size_t length = static_cast<std::size_t>(stream[pos]) << 8 | stream[pos + 1];
        if (length < 2 || pos + length > stream.size())
            throw std::runtime_error("bad segment length");
        segments.push_back({marker,
                            {stream.begin() + static_cast<long>(pos) + 2,
                             stream.begin() + static_cast<long>(pos + length)}});
        pos += length;
        // The coded data is skipped, not returned; the entry holds the scan header alone. FF 00
        // and FF D0 to FF D7 are passed over, while FF D9 or the next scan's header stops the
        // search.
        if (marker == 0xDA) {
            // Entropy-coded data runs to the next marker that is neither a stuffed 0xFF nor RSTn.
            while (pos + 1 < stream.size() &&
                   !(stream[pos] == 0xFF && stream[pos + 1] != 0x00 &&
                     !(stream[pos + 1] >= 0xD0 && stream[pos + 1] <= 0xD7)))
                ++pos;
        }
    }
    return segments;
}

SampleImage DecodeJpegReference(std::span<const std::uint8_t> stream, ReferenceOutput output) {
    Errors errors;
    InitErrors(errors);
    jpeg_decompress_struct cinfo{};
    cinfo.err = &errors.pub;
    SampleImage image;
    // The job keeps a pointer to `image`, so RunDecodeRows sees the size set below.
    const DecodeJob job{stream.data(), static_cast<unsigned long>(stream.size()), output, &image};
    bool done = RunDecodeHeader(&cinfo, &errors, &job);
    if (done) {
        image.width = static_cast<int>(cinfo.output_width);
        image.height = static_cast<int>(cinfo.output_height);
        image.components = cinfo.output_components;
        // Done here because resizing can throw and owns memory, neither of which mixes with a
        // longjmp. A 16 x 8 RGB picture needs 384 bytes.
        image.samples.resize(static_cast<std::size_t>(image.width) * image.height *
                             image.components);
        done = RunDecodeRows(&cinfo, &errors, &job);
    }
    // Runs after success and failure alike, and before Fail throws.
    jpeg_destroy_decompress(&cinfo);
    if (!done) Fail("DecodeJpegReference", errors);
    return image;
}

}  // namespace zumbrela::test
