/*
 * Decodes a picture with direct library calls and compresses it again as a JPEG in memory, then
 * writes that to disk. The decoders and the encoder meet in a few shared members: each decoder
 * leaves the picture's size, the address of its top row, the distance between rows and the channel
 * order, and Encode reads only those. Run keeps the order of load, decode, encode and save. The
 * row pointer refers to a buffer the object owns, so that buffer must not be resized or refilled
 * until Encode is done.
 */
#include "floor.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zumbrela::bench {

namespace {

// One body serves both container types; it needs only resize, data and size. The length comes from
// seeking to the end.
template <class Bytes>
void ReadInto(const std::string& path, Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot read " + path);
    std::fseek(file, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(std::ftell(file)));
    std::fseek(file, 0, SEEK_SET);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    // Checked after the close, so the throw does not leave the file open. An empty file passes, as
    // zero bytes were wanted and read.
    if (got != bytes.size()) throw std::runtime_error("short read of " + path);
}

}  // namespace

void ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes) { ReadInto(path, bytes); }
void ReadFile(const std::string& path, LargeBytes& bytes) { ReadInto(path, bytes); }

// The stream's buffer comes from libjpeg's memory destination, which uses malloc, hence free and
// not delete. Before the first Run it is null, which free accepts.
Floor::~Floor() { std::free(jpeg); }

void Floor::Encode() {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &jpeg, &jpeg_size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    // JCS_EXT_BGR is a libjpeg-turbo extension; it lets BMP rows go in without swapping channels
    // first.
    cinfo.in_color_space = bgr ? JCS_EXT_BGR : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality_, TRUE);
    // Has to follow jpeg_set_defaults, which resets the DCT method.
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The step is negative for a BMP, so the scanline number is made signed before the
        // multiplication.
        auto row =
            const_cast<JSAMPROW>(top + step * static_cast<std::ptrdiff_t>(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

void Floor::Save(const std::string& target) {
    FILE* out = std::fopen(target.c_str(), "wb");
    std::fwrite(jpeg, 1, jpeg_size, out);
    std::fclose(out);
    ::unlink(target.c_str());
}

// Describes a tightly packed RGB picture to Encode: 640 x 480 takes 921600 bytes with a step of
// 1920. The row pointer is taken after the resize, which may move the buffer, and the BGR flag is
// cleared because an earlier BMP would have left it set.
void Floor::Size(int w, int h) {
    width = w;
    height = h;
    rgb.resize(static_cast<std::size_t>(w) * h * 3);
    top = rgb.data();
    step = static_cast<std::ptrdiff_t>(w) * 3;
    bgr = false;
}

void Floor::DecodePng() {
    struct Reader {
        const std::uint8_t* p;
        std::size_t left;
    } reader{file.data(), file.size()};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A lambda without captures converts to the C callback type, so the read position travels
    // through libpng's io pointer instead.
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t n) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        std::memcpy(out, r->p, n);
        r->p += n;
        r->left -= n;
    });
    png_read_info(png, info);
    Size(static_cast<int>(png_get_image_width(png, info)),
         static_cast<int>(png_get_image_height(png, info)));
    // No transformations are requested, so rows arrive as stored. They fit three bytes per pixel
    // for the 8-bit, non-interlaced RGB that WritePng produces.
    for (int y = 0; y < height; ++y)
        png_read_row(png, rgb.data() + static_cast<std::size_t>(y) * width * 3, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

void Floor::DecodeJpeg() {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // These choices belong between reading the header, which sets the defaults, and starting
    // decompression, which fixes them.
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = TRUE;
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    Size(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

void Floor::DecodeGif(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    DGifSlurp(gif);
    Size(gif->SWidth, gif->SHeight);
    const SavedImage& image = gif->SavedImages[0];
    // A frame's own palette takes precedence over the screen's.
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < pixels; ++i) {
        const GifColorType& c = map->Colors[image.RasterBits[i]];
        rgb[3 * i] = c.Red;
        rgb[3 * i + 1] = c.Green;
        rgb[3 * i + 2] = c.Blue;
    }
    DGifCloseFile(gif, &error);
}

// Copies no pixels: Encode reads the rows straight from the file buffer. For 5 x 3 pixels at
// offset 54, rows take 16 bytes, so the top row starts at 54 + 32 = 86 and a step of -16 walks
// back to 54. The height is taken as positive, meaning bottom-up rows.
void Floor::DecodeBmp() {
    std::int32_t w, h;
    std::uint32_t offset;
    std::memcpy(&offset, file.data() + 10, 4);
    std::memcpy(&w, file.data() + 18, 4);
    std::memcpy(&h, file.data() + 22, 4);
    width = w;
    height = h;
    const std::size_t row_bytes = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
    top = file.data() + offset + row_bytes * static_cast<std::size_t>(h - 1);
    step = -static_cast<std::ptrdiff_t>(row_bytes);
    bgr = true;
}

void Floor::Run(PictureType type, const std::string& source, const std::string& target) {
    // giflib opens the path itself, so a GIF is not loaded here.
    if (type != ptGIF) ReadFile(source, file);
    switch (type) {
        case ptPNG: DecodePng(); break;
        case ptJPG: DecodeJpeg(); break;
        case ptGIF: DecodeGif(source); break;
        case ptBMP: DecodeBmp(); break;
    }
    Encode();
    Save(target);
}

}  // namespace zumbrela::bench
