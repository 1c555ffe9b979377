// Writes the seed corpora of the fuzz targets: small pictures of every kind each reader takes,
// made here with libpng, libjpeg and our own GIF and BMP writers, so that no outside file is
// needed. Usage: make_fuzz_seeds OUTPUT_FOLDER (gets png/, png_fast/, gif/, bmp/, jpeg/,
// reencode/).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A little picture with some structure, so that filters, LZW strings and DCT blocks vary.
std::uint8_t Sample(int x, int y, int channel) {
    // The sum is taken in int and only its low byte is kept, so large coordinates wrap rather than
    // saturate: Sample(1, 2, 1) is (37 + 182 + 53) ^ 2 = 274, which gives 18.
    return static_cast<std::uint8_t>((x * 37 + y * 91 + channel * 53) ^ (x * y));
}

// Low byte first, as GIF and BMP store numbers; bits above the sixteenth are dropped.
void Put16le(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Negative numbers cast to unsigned come out in two's complement, which the top-down BMP relies
// on: -4 is written as fc ff ff ff.
void Put32le(Bytes& out, std::uint32_t value) {
    Put16le(out, value & 0xffff);
    Put16le(out, value >> 16);
}

// --- PNG through libpng -------------------------------------------------------------------

struct PngLayout {
    const char* name;
    int width, height, color_type, bit_depth, interlace;
    // The layouts set these by position, so their order matters. With a palette, `key` does not
    // write a key colour: together with `palette_alpha` it cuts the tRNS chunk to one entry, and
    // alone it does nothing.
    bool gamma = false, key = false, palette_alpha = false, text = false;
};

// libpng's write callback. The io pointer is the address of the Bytes that WritePng hands to
// png_set_write_fn, so that object must outlive the writing.
void AppendToBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

Bytes WritePng(const PngLayout& layout) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where it turns into an exception that
    // main catches.
    if (setjmp(png_jmpbuf(png)))
        throw std::runtime_error(std::string("libpng failed on ") + layout.name);
    png_set_write_fn(png, &out, AppendToBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width),
                 static_cast<png_uint_32>(layout.height), layout.bit_depth, layout.color_type,
                 layout.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    png_byte alphas[16];
    if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 16; ++i) {
            palette[i] = {Sample(i, 0, 0), Sample(i, 0, 1), Sample(i, 0, 2)};
            // Steps of 17 spread sixteen alphas over the whole range, from 0 for the first entry
            // to 255 for the last.
            alphas[i] = static_cast<png_byte>(i * 17);
        }
        // The palette holds 2 entries at 1 bit and 16 at 4 bits, and stays at 16 for 8 bits, which
        // is why 8-bit indexes are masked further down.
        png_set_PLTE(png, info, palette, 1 << (layout.bit_depth < 4 ? layout.bit_depth : 4));
        // A tRNS chunk may be shorter than the palette, and the entries it leaves out are opaque.
        // Five entries give alphas 0, 17, 34, 51 and 68; the single one makes index 0 fully
        // transparent and leaves the rest solid.
        if (layout.palette_alpha) png_set_tRNS(png, info, alphas, layout.key ? 1 : 5, nullptr);
    } else if (layout.key) {
        png_color_16 key{};
        // RGB pictures use the three colour fields and grey ones use `gray`, so setting all four
        // serves both.
        key.red = key.green = key.blue = key.gray = 1;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // The fixed-point unit is 1/100000, so this declares a gamma of 1.0, meaning linear samples.
    if (layout.gamma) png_set_gAMA_fixed(png, info, 100000);
    if (layout.text) {
        // One plain and one compressed chunk, so that both forms of text reach the reader. The
        // casts are needed because png_text holds non-const pointers.
        png_text text[2] = {};
        text[0].compression = PNG_TEXT_COMPRESSION_NONE;
        text[0].key = const_cast<char*>("Comment");
        text[0].text = const_cast<char*>("seed");
        text[1].compression = PNG_TEXT_COMPRESSION_zTXt;
        text[1].key = const_cast<char*>("Title");
        text[1].text = const_cast<char*>("compressed seed text");
        png_set_text(png, info, text, 2);
        // A constant time, not the clock's, keeps the seed the same from one run to the next.
        png_time time{2024, 5, 6, 7, 8, 9};
        png_set_tIME(png, info, &time);
        png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    }
    // The chunks set above are written here, so each png_set call must come before this line.
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    // Packed depths round up to whole bytes: a row of grey1, 13 pixels of 1 bit, takes 2 bytes.
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<Bytes> rows(static_cast<std::size_t>(layout.height), Bytes(row_bytes));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < layout.height; ++y) {
        // This walks bytes, not pixels. With 16-bit samples the two halves of a sample get
        // separate values, and below 8 bits one value covers several pixels.
        for (std::size_t i = 0; i < row_bytes; ++i)
            rows[y][i] = Sample(static_cast<int>(i) / channels, y, static_cast<int>(i) % channels);
        // Only 8-bit indexes can exceed the palette written above; at 1 and 4 bits each possible
        // index has an entry.
        if (layout.color_type == PNG_COLOR_TYPE_PALETTE && layout.bit_depth == 8)
            for (auto& index : rows[y]) index &= 15;
        pointers.push_back(rows[y].data());
    }
    // Takes the whole picture at once because Adam7 goes over the rows several times. `rows` is
    // never resized after its pointers are taken, so they stay valid.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::pair<std::string, Bytes>> PngSeeds() {
    // The small interlaced sizes also give empty Adam7 passes: grey_alpha16_adam7 has 3 rows, so
    // the third pass, which starts at row 4, has none, and palette8_gamma_text is 4 wide, so the
    // second pass, which starts at column 4, is empty.
    const PngLayout layouts[] = {
        {"rgb8", 7, 5, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE},
        {"rgba8", 6, 4, PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_NONE},
        {"rgba16_adam7", 9, 9, PNG_COLOR_TYPE_RGBA, 16, PNG_INTERLACE_ADAM7},
        {"rgb16_key", 5, 3, PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE, false, true},
        {"grey1", 13, 3, PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE},
        {"grey2_adam7", 10, 10, PNG_COLOR_TYPE_GRAY, 2, PNG_INTERLACE_ADAM7},
        {"grey4_gamma", 7, 2, PNG_COLOR_TYPE_GRAY, 4, PNG_INTERLACE_NONE, true},
        {"grey8_key", 4, 4, PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, false, true},
        {"grey16", 3, 3, PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE},
        {"grey_alpha8", 5, 5, PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE},
        {"grey_alpha16_adam7", 8, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 16, PNG_INTERLACE_ADAM7},
        {"palette1", 9, 2, PNG_COLOR_TYPE_PALETTE, 1, PNG_INTERLACE_NONE},
        {"palette4_alpha", 7, 3, PNG_COLOR_TYPE_PALETTE, 4, PNG_INTERLACE_NONE, false, false, true},
        {"palette8_key", 6, 6, PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, false, true, true},
        {"palette8_gamma_text", 4, 7, PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_ADAM7, true, false,
         false, true},
        {"rgb8_gamma", 3, 2, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, true},
    };
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const auto& layout : layouts)
        seeds.emplace_back(std::string(layout.name) + ".png", WritePng(layout));
    return seeds;
}

// --- GIF: our own writer ------------------------------------------------------------------

// LZW with literal codes only: valid for every decoder, and it still walks the code-width
// growth and the clear code.
Bytes LzwLiterals(const Bytes& indexes, int min_code_size) {
    // The two codes after the literals are reserved, clear and then end, so the first free one is
    // clear + 2. With a minimum size of 2, clear is 4, end is 5, `next` starts at 6 and codes are
    // 3 bits wide.
    const int clear = 1 << min_code_size;
    int width = min_code_size + 1;
    int next = clear + 2;
    Bytes packed;
    std::uint32_t bits = 0;
    int count = 0;
    auto emit = [&](int code) {
        // Codes are packed from the lowest bit up. Fewer than 8 bits are ever left over, so a
        // 12-bit code always fits in 32. For example, the 3-bit codes 4, 1 and 2 add up to 4 + 8 +
        // 128 = 140, which is pushed as one byte, with one bit kept for the next.
        bits |= static_cast<std::uint32_t>(code) << count;
        count += width;
        while (count >= 8) {
            packed.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    emit(clear);
    bool first = true;
    for (std::uint8_t index : indexes) {
        emit(index);
        // `next` follows the table a decoder builds, though no entry is used here. The first code
        // after a clear has no predecessor, so a decoder adds nothing for it and neither does this
        // count.
        if (first) {
            first = false;
            continue;
        }
        if (next < 4096) ++next;
        // The width must grow at the same code as the decoder's or all later codes are misread.
        // With a minimum size of 2, the second literal takes `next` to 7 and the third to 8, so
        // the fourth is written with 4 bits.
        if (next == (1 << width) && width < 12) ++width;
        // Clearing here keeps the table from filling up. The clear code still goes out at the old
        // width, so it must be emitted before the reset. With 8-bit indexes this happens after
        // 3837 literals, which only the 4800 pixels of long_lzw.gif reach.
        if (next >= 4094) {
            emit(clear);
            width = min_code_size + 1;
            next = clear + 2;
            first = true;
        }
    }
    emit(clear + 1);
    // The last byte is padded with zero bits, after the end code.
    if (count > 0) packed.push_back(static_cast<std::uint8_t>(bits));
    Bytes blocks{static_cast<std::uint8_t>(min_code_size)};
    // Image data travels in sub-blocks of at most 255 bytes, each behind its length. A zero length
    // ends the chain, so it may appear only once, after the loop.
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
        blocks.push_back(static_cast<std::uint8_t>(n));
        blocks.insert(blocks.end(), packed.begin() + static_cast<long>(at),
                      packed.begin() + static_cast<long>(at + n));
    }
    blocks.push_back(0);
    return blocks;
}

struct GifImage {
    // The rectangle is not checked against the screen, so a seed can place an image past its
    // edges.
    int left, top, width, height;
    int table_bits;  // local colour table of 2^bits entries; 0 for none
    // Any negative value means that no graphic control extension is written before the image.
    int transparent = -1;
    bool interlaced = false;
};

// `version` must have at least six characters, of which exactly six are copied. `global_bits` runs
// from 1 to 8, or is 0 for no global table.
Bytes WriteGif(const char* version, int screen_w, int screen_h, int global_bits,
               const std::vector<GifImage>& images, bool trailer = true) {
    Bytes out(version, version + 6);
    Put16le(out, static_cast<unsigned>(screen_w));
    Put16le(out, static_cast<unsigned>(screen_h));
    // The low three bits hold the table's size as bits - 1, and the top bit says that a table
    // follows: 3 bits give 0xf2, and a table of 8 entries.
    out.push_back(global_bits ? static_cast<std::uint8_t>(0x80 | 0x70 | (global_bits - 1)) : 0x70);
    out.push_back(0);  // background index
    out.push_back(0);  // aspect ratio
    auto table = [&](int bits) {
        for (int i = 0; i < (1 << bits); ++i)
            for (int c = 0; c < 3; ++c) out.push_back(Sample(i, 1, c));
    };
    if (global_bits) table(global_bits);
    // A comment and a looping application extension, which a reader must step over.
    const char comment[] = "seed";
    // The 4 is the length of the text without its terminating null, which is not copied; the 0
    // pushed afterwards ends the extension.
    out.insert(out.end(), {0x21, 0xfe, 4});
    out.insert(out.end(), comment, comment + 4);
    out.push_back(0);
    const char netscape[] = "NETSCAPE2.0";
    out.insert(out.end(), {0x21, 0xff, 11});
    out.insert(out.end(), netscape, netscape + 11);
    // A sub-block of three bytes: the id 1 and a 16-bit loop count, where 0 means forever. The
    // last 0 ends the extension.
    out.insert(out.end(), {3, 1, 0, 0, 0});
    for (const auto& image : images) {
        // This block applies to the image that follows, so it goes before the descriptor. Flags
        // 0x05 mean a transparent index is given and the frame is left in place; the delay is 10
        // hundredths of a second.
        if (image.transparent >= 0)
            out.insert(out.end(), {0x21, 0xf9, 4, 0x05, 10, 0,
                                   static_cast<std::uint8_t>(image.transparent), 0});
        out.push_back(',');
        Put16le(out, static_cast<unsigned>(image.left));
        Put16le(out, static_cast<unsigned>(image.top));
        Put16le(out, static_cast<unsigned>(image.width));
        Put16le(out, static_cast<unsigned>(image.height));
        std::uint8_t flags = image.interlaced ? 0x40 : 0;
        if (image.table_bits) flags |= static_cast<std::uint8_t>(0x80 | (image.table_bits - 1));
        out.push_back(flags);
        if (image.table_bits) table(image.table_bits);
        // The same fallback as a decoder's, local table before global, so that the modulo below
        // keeps each index inside the table in use. With neither, two colours are assumed.
        const int bits = image.table_bits ? image.table_bits : (global_bits ? global_bits : 1);
        Bytes indexes;
        // Interlaced images store their rows in this same order; only the flag changes where a
        // decoder puts them.
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                indexes.push_back(static_cast<std::uint8_t>(Sample(x, y, 0) % (1 << bits)));
        // GIF allows no minimum code size below 2, so two-colour images use 2 as well.
        const Bytes data = LzwLiterals(indexes, bits < 2 ? 2 : bits);
        out.insert(out.end(), data.begin(), data.end());
    }
    if (trailer) out.push_back(';');
    return out;
}

std::vector<std::pair<std::string, Bytes>> GifSeeds() {
    // Each image lists left, top, width, height and table bits, then optionally the transparent
    // index and interlacing. In beyond_screen.gif a 5 x 5 image at (2, 2) reaches column and row 7
    // of a 4 x 4 screen.
    return {
        {"global8.gif", WriteGif("GIF89a", 9, 7, 8, {{0, 0, 9, 7, 0}})},
        {"local4_offset.gif", WriteGif("GIF89a", 12, 10, 1, {{3, 2, 5, 4, 4}})},
        {"transparent.gif", WriteGif("GIF89a", 6, 6, 2, {{0, 0, 6, 6, 0, 1}})},
        {"interlaced.gif", WriteGif("GIF89a", 5, 11, 3, {{0, 0, 5, 11, 0, -1, true}})},
        {"animated.gif", WriteGif("GIF89a", 4, 4, 2, {{0, 0, 4, 4, 0, 2}, {1, 1, 2, 2, 1}})},
        {"no_image.gif", WriteGif("GIF87a", 3, 2, 1, {})},
        {"no_trailer.gif", WriteGif("GIF87a", 4, 3, 4, {{0, 0, 4, 3, 0}}, false)},
        {"beyond_screen.gif", WriteGif("GIF89a", 4, 4, 2, {{2, 2, 5, 5, 0}})},
        {"long_lzw.gif", WriteGif("GIF89a", 80, 60, 8, {{0, 0, 80, 60, 0}})},
    };
}

// --- BMP: our own writer ------------------------------------------------------------------

enum BmpCompression { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

struct BmpSpec {
    const char* name;
    // A negative height marks a picture stored from the top row down.
    int width, height, bits;
    BmpCompression compression = kRgb;
    bool core_header = false;
    // 0 stands for the full table of 2^bits entries, both here and in the file's header.
    int used_colours = 0;
};

Bytes RlePixels(int width, int height, int bits) {
    Bytes data;
    for (int y = 0; y < height; ++y) {
        // A width of 9 gives a run of 5 and a rest of 4. At 8 bits the first row is then 05 00, 00
        // 04 00 11 22 33, 00 00.
        const int half = (width + 1) / 2;
        // One encoded run, then the rest as an absolute run, then end of line.
        const auto value = static_cast<std::uint8_t>(bits == 8 ? y : (y << 4 | (y + 1)) & 0xff);
        data.push_back(static_cast<std::uint8_t>(half));
        data.push_back(value);
        const int rest = width - half;
        // An absolute run needs at least 3 pixels, since after a 0 byte the values 0, 1 and 2 are
        // the end of line, end of bitmap and delta escapes. A shorter rest becomes a second
        // encoded run.
        if (rest >= 3) {
            data.push_back(0);
            data.push_back(static_cast<std::uint8_t>(rest));
            const int bytes = bits == 8 ? rest : (rest + 1) / 2;
            for (int i = 0; i < bytes; ++i) data.push_back(static_cast<std::uint8_t>(i * 0x11));
            // Absolute runs are padded to an even number of bytes, which the padding byte's
            // absence from the count does not show.
            if (bytes % 2) data.push_back(0);
        } else if (rest > 0) {
            data.push_back(static_cast<std::uint8_t>(rest));
            data.push_back(value);
        }
        data.push_back(0);
        data.push_back(y + 1 == height ? 1 : 0);  // end of line, or end of bitmap
    }
    return data;
}

Bytes WriteBmp(const BmpSpec& layout) {
    // Only depths up to 8 bits get a palette; for deeper ones this is 0 and the palette loop
    // writes nothing.
    const int palette_entries =
        layout.bits <= 8 ? (layout.used_colours ? layout.used_colours : 1 << layout.bits) : 0;
    const int entry_size = layout.core_header ? 3 : 4;
    const int header_size = layout.core_header ? 12 : 40;
    const int masks = layout.compression == kBitFields ? 12 : 0;
    const int abs_height = layout.height < 0 ? -layout.height : layout.height;
    Bytes pixels;
    if (layout.compression == kRle8 || layout.compression == kRle4) {
        pixels = RlePixels(layout.width, abs_height, layout.bits);
    } else {
        // Rows are padded to a multiple of 4 bytes: 7 pixels of 24 bits are 21 bytes, stored as
        // 24. The padding is filled with samples too, not zeros.
        const int row = ((layout.width * layout.bits + 31) / 32) * 4;
        for (int y = 0; y < abs_height; ++y)
            for (int i = 0; i < row; ++i) pixels.push_back(Sample(i, y, 2));
    }
    // The pixels start after the file header of 14 bytes, the info header, the masks and the
    // palette, so this sum must match what is written below. For core_bits8 it is 14 + 12 + 256 *
    // 3 = 794.
    const std::uint32_t offset = 14 + header_size + masks + palette_entries * entry_size;
    Bytes out{'B', 'M'};
    Put32le(out, offset + static_cast<std::uint32_t>(pixels.size()));
    Put32le(out, 0);
    Put32le(out, offset);
    Put32le(out, static_cast<std::uint32_t>(header_size));
    if (layout.core_header) {
        Put16le(out, static_cast<unsigned>(layout.width));
        Put16le(out, static_cast<unsigned>(layout.height));
        Put16le(out, 1);
        Put16le(out, static_cast<unsigned>(layout.bits));
    } else {
        Put32le(out, static_cast<std::uint32_t>(layout.width));
        Put32le(out, static_cast<std::uint32_t>(layout.height));
        Put16le(out, 1);
        Put16le(out, static_cast<unsigned>(layout.bits));
        Put32le(out, layout.compression);
        Put32le(out, static_cast<std::uint32_t>(pixels.size()));
        Put32le(out, 2835);
        Put32le(out, 2835);
        Put32le(out, static_cast<std::uint32_t>(layout.used_colours));
        Put32le(out, 0);
    }
    if (masks) {
        // The masks follow the 40-byte header directly, in the order red, green, blue: 5, 6 and 5
        // bits for 16-bit pixels, 8 each for 32-bit ones.
        if (layout.bits == 16) {
            Put32le(out, 0xf800);
            Put32le(out, 0x07e0);
            Put32le(out, 0x001f);
        } else {
            Put32le(out, 0x00ff0000);
            Put32le(out, 0x0000ff00);
            Put32le(out, 0x000000ff);
        }
    }
    for (int i = 0; i < palette_entries; ++i) {
        for (int c = 0; c < 3; ++c) out.push_back(Sample(i, 2, c));
        if (!layout.core_header) out.push_back(0);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::vector<std::pair<std::string, Bytes>> BmpSeeds() {
    const BmpSpec layouts[] = {
        {"bits1", 13, 3, 1},
        {"bits4", 7, 5, 4},
        {"bits8_used_colours", 6, 4, 8, kRgb, false, 20},
        {"bits16", 5, 3, 16},
        {"bits16_565", 5, 3, 16, kBitFields},
        {"bits24", 7, 5, 24},
        {"bits24_top_down", 3, -4, 24},
        {"bits32", 4, 4, 32},
        {"bits32_bitfields", 4, 2, 32, kBitFields},
        {"rle8", 9, 4, 8, kRle8},
        {"rle4", 9, 4, 4, kRle4},
        {"core_bits8", 5, 5, 8, kRgb, true},
        {"core_bits24", 3, 3, 24, kRgb, true},
    };
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const auto& layout : layouts)
        seeds.emplace_back(std::string(layout.name) + ".bmp", WriteBmp(layout));
    seeds.emplace_back("empty.bmp", Bytes{});
    return seeds;
}

// --- JPEG through libjpeg -----------------------------------------------------------------

struct JpegSpec {
    const char* name;
    int width, height, components;
    J_COLOR_SPACE in, out;
    // `full_chroma` works by lowering the first component's sampling factors to 1, so that no
    // component is subsampled against it.
    bool progressive = false, arithmetic = false, restart = false, full_chroma = false;
};

Bytes WriteJpeg(const JpegSpec& layout) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The standard handler ends the process on a fatal error, so a failure here never reaches
    // main's catch. It must be set before jpeg_create_compress, which may already report through
    // it.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one with malloc and grows it as needed; it belongs to
    // the caller.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(layout.width);
    cinfo.image_height = static_cast<JDIMENSION>(layout.height);
    cinfo.input_components = layout.components;
    cinfo.in_color_space = layout.in;
    jpeg_set_defaults(&cinfo);
    // The order matters: the defaults depend on the input colour space, this call resets the
    // sampling factors, and the progressive script depends on the components it sets up. The
    // adjustments below therefore come after it.
    jpeg_set_colorspace(&cinfo, layout.out);
    jpeg_set_quality(&cinfo, 75, TRUE);
    if (layout.progressive) jpeg_simple_progression(&cinfo);
    if (layout.arithmetic) cinfo.arith_code = TRUE;
    // Puts a restart marker between rows of MCUs. At 17 x 9 without subsampling there are two such
    // rows, hence one marker.
    if (layout.restart) cinfo.restart_in_rows = 1;
    if (layout.full_chroma) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    const char comment[] = "seed";
    // Extra markers may be written only between the start of compression and the first scanline.
    jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment), 4);
    Bytes row(static_cast<std::size_t>(layout.width * layout.components));
    while (cinfo.next_scanline < cinfo.image_height) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = Sample(static_cast<int>(i) / layout.components,
                            static_cast<int>(cinfo.next_scanline),
                            static_cast<int>(i) % layout.components);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // `buffer` and `size` are final only once compression has finished. Destroying the compressor
    // does not free the buffer, so it is copied and then freed here.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<std::pair<std::string, Bytes>> JpegSeeds() {
    const JpegSpec layouts[] = {
        {"baseline_420", 39, 41, 3, JCS_RGB, JCS_YCbCr},
        {"baseline_444_restart", 17, 9, 3, JCS_RGB, JCS_YCbCr, false, false, true, true},
        {"progressive", 23, 15, 3, JCS_RGB, JCS_YCbCr, true},
        {"grey", 13, 7, 1, JCS_GRAYSCALE, JCS_GRAYSCALE},
        {"grey_progressive", 9, 9, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, true},
        {"cmyk", 8, 8, 4, JCS_CMYK, JCS_CMYK},
        {"ycck", 9, 5, 4, JCS_CMYK, JCS_YCCK},
        {"rgb_components", 7, 7, 3, JCS_RGB, JCS_RGB},
        {"arithmetic", 16, 16, 3, JCS_RGB, JCS_YCbCr, false, true},
    };
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const auto& layout : layouts)
        seeds.emplace_back(std::string(layout.name) + ".jpg", WriteJpeg(layout));
    // An Exif block with orientation 6, since drawing honours it.
    Bytes rotated = WriteJpeg(layouts[0]);
    // The length counts its own two bytes and the 32 after them: 6 of Exif header, 8 of TIFF
    // header, 2 of entry count, 12 of entry and 4 of next offset. The SHORT value sits in the
    // first half of its 4-byte field.
    const std::uint8_t exif[] = {
        0xff, 0xe1, 0x00, 0x22,              // APP1, length 34
        'E',  'x',  'i',  'f',  0, 0,        // Exif header
        'M',  'M',  0x00, 0x2a, 0, 0, 0, 8,  // big-endian TIFF, first IFD at 8
        0x00, 0x01,                          // one entry
        0x01, 0x12, 0x00, 0x03, 0, 0, 0, 1,  // Orientation, SHORT, count 1
        0x00, 0x06, 0x00, 0x00,              // value 6
        0,    0,    0,    0,                 // no next IFD
    };
    // The block goes right after the two bytes of the SOI marker, which must stay first in the
    // file.
    rotated.insert(rotated.begin() + 2, std::begin(exif), std::end(exif));
    seeds.emplace_back("exif_orientation6.jpg", rotated);
    seeds.emplace_back("empty.jpg", Bytes{});
    return seeds;
}

void WriteSeed(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state and turns the write into nothing, so this
    // one test covers both.
    if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

// The encoder target: width - 1, height - 1, their high bits, quality, bands, pixel order,
// then pixels (see encoder_fuzzer.cpp).
std::vector<std::pair<std::string, Bytes>> EncoderSeeds() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    const struct {
        const char* name;
        std::uint8_t header[7];
        int pixels;
    } kSeeds[] = {{"one-pixel", {0, 0, 0, 0, 89, 0, 0}, 3},
                  {"odd-rgb-q75", {38, 40, 0, 0, 74, 3, 0}, 600},
                  {"bands-bgr", {16, 160, 0, 0, 49, 6, 1}, 900},
                  {"threads-bgrx", {60, 200, 0, 0, 94, 64 + 8, 2}, 2000},
                  {"wide-q100", {255, 2, 1, 0, 99, 1, 0}, 300}};
    // As the fuzzer decodes them, threads-bgrx is 61 x 201 at quality 95 with 1 + 72 % 40 = 33
    // bands on threads, and wide-q100 is 512 x 3, its high width bit adding 256.
    for (const auto& seed : kSeeds) {
        Bytes bytes(seed.header, seed.header + 7);
        // A fixed start makes the noise the same on each run. It must not be 0, from which these
        // shifts and xors would never leave.
        std::uint32_t v = 2463534242u;
        for (int i = 0; i < seed.pixels; ++i) {
            v ^= v << 13;
            v ^= v >> 17;
            v ^= v << 5;
            // Each stretch of 97 bytes has 50 of a steady ramp and 47 of noise, so blocks range
            // from smooth to busy.
            bytes.push_back(static_cast<std::uint8_t>(i % 97 < 50 ? i * 3 : v));
        }
        seeds.emplace_back(std::string(seed.name) + ".bin", bytes);
    }
    return seeds;
}

}  // namespace

// Returns 2 for wrong usage and 1 when a seed cannot be made or written; seeds written before the
// failure stay on disk.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    // The reencode target reads a type byte (0 PNG, 1 JPG, 2 GIF, 3 BMP) and a quality byte
    // before the file.
    const struct {
        const char* folder;
        std::uint8_t type;
        std::function<std::vector<std::pair<std::string, Bytes>>()> make;
    } kinds[] = {
        {"png", 0, PngSeeds}, {"jpeg", 1, JpegSeeds}, {"gif", 2, GifSeeds}, {"bmp", 3, BmpSeeds}};
    try {
        for (const auto& kind : kinds) {
            // The quality byte restarts for each kind and steps through 9, 19, up to 99, then
            // wraps to 9, since (99 + 10) % 100 is 9.
            std::uint8_t quality = 9;
            for (const auto& [name, bytes] : kind.make()) {
                WriteSeed(root / kind.folder, name, bytes);
                // An empty seed still gets its two leading bytes here, so its reencode copy has a
                // header and no file behind it.
                Bytes prefixed{kind.type, quality};
                quality = static_cast<std::uint8_t>((quality + 10) % 100);
                prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
                WriteSeed(root / "reencode", std::string(kind.folder) + "_" + name, prefixed);
            }
        }
        // The target that compares the PNG reader's own decoding with libpng starts from the
        // same pictures.
        for (const auto& [name, bytes] : PngSeeds()) WriteSeed(root / "png_fast", name, bytes);
        // These are raw settings and pixels rather than picture files, so they get no reencode
        // copy.
        for (const auto& [name, bytes] : EncoderSeeds()) WriteSeed(root / "encoder", name, bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
