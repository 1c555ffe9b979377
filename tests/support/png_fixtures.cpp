/*
 * Turns a PngPicture into PNG bytes in stages that a test can also call one by one: rows are
 * packed and filtered pass by pass, the result is compressed, cut into chunks and framed with
 * lengths and CRCs. EncodePng runs the whole path through PngChunks and AssemblePng. Colour type
 * and bit depth are not validated on the way, so a picture the format forbids still yields a file.
 * The sample count must match the size, though, since the row packer indexes the samples
 * unchecked. AssemblePng also offers its result to KeepPngFixture, which writes to disk only on
 * request.
 */
#include "support/png_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zumbrela::test {
namespace {

// PNG stores integers with the highest byte first, so 0x00000102 goes out as 00 00 01 02.
void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void PutBe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

int ChannelsOf(std::uint8_t colour_type) {
    switch (colour_type) {
        case kPngGrey: return 1;
        case kPngRgb: return 3;
        case kPngPalette: return 1;
        case kPngGreyAlpha: return 2;
        case kPngRgba: return 4;
        default: return 1;  // invalid types are written anyway: the reader must reject them
    }
}

// One row of `count` pixels starting at (x0, y) with step `dx`, packed at the bit depth.
std::vector<std::uint8_t> PackRow(const PngPicture& p, std::uint32_t y, std::uint32_t x0,
                                  std::uint32_t dx, std::uint32_t count) {
    const int channels = p.channels();
    std::vector<std::uint8_t> row;
    if (p.bit_depth >= 8) {
        for (std::uint32_t i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c) {
                // x0 + i * dx is the column in the full picture: with x0 = 4 and dx = 8, pixel 1
                // of the reduced row is column 12.
                const std::uint16_t v =
                    p.samples[(static_cast<std::size_t>(y) * p.width + x0 + i * dx) * channels + c];
                if (p.bit_depth == 16)
                    PutBe16(row, v);
                else
                    row.push_back(static_cast<std::uint8_t>(v));
            }
        return row;
    }
    // Sub-byte depths: one channel, leftmost pixel in the high bits, the last byte padded with 0.
    const unsigned bits = p.bit_depth;
    // Rounds up to whole bytes: 3 pixels of 2 bits need 6 bits, so (6 + 7) / 8 = 1 byte. The zero
    // fill matters because the loop ORs the values in.
    row.assign((count * bits + 7) / 8, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The mask drops bits above the depth, which would otherwise spill into the pixel to the
        // left.
        const unsigned v =
            p.samples[static_cast<std::size_t>(y) * p.width + x0 + i * dx] & ((1u << bits) - 1);
        const unsigned bit = i * bits;
        // At 2 bits the samples 1, 2, 3 shift by 6, 4 and 2 and give 0x40 | 0x20 | 0x0C = 0x6C.
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
    }
    return row;
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. Ties go to
// a, then to b, and a decoder has to break them the same way. With a = 10, b = 20, c = 12 the
// estimate is 18, the distances are 8, 2 and 6, and b wins.
std::uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Appends the filter byte and the filtered row; `previous` is the unfiltered row above
// (empty for the first row of a pass).
void AppendFiltered(std::vector<std::uint8_t>& out, int filter,
                    const std::vector<std::uint8_t>& row, const std::vector<std::uint8_t>& previous,
                    std::size_t bpp) {
    out.push_back(static_cast<std::uint8_t>(filter));
    for (std::size_t i = 0; i < row.size(); ++i) {
        // Neighbours left of the row or above the first row count as 0. The others are unfiltered
        // bytes, because a decoder has already restored those when it reaches this one.
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = previous.empty() ? 0 : previous[i];
        const int c = (i >= bpp && !previous.empty()) ? previous[i - bpp] : 0;
        int predictor = 0;
        switch (filter) {
            case 1: predictor = a; break;
            case 2: predictor = b; break;
            // The sum is formed in int, so 200 and 100 average to 150 instead of wrapping at 256
            // first.
            case 3: predictor = (a + b) / 2; break;
            case 4: predictor = Paeth(a, b, c); break;
            default: break;
        }
        // The difference wraps modulo 256: row byte 5 with predictor 10 is stored as 251, and
        // adding 10 back gives 5.
        out.push_back(static_cast<std::uint8_t>(row[i] - predictor));
    }
}

struct Pass {
    std::uint32_t x0, y0, dx, dy;
};
// The passes in file order. In an 8 x 8 tile they take 1, 1, 2, 4, 8, 16 and 32 pixels, 64 in all,
// so each pixel is written once.
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWhole = {0, 0, 1, 1};

PngChunk MakeChunk(const char* type, std::vector<std::uint8_t> data) {
    return PngChunk{type, std::move(data), std::nullopt};
}

}  // namespace

PngPicture PngPicture::Blank(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                             std::uint8_t bit_depth) {
    PngPicture p;
    p.width = width;
    p.height = height;
    p.colour_type = colour_type;
    p.bit_depth = bit_depth;
    // channels() reads colour_type, so that field has to be set before the samples are sized.
    p.samples.assign(static_cast<std::size_t>(width) * height * p.channels(), 0);
    return p;
}

int PngPicture::channels() const { return ChannelsOf(colour_type); }

std::uint16_t& PngPicture::sample(std::uint32_t x, std::uint32_t y, int channel) {
    // at() throws std::out_of_range past the last sample, but it checks the whole vector and not
    // the row, so x must stay below width and channel below channels().
    return samples.at((static_cast<std::size_t>(y) * width + x) * channels() + channel);
}

void PngPicture::SetPixel(std::uint32_t x, std::uint32_t y,
                          std::initializer_list<std::uint16_t> values) {
    // A short list would leave old values in the last channels, and a long one would run into the
    // next pixel.
    if (static_cast<int>(values.size()) != channels())
        throw std::logic_error("SetPixel: wrong channel count");
    int c = 0;
    for (std::uint16_t v : values) sample(x, y, c++) = v;
}

std::uint32_t PngChunk::CorrectCrc() const {
    uLong sum = crc32(0L, Z_NULL, 0);
    sum = crc32(sum, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
    // An empty vector may hand out a null pointer, for which zlib's crc32 returns its initial
    // value, and the sum over the type would be lost.
    if (!data.empty()) sum = crc32(sum, data.data(), static_cast<uInt>(data.size()));
    return static_cast<std::uint32_t>(sum);
}

std::vector<std::uint8_t> TrnsGrey(std::uint16_t grey) {
    std::vector<std::uint8_t> out;
    PutBe16(out, grey);
    return out;
}

std::vector<std::uint8_t> TrnsRgb(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
    std::vector<std::uint8_t> out;
    PutBe16(out, red);
    PutBe16(out, green);
    PutBe16(out, blue);
    return out;
}

std::vector<std::uint8_t> IhdrData(std::uint32_t width, std::uint32_t height,
                                   std::uint8_t bit_depth, std::uint8_t colour_type,
                                   std::uint8_t interlace) {
    std::vector<std::uint8_t> out;
    PutBe32(out, width);
    PutBe32(out, height);
    out.push_back(bit_depth);
    out.push_back(colour_type);
    out.push_back(0);  // compression method: deflate
    out.push_back(0);  // filter method: adaptive
    out.push_back(interlace);
    return out;
}

std::vector<std::uint8_t> PngImageData(const PngPicture& p) {
    if (p.samples.size() != static_cast<std::size_t>(p.width) * p.height * p.channels())
        throw std::logic_error("PngImageData: sample count does not match the size");
    // Filters look back one whole pixel, or one byte where pixels are smaller: 16-bit RGB gives 16
    // * 3 / 8 = 6, while 1-bit grey gives 0 and is raised to 1.
    const std::size_t bpp =
        std::max<std::size_t>(1, static_cast<std::size_t>(p.bit_depth) * p.channels() / 8);
    std::vector<std::uint8_t> out;
    const std::span<const Pass> passes =
        p.interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(&kWhole, 1);
    for (const Pass& pass : passes) {
        if (pass.x0 >= p.width || pass.y0 >= p.height)
            continue;  // empty passes have no rows at all
        // Rounds up to the columns this pass touches: width 5 with x0 = 1 and dx = 2 gives (5 - 1
        // + 1) / 2 = 2, columns 1 and 3. The check above keeps the unsigned subtraction from
        // wrapping.
        const std::uint32_t count = (p.width - pass.x0 + pass.dx - 1) / pass.dx;
        // Starts empty in each pass, since filters do not look across passes. The row counter
        // restarts as well, so under kCycle a pass begins with type 0.
        std::vector<std::uint8_t> previous;
        int r = 0;
        for (std::uint32_t y = pass.y0; y < p.height; y += pass.dy, ++r) {
            std::vector<std::uint8_t> row = PackRow(p, y, pass.x0, pass.dx, count);
            AppendFiltered(out, p.filters == PngFilters::kCycle ? r % 5 : 0, row, previous, bpp);
            previous = std::move(row);
        }
    }
    return out;
}

std::vector<std::uint8_t> ZlibCompress(std::span<const std::uint8_t> bytes) {
    // compressBound gives the worst-case size. compress2 then overwrites it with the real length,
    // to which the buffer is cut.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 6) != Z_OK)
        throw std::runtime_error("ZlibCompress failed");
    out.resize(size);
    return out;
}

std::vector<PngChunk> PngChunks(const PngPicture& p, int idat_chunks) {
    std::vector<PngChunk> chunks;
    chunks.push_back(MakeChunk(
        "IHDR", IhdrData(p.width, p.height, p.bit_depth, p.colour_type, p.interlaced ? 1 : 0)));
    if (p.gamma) {
        std::vector<std::uint8_t> data;
        PutBe32(data, *p.gamma);
        chunks.push_back(MakeChunk("gAMA", std::move(data)));
    }
    // The format wants gAMA ahead of PLTE, PLTE ahead of tRNS and all three ahead of the first
    // IDAT, so these blocks cannot trade places.
    if (!p.palette.empty()) {
        std::vector<std::uint8_t> data;
        for (const auto& entry : p.palette) data.insert(data.end(), entry.begin(), entry.end());
        chunks.push_back(MakeChunk("PLTE", std::move(data)));
    }
    if (!p.trns.empty()) chunks.push_back(MakeChunk("tRNS", p.trns));
    const std::vector<std::uint8_t> z = ZlibCompress(PngImageData(p));
    const std::size_t parts = static_cast<std::size_t>(std::max(1, idat_chunks));
    // Rounds up so that no bytes are left over: 10 bytes in 3 parts go out as 4, 4 and 2. This can
    // also give fewer chunks than asked for: 6 bytes in 4 parts become three chunks of 2.
    const std::size_t step = (z.size() + parts - 1) / parts;
    for (std::size_t at = 0; at < z.size(); at += step)
        chunks.push_back(MakeChunk(
            "IDAT", std::vector<std::uint8_t>(
                        z.begin() + static_cast<std::ptrdiff_t>(at),
                        z.begin() + static_cast<std::ptrdiff_t>(std::min(z.size(), at + step)))));
    chunks.push_back(MakeChunk("IEND", {}));
    return chunks;
}

std::vector<std::uint8_t> AssemblePng(const std::vector<PngChunk>& chunks) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const PngChunk& chunk : chunks) {
        // The length counts the data alone, while the CRC covers type and data.
        PutBe32(out, static_cast<std::uint32_t>(chunk.data.size()));
        out.insert(out.end(), chunk.type.begin(), chunk.type.end());
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        PutBe32(out, chunk.crc.value_or(chunk.CorrectCrc()));
    }
    KeepPngFixture(out);
    return out;
}

void KeepPngFixture(std::span<const std::uint8_t> file) {
    const char* folder = std::getenv("ZUMBRELA_KEEP_PNG_FIXTURES");
    if (!folder || !*folder) return;
    // Equal bytes give the same name, so a fixture built by several tests is written over itself
    // instead of piling up.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (std::uint8_t b : file) hash = (hash ^ b) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.png", static_cast<unsigned long long>(hash));
    const std::string path = std::string(folder) + "/" + name;
    // A file that cannot be opened is skipped without an error, so the folder has to exist
    // already.
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        if (!file.empty()) std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
}

std::vector<std::uint8_t> EncodePng(const PngPicture& picture) {
    return AssemblePng(PngChunks(picture));
}

}  // namespace zumbrela::test
