/*
 * Draws deterministic test pictures in memory and writes them as PNG, JPEG, GIF or BMP for the
 * benchmarks. WritePicture picks a writer by type. The PNG, JPEG and BMP writers take tightly
 * packed RGB rows, top row first, while the GIF writer computes palette indices a line at a time.
 * Noise comes from a generator state that each drawing function seeds with a constant, so equal
 * sizes give equal pixels on every run. A file that cannot be opened for writing ends in a
 * std::runtime_error.
 */
#include "bench_pictures.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace zumbrela::bench {
namespace {

// Advances the caller's noise state on each call, so the order of calls is part of the picture: a
// different loop order gives different bytes.
std::uint8_t Channel(int x, int y, int c, std::uint32_t& noise) {
    noise = noise * 1664525u + 1013904223u;
    // A slope plus a checkerboard of 97 x 89 blocks, every other one 40 brighter. At x = 97, y =
    // 0, c = 0 this is 291 / 7 = 41, plus 40 = 81; the top three noise bits then add 0 to 7. Sums
    // past 255 wrap round.
    const int base = (x * (3 + c) + y * (5 - c)) / 7 + ((x / 97 + y / 89) % 2) * 40;
    return static_cast<std::uint8_t>((base + static_cast<int>(noise >> 29)) & 0xff);
}

std::vector<std::uint8_t> RgbPixels(int width, int height) {
    // Widened before multiplying, so that the byte count of a large picture does not overflow int.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t noise = 12345;
    std::size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) rgb[i++] = Channel(x, y, c, noise);
    return rgb;
}

// A screenshot of a document window: light panels, a coloured rule every 400 rows and lines of
// dark glyph-like marks. libpng compresses it some seventy times, where RgbPixels compresses
// about twice: the PNGs people shrink most are of this kind.
std::vector<std::uint8_t> ScreenPixels(int width, int height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t noise = 4242;
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        const bool rule = y % 400 == 0;
        // Text bands are 14 rows high, one every 40 rows. The second test drops the band that
        // would touch the rule, so the first in each 400 rows covers rows 40 to 53.
        const bool text = y % 40 < 14 && y % 400 > 20;
        for (int x = 0; x < width; ++x) {
            std::uint8_t r = 255, g = 255, b = 255;
            if (rule) {
                r = 30, g = 90, b = 200;
            } else if (text && x % 8 < 2) {
                noise = noise * 1664525u + 1013904223u;
                // The top bit inks about half of these pixels. The others stay white even inside a
                // grey panel, because the panel branch is not reached for them.
                if (noise >> 31) r = g = b = (x % 8 == 0) ? 20 : 60;
            } else if ((x / 400) % 2 == 0) {
                r = g = b = 240;
            }
            rgb[i++] = r;
            rgb[i++] = g;
            rgb[i++] = b;
        }
    }
    return rgb;
}

FILE* OpenForWriting(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    return file;
}

void WritePng(const std::vector<std::uint8_t>& rgb, int width, int height,
              const std::string& path) {
    FILE* file = OpenForWriting(path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void WriteJpeg(int width, int height, const std::string& path) {
    const auto rgb = RgbPixels(width, height);
    FILE* file = OpenForWriting(path);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Reads in_color_space, so that is set first; it also resets the quality, so jpeg_set_quality
    // comes after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const, but the compressor only reads the samples.
        JSAMPROW row = const_cast<JSAMPROW>(
            rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

void WriteGif(int width, int height, const std::string& path) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) throw std::runtime_error("cannot write " + path);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i) {
        map->Colors[i].Red = static_cast<GifByteType>(i);
        // The palette is made to vary between neighbouring indices: entry 100 is red 100, green
        // 700 & 0xff = 188, blue 155.
        map->Colors[i].Green = static_cast<GifByteType>((i * 7) & 0xff);
        map->Colors[i].Blue = static_cast<GifByteType>(255 - i);
    }
    // giflib keeps its own copy of the map, so ours is still freed below.
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    std::uint32_t noise = 777;
    for (int y = 0; y < height; ++y) {
        // The value is a palette index here, not a brightness.
        for (int x = 0; x < width; ++x) line[x] = Channel(x, y, 0, noise);
        EGifPutLine(gif, line.data(), width);
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Low byte first, as BMP wants, whatever the byte order of the host.
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

void WriteBmp(int width, int height, const std::string& path) {
    const auto rgb = RgbPixels(width, height);
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up to 16.
    const std::uint32_t row_bytes = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t data_bytes = row_bytes * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> out;
    out.reserve(54 + data_bytes);
    out.push_back('B');
    out.push_back('M');
    // The pixels start after 54 bytes of headers, 14 for the file and 40 for the picture; the
    // fields must keep this order and width.
    Put32(out, 54 + data_bytes);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width));
    // A positive height declares the rows bottom-up, which is why the loop below runs from the
    // last row to the first.
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);
    Put32(out, data_bytes);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* row = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            out.push_back(row[3 * x + 2]);
            out.push_back(row[3 * x + 1]);
            out.push_back(row[3 * x]);
        }
        for (std::uint32_t pad = static_cast<std::uint32_t>(width) * 3; pad < row_bytes; ++pad)
            out.push_back(0);
    }
    FILE* file = OpenForWriting(path);
    std::fwrite(out.data(), 1, out.size(), file);
    std::fclose(file);
}

}  // namespace

const char* TypeName(PictureType type) {
    switch (type) {
        case ptPNG: return "png";
        case ptJPG: return "jpg";
        case ptGIF: return "gif";
        case ptBMP: return "bmp";
    }
    // Reached only by a value outside the four enumerators.
    return "?";
}

void WritePicture(PictureType type, int width, int height, const std::string& path) {
    switch (type) {
        case ptPNG: return WritePng(RgbPixels(width, height), width, height, path);
        case ptJPG: return WriteJpeg(width, height, path);
        case ptGIF: return WriteGif(width, height, path);
        case ptBMP: return WriteBmp(width, height, path);
    }
}

void WriteScreenshotPng(int width, int height, const std::string& path) {
    WritePng(ScreenPixels(width, height), width, height, path);
}

}  // namespace zumbrela::bench
