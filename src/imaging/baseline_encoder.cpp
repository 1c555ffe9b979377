#include "imaging/baseline_encoder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "imaging/baseline_kernels.h"
#include "platform/error.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

// Every stage here reproduces libjpeg's compressor with the settings the program uses
// (jpeg_set_defaults, jpeg_set_quality(q, TRUE), the float DCT): the fixed-point colour tables,
// the edge replication of its preprocessor and downsampler, its dummy blocks at the right and
// bottom edges, its Huffman coder and its markers. Any difference is a different file.

namespace zumbrela {
namespace {

using baseline::Block;
using baseline::kNaturalOrder;

constexpr std::uint8_t kLuminanceQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t kChrominanceQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The standard tables: code counts per length 1..16, then the symbols.
constexpr std::uint8_t kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t kAcLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::uint8_t kAcChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t kAcChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Per symbol its code, already moved up past the bits of value that follow it (the symbol's low
// four bits count them), and the length of both: code << bits << 8 | (length + bits), one load
// for all a code needs.
struct HuffmanCodes {
    std::uint64_t entry[256] = {};
};

// Canonical codes from the counts per length, in the order of the symbols.
HuffmanCodes CodesOf(const std::uint8_t (&bits)[16], const std::uint8_t* values) {
    HuffmanCodes codes;
    std::uint32_t code = 0;
    int next = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < bits[length - 1]; ++i) {
            const int symbol = values[next];
            const int extra = symbol & 15;
            codes.entry[symbol] =
                (std::uint64_t{code++} << extra << 8) | static_cast<std::uint64_t>(length + extra);
            ++next;
        }
        code <<= 1;
    }
    return codes;
}

// libjpeg's quality scaling with the baseline cap.
void ScaleQuant(const std::uint8_t (&basic)[64], int quality, std::uint8_t (&out)[64]) {
    quality = std::clamp(quality, 1, 100);
    const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    for (int i = 0; i < 64; ++i)
        out[i] = static_cast<std::uint8_t>(std::clamp((basic[i] * scale + 50L) / 100L, 1L, 255L));
}

// The float quantiser's reciprocals, computed in double exactly as libjpeg does.
void DivisorsOf(const std::uint8_t (&quant)[64], float* out) {
    static constexpr double kAanScale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                            1.0, 0.785694958, 0.541196100, 0.275899379};
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
            out[row * 8 + col] =
                static_cast<float>(1.0 / (static_cast<double>(quant[row * 8 + col]) *
                                          kAanScale[row] * kAanScale[col] * 8.0));
}

// What every band shares: the picture, its geometry and the tables.
struct Job {
    const RowFeed* feed;
    int width, height;
    int mcus_per_row, mcu_rows;
    int luma_last_col_width, luma_last_row_height;  // blocks of Y in the last MCU column/row
    std::uint8_t quant[2][64];
    alignas(16) float divisors[2][64];
    HuffmanCodes dc[2], ac[2];
    baseline::Kernels kernels;
    bool bmi = false;  // the coder built for BMI1, BMI2 and LZCNT
};

// One row of MCUs, converted and downsampled: Y at 16 rows, Cb and Cr at 8, for the MCUs
// [first, first + count).
struct Planes {
    int first = 0, count = 0;
    std::size_t luma_stride = 0, chroma_stride = 0;
    std::vector<std::uint8_t> luma, cb, cr, wide;  // wide: two full-resolution Cb and Cr rows
    std::vector<std::uint8_t> scratch;             // the feed's, for this band's rows

    explicit Planes(int mcus)
        : luma_stride(static_cast<std::size_t>(mcus) * 16),
          chroma_stride(static_cast<std::size_t>(mcus) * 8),
          luma(luma_stride * 16),
          cb(chroma_stride * 8),
          cr(chroma_stride * 8),
          wide(luma_stride * 4) {}
};

// Fills `planes` for MCUs [first, first + count) of MCU row `mcu_row`. Past the right edge the
// last pixel repeats (libjpeg widens every row before downsampling); past the bottom the last
// pixel row repeats before downsampling and the last chroma row after it, as libjpeg pads.
void Convert(const Job& job, int mcu_row, int first, int count, Planes& planes) {
    planes.first = first;
    planes.count = count;
    const int x0 = first * 16;
    const int columns = count * 16;
    const int real = std::min(columns, job.width - x0);
    const int last_chroma_row = (job.height + 1) / 2 - 1;
    const std::size_t ls = planes.luma_stride, cs = planes.chroma_stride;
    std::uint8_t* const wide = planes.wide.data();
    const int first_y = mcu_row * 16;
    const PixelRows rows =
        job.feed->fetch(first_y, std::min(16, job.height - first_y), planes.scratch);
    for (int k = 0; k < 8; ++k) {
        std::uint8_t* y0 = planes.luma.data() + ls * static_cast<std::size_t>(2 * k);
        std::uint8_t* cb = planes.cb.data() + cs * static_cast<std::size_t>(k);
        std::uint8_t* cr = planes.cr.data() + cs * static_cast<std::size_t>(k);
        if (mcu_row * 8 + k > last_chroma_row) {
            // Both pixel rows lie below the picture: Y repeats its last row, chroma its last.
            std::memcpy(y0, y0 - ls, static_cast<std::size_t>(columns));
            std::memcpy(y0 + ls, y0 - ls, static_cast<std::size_t>(columns));
            std::memcpy(cb, cb - cs, static_cast<std::size_t>(columns / 2));
            std::memcpy(cr, cr - cs, static_cast<std::size_t>(columns / 2));
            continue;
        }
        const std::uint8_t* source[2];
        for (int r = 0; r < 2; ++r)
            source[r] = rows.row(std::min(first_y + 2 * k + r, job.height - 1) - first_y);
        // What the pair kernel leaves goes through full-resolution chroma rows: its last
        // pixels, and those past the right edge, which repeat the last one (kept for them).
        const int done = job.kernels.convert_pair(
            source[0], source[1], x0, real < columns ? real - 1 : real, y0, y0 + ls, cb, cr);
        if (done == columns) continue;
        // From 32 pixels before the end where the row has them, so that a vector kernel takes
        // all the rest in one step (the pixels it converts again come out the same).
        const int from = std::max(0, std::min(done, real - 32));
        for (int r = 0; r < 2; ++r) {
            std::uint8_t* luma = y0 + ls * static_cast<std::size_t>(r);
            std::uint8_t* wcb = wide + ls * static_cast<std::size_t>(r);
            std::uint8_t* wcr = wide + ls * static_cast<std::size_t>(2 + r);
            job.kernels.convert(source[r], x0 + from, real - from, luma + from, wcb + from,
                                wcr + from);
            std::memset(luma + real, luma[real - 1], static_cast<std::size_t>(columns - real));
            std::memset(wcb + real, wcb[real - 1], static_cast<std::size_t>(columns - real));
            std::memset(wcr + real, wcr[real - 1], static_cast<std::size_t>(columns - real));
        }
        const int half = done / 2;
        job.kernels.downsample(wide + done, wide + ls + done, cb + half, columns / 2 - half);
        job.kernels.downsample(wide + 2 * ls + done, wide + 3 * ls + done, cr + half,
                               columns / 2 - half);
    }
}

// Pair `pair` of the six blocks of MCU `mcu` (Y00 Y01, Y10 Y11, Cb Cr), quantised, in natural
// order, and the masks in zigzag order of their coefficients that are not zero. A dummy block
// is transformed too and then made over, which costs less than telling the cases apart.
void TransformPairOf(const Job& job, int mcu, int pair, const Planes& planes, Block* blocks,
                     std::uint64_t* nonzero) {
    const std::size_t x = static_cast<std::size_t>(mcu - planes.first);
    const int i = 2 * pair;
    if (pair < 2) {
        const std::size_t ls = planes.luma_stride;
        const std::uint8_t* left =
            planes.luma.data() + ls * 8 * static_cast<std::size_t>(pair) + x * 16;
        job.kernels.transform_pair(left, left + 8, ls, job.divisors[0], blocks[i], blocks[i + 1],
                                   nonzero[i], nonzero[i + 1]);
    } else {
        job.kernels.transform_pair(planes.cb.data() + x * 8, planes.cr.data() + x * 8,
                                   planes.chroma_stride, job.divisors[1], blocks[i], blocks[i + 1],
                                   nonzero[i], nonzero[i + 1]);
    }
}

// Dummy blocks past the edges hold only the DC of the block before them, as libjpeg makes
// them; their coefficients past the DC are zero: their masks say so, and the coder reads none
// that its mask leaves out.
void MakeDummies(const Job& job, int mcu_row, int mcu, Block* blocks, std::uint64_t* nonzero) {
    const int across = mcu == job.mcus_per_row - 1 ? job.luma_last_col_width : 2;
    const int down = mcu_row == job.mcu_rows - 1 ? job.luma_last_row_height : 2;
    if (across < 2 || down < 2) [[unlikely]] {
        for (int i = 0; i < 4; ++i) {
            const int yi = i / 2, bi = i % 2;
            if (yi < down && bi < across) continue;
            blocks[i][0] = blocks[yi < down ? i - 1 : 1][0];
            nonzero[i] = 1;
        }
    }
}

// The six blocks of MCU `mcu` (Y00 Y01 Y10 Y11 Cb Cr) at once.
void TransformMcu(const Job& job, int mcu_row, int mcu, const Planes& planes, Block* blocks,
                  std::uint64_t* nonzero) {
    for (int pair = 0; pair < 3; ++pair) TransformPairOf(job, mcu, pair, planes, blocks, nonzero);
    MakeDummies(job, mcu_row, mcu, blocks, nonzero);
}

// The largest MCU the coder can write, stuffing included: six blocks of at most 64 codes of
// at most 27 bits, every byte doubled, and the bit buffer.
constexpr std::size_t kMaxMcuBytes = 6 * 64 * 27 / 8 * 2 + 16;

// Where the coder's bits go, held in locals while an MCU is coded (state reached through a
// reference would be stored and loaded again around every byte written, since bytes may alias
// anything). Codes gather in a 64-bit word, written out as eight bytes only when it is full:
// most Puts are a shift and an or. `kStuffed`: a 0x00 after every 0xFF, as the scan stands in
// the file; only a word holding a byte 0xFF, rare in coded data, takes the slow way.
template <bool kStuffed>
struct BitCursor {
    std::uint8_t* at;
    std::uint64_t acc;  // the last 64 - room bits put, at its bottom; those above are spent
    int room;           // 1..64: bits acc takes before it is full

    // 1 <= `size` <= 56; the bits of `code` above `size` are zero.
    void Put(std::uint64_t code, int size) {
        room -= size;
        if (room > 0) [[likely]] {
            acc = (acc << size) | code;
            return;
        }
        // The word filled with the leading bits of `code` (size + room of them: fewer than
        // 64, so the shift is defined), written; the rest of `code` starts the next.
        const int over = -room;
        const std::uint64_t word = (acc << (size - over)) | (code >> over);
        acc = code;
        room += 64;
        Write(word);
    }

    void Write(std::uint64_t word) {
        if constexpr (kStuffed) {
            // Only a byte 0xFF has its top bit set and loses it when one is added (the carry
            // of a 0xFF below it can clear a 0xFE too, which the slow way writes just as well).
            if (word & 0x8080808080808080u & ~(word + 0x0101010101010101u)) [[unlikely]] {
                for (int i = 0; i < 8; ++i) Emit(static_cast<std::uint8_t>(word >> (56 - 8 * i)));
                return;
            }
        }
        StoreBig64(at, word);
        at += 8;
    }

    // The bits put and not yet written, first at the top, and how many.
    std::uint64_t Held(int& bits) const {
        bits = 64 - room;
        return bits == 0 ? 0 : acc << room;
    }

    void Emit(std::uint8_t byte) {
        *at++ = byte;
        if (byte == 0xFF) *at++ = 0;
    }

    static void StoreBig64(std::uint8_t* to, std::uint64_t word) noexcept {
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        std::memcpy(to, &word, sizeof word);
    }
};

// A growing buffer and the bits not yet in it, between MCUs.
template <class Bytes, bool kStuffed>
class BitWriter {
public:
    using Cursor = BitCursor<kStuffed>;

    BitWriter(Bytes& out, std::size_t pos) : out_(out), pos_(pos) {}

    // Room for `bytes` more, stuffing included, and eight more.
    void Reserve(std::size_t bytes) {
        if (out_.size() - pos_ < bytes + 8) Grow(pos_ + bytes + 8);
    }

    // After Reserve, to write no more than was reserved; then Commit.
    Cursor Begin() { return {out_.data() + pos_, acc_, room_}; }
    void Commit(const Cursor& c) {
        pos_ = static_cast<std::size_t>(c.at - out_.data());
        acc_ = c.acc;
        room_ = c.room;
    }

    // One Put, with room for it.
    void Put(std::uint64_t code, int size) {
        Reserve(16);
        Cursor c = Begin();
        c.Put(code, size);
        Commit(c);
    }

    // Stuffed: the last byte padded with one bits, as libjpeg pads it. Returns the end.
    std::size_t Finish() requires kStuffed {
        Reserve(16);
        Cursor c = Begin();
        int bits = 0;
        std::uint64_t top = c.Held(bits);
        for (; bits >= 8; bits -= 8, top <<= 8) c.Emit(static_cast<std::uint8_t>(top >> 56));
        if (bits > 0) c.Emit(static_cast<std::uint8_t>((top >> 56) | (0xFFu >> bits)));
        c.room = 64;
        Commit(c);
        return pos_;
    }

    // Raw: the whole bytes written, and the bits that did not fill a byte, right-aligned.
    std::size_t Finish(std::uint64_t& tail, int& tail_bits) requires(!kStuffed) {
        Reserve(8);
        Cursor c = Begin();
        int bits = 0;
        const std::uint64_t top = c.Held(bits);
        Cursor::StoreBig64(c.at, top);
        pos_ += static_cast<std::size_t>(bits / 8);
        tail_bits = bits % 8;
        tail = tail_bits == 0 ? 0 : (top << (bits / 8 * 8)) >> (64 - tail_bits);
        acc_ = 0;
        room_ = 64;
        return pos_;
    }

private:
    void Grow(std::size_t needed) {
        // Up to the capacity a buffer already has costs nothing: its bytes are not touched.
        const std::size_t capacity = out_.capacity();
        out_.resize(capacity >= needed ? capacity : std::max(needed, capacity * 2));
    }

    Bytes& out_;
    std::size_t pos_;
    std::uint64_t acc_ = 0;
    int room_ = 64;
};

// Bytes that growing leaves uninitialised, in ordinary pages: a band's bits touch only what
// they fill (a huge page each would hold far more than most bands write).
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
};
using BandBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

using StuffedWriter = BitWriter<LargeBytes, true>;
using RawWriter = BitWriter<BandBytes, false>;

inline int BitsOf(unsigned magnitude) noexcept {
    return magnitude == 0 ? 0 : 32 - std::countl_zero(magnitude);
}

// An AC coefficient's width and the bits sent for it (negative ones as their ones' complement:
// v - 1 in that width), as value << 4 | width, by its low bits. Samples of -128..127 bound every
// AC coefficient below 1024 in magnitude (a quarter of 128 times the largest sum of cosine
// magnitudes squared, 32, reached only by +128, which no sample holds), so the low 11 bits tell
// them apart; masked with them, no value can reach outside the table.
constexpr int kAcRange = 2048;
struct AcValues {
    std::uint16_t of[kAcRange];
};

constexpr AcValues MakeAcValues() {
    AcValues t{};
    for (int v = -kAcRange / 2; v < kAcRange / 2; ++v) {
        const int sign = v < 0 ? -1 : 0;
        const int bits = std::bit_width(static_cast<unsigned>(v < 0 ? -v : v));
        const unsigned value = static_cast<unsigned>(v + sign) & ((1u << bits) - 1);
        t.of[v & (kAcRange - 1)] = static_cast<std::uint16_t>(value << 4 | bits);
    }
    return t;
}

constexpr AcValues kAcValues = MakeAcValues();

// A symbol's code followed by the bits of `value` its entry counts.
template <class Writer>
inline void PutCoded(Writer& w, std::uint64_t entry, unsigned value) {
    w.Put((entry >> 8) | value, static_cast<int>(entry & 0xFF));
}

// One block's DC difference and AC run-lengths, `nonzero` the mask of its coefficients in
// zigzag order. Returns the block's DC, the next prediction.
template <class Writer>
int CodeBlock(Writer& w, const Block& block, std::uint64_t nonzero, int prediction,
              const HuffmanCodes& dc, const HuffmanCodes& ac) {
    {
        const int diff = block[0] - prediction;
        const int sign = diff >> 31;  // -1 when negative
        const int bits = BitsOf(static_cast<unsigned>((diff ^ sign) - sign));
        // A negative value is sent as its ones' complement: diff - 1, in `bits` bits.
        const unsigned value = static_cast<unsigned>(diff + sign) & ((1u << bits) - 1);
        PutCoded(w, dc.entry[bits], value);
    }
    nonzero &= ~std::uint64_t{1};
    int last = 0;
    while (nonzero != 0) {
        const int k = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        last = k;
        if (run >= 16) [[unlikely]] {
            do {
                PutCoded(w, ac.entry[0xF0], 0u);
                run -= 16;
            } while (run >= 16);
        }
        const unsigned coded = kAcValues.of[block[kNaturalOrder[k]] & (kAcRange - 1)];
        PutCoded(w, ac.entry[(run << 4) | (coded & 15)], coded >> 4);
    }
    if (last != 63) PutCoded(w, ac.entry[0], 0);
    return block[0];
}

// DC predictions, Y Cb Cr.
struct Predictions {
    int y = 0, cb = 0, cr = 0;
};

// Flattened, so that the cursor stays in registers through every block's codes.
template <class Writer>
[[gnu::flatten]] void CodeRows(const Job& job, int first_row, int end_row, Predictions& p,
                               Planes& planes, Writer& w) {
    // The next MCU is transformed a pair of blocks at a time between this one's codes, so that
    // the processor runs the transform's vector work while the coder waits on its loads and
    // branches.
    alignas(16) Block blocks[2][6];
    std::uint64_t nonzero[2][6];
    for (int mcu_row = first_row; mcu_row < end_row; ++mcu_row) {
        Convert(job, mcu_row, 0, job.mcus_per_row, planes);
        TransformMcu(job, mcu_row, 0, planes, blocks[0], nonzero[0]);
        for (int mcu = 0; mcu < job.mcus_per_row; ++mcu) {
            Block* const b = blocks[mcu & 1];
            const std::uint64_t* const nz = nonzero[mcu & 1];
            Block* const next = blocks[(mcu & 1) ^ 1];
            std::uint64_t* const next_nz = nonzero[(mcu & 1) ^ 1];
            const bool ahead = mcu + 1 < job.mcus_per_row;
            w.Reserve(kMaxMcuBytes);
            typename Writer::Cursor c = w.Begin();
            if (ahead) TransformPairOf(job, mcu + 1, 0, planes, next, next_nz);
            p.y = CodeBlock(c, b[0], nz[0], p.y, job.dc[0], job.ac[0]);
            p.y = CodeBlock(c, b[1], nz[1], p.y, job.dc[0], job.ac[0]);
            if (ahead) TransformPairOf(job, mcu + 1, 1, planes, next, next_nz);
            p.y = CodeBlock(c, b[2], nz[2], p.y, job.dc[0], job.ac[0]);
            p.y = CodeBlock(c, b[3], nz[3], p.y, job.dc[0], job.ac[0]);
            if (ahead) {
                TransformPairOf(job, mcu + 1, 2, planes, next, next_nz);
                MakeDummies(job, mcu_row, mcu + 1, next, next_nz);
            }
            p.cb = CodeBlock(c, b[4], nz[4], p.cb, job.dc[1], job.ac[1]);
            p.cr = CodeBlock(c, b[5], nz[5], p.cr, job.dc[1], job.ac[1]);
            w.Commit(c);
        }
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same rows built for processors with BMI1, BMI2 and LZCNT: a code's width in one
// instruction where the baseline needs a bit scan and its correction, and shifts by a register
// in one operation. Only integer code changes: the same bytes.
template <class Writer>
[[gnu::flatten]] __attribute__((target("bmi,bmi2,lzcnt"))) void CodeRowsBmi(
    const Job& job, int first_row, int end_row, Predictions& p, Planes& planes, Writer& w) {
    CodeRows(job, first_row, end_row, p, planes, w);
}

// Asked of the processor itself: not every compiler's __builtin_cpu_supports knows LZCNT.
bool HasBmi() noexcept {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        const bool bmi = (b & (1u << 3)) && (b & (1u << 8));
        if (!__get_cpuid(0x80000001u, &a, &b, &c, &d)) return false;
        return bmi && (c & (1u << 5));
    }();
    return has;
}
#endif

// The rows through the coder built for this processor.
template <class Writer>
void CodeRowsHere(const Job& job, int first_row, int end_row, Predictions& p, Planes& planes,
                  Writer& w) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (job.bmi) return CodeRowsBmi(job, first_row, end_row, p, planes, w);
#endif
    CodeRows(job, first_row, end_row, p, planes, w);
}

// The predictions a band starts from: the DCs of the last MCU of the row above it, which
// is all of that row the band needs to transform again.
Predictions PredictionsAfter(const Job& job, int mcu_row, Planes& planes) {
    alignas(16) Block blocks[6];
    std::uint64_t nonzero[6];
    const int last = job.mcus_per_row - 1;
    Convert(job, mcu_row, last, 1, planes);
    TransformMcu(job, mcu_row, last, planes, blocks, nonzero);
    return {blocks[3][0], blocks[4][0], blocks[5][0]};
}

class Markers {
public:
    explicit Markers(LargeBytes& out) : out_(out) {}
    void Byte(int b) { out_.push_back(static_cast<std::uint8_t>(b)); }
    void Word(int w) {
        Byte(w >> 8);
        Byte(w & 0xFF);
    }
    void Huffman(int id, const std::uint8_t (&bits)[16], const std::uint8_t* values) {
        int count = 0;
        for (const std::uint8_t b : bits) count += b;
        Word(0xFFC4);
        Word(2 + 1 + 16 + count);
        Byte(id);
        for (const std::uint8_t b : bits) Byte(b);
        for (int i = 0; i < count; ++i) Byte(values[i]);
    }

private:
    LargeBytes& out_;
};

void WriteHeaders(const Job& job, LargeBytes& out) {
    Markers m(out);
    m.Word(0xFFD8);
    // JFIF 1.01, no density unit, 1:1, no thumbnail: libjpeg's defaults.
    m.Word(0xFFE0);
    m.Word(16);
    for (const char c : {'J', 'F', 'I', 'F', '\0'}) m.Byte(c);
    m.Byte(1);
    m.Byte(1);
    m.Byte(0);
    m.Word(1);
    m.Word(1);
    m.Byte(0);
    m.Byte(0);
    for (int t = 0; t < 2; ++t) {
        m.Word(0xFFDB);
        m.Word(67);
        m.Byte(t);
        for (int k = 0; k < 64; ++k) m.Byte(job.quant[t][kNaturalOrder[k]]);
    }
    m.Word(0xFFC0);
    m.Word(17);
    m.Byte(8);
    m.Word(job.height);
    m.Word(job.width);
    m.Byte(3);
    for (const int c : {1, 2, 3}) {
        m.Byte(c);
        m.Byte(c == 1 ? 0x22 : 0x11);
        m.Byte(c == 1 ? 0 : 1);
    }
    m.Huffman(0x00, kDcLuminanceBits, kDcValues);
    m.Huffman(0x10, kAcLuminanceBits, kAcLuminanceValues);
    m.Huffman(0x01, kDcChrominanceBits, kDcValues);
    m.Huffman(0x11, kAcChrominanceBits, kAcChrominanceValues);
    m.Word(0xFFDA);
    m.Word(12);
    m.Byte(3);
    for (const int c : {1, 2, 3}) {
        m.Byte(c);
        m.Byte(c == 1 ? 0x00 : 0x11);
    }
    m.Byte(0);
    m.Byte(63);
    m.Byte(0);
}

void Prepare(const RowFeed& feed, int quality, Job& job) {
    job.feed = &feed;
    job.width = feed.width;
    job.height = feed.height;
    job.mcus_per_row = (feed.width + 15) / 16;
    job.mcu_rows = (feed.height + 15) / 16;
    job.luma_last_col_width = ((feed.width + 7) / 8 - 1) % 2 + 1;
    job.luma_last_row_height = ((feed.height + 7) / 8 - 1) % 2 + 1;
    ScaleQuant(kLuminanceQuant, quality, job.quant[0]);
    ScaleQuant(kChrominanceQuant, quality, job.quant[1]);
    DivisorsOf(job.quant[0], job.divisors[0]);
    DivisorsOf(job.quant[1], job.divisors[1]);
    job.dc[0] = CodesOf(kDcLuminanceBits, kDcValues);
    job.dc[1] = CodesOf(kDcChrominanceBits, kDcValues);
    job.ac[0] = CodesOf(kAcLuminanceBits, kAcLuminanceValues);
    job.ac[1] = CodesOf(kAcChrominanceBits, kAcChrominanceValues);
    job.kernels = baseline::KernelsFor(feed.order);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    job.bmi = HasBmi();
#endif
}

// One band's bits, unstuffed: `size` whole bytes in `bytes`, then `tail_bits` (< 8) more.
struct BandBits {
    BandBytes bytes;
    std::size_t size = 0;
    std::uint64_t tail = 0;
    int tail_bits = 0;
    std::exception_ptr error;
};

void CodeBand(const Job& job, int first_row, int end_row, BandBits& band) {
    try {
        Planes planes(job.mcus_per_row);
        Predictions p;
        if (first_row > 0) p = PredictionsAfter(job, first_row - 1, planes);
        if (band.bytes.capacity() < (1u << 20)) band.bytes.reserve(1u << 20);
        RawWriter w(band.bytes, 0);
        CodeRowsHere(job, first_row, end_row, p, planes, w);
        band.size = w.Finish(band.tail, band.tail_bits);
    } catch (...) {
        band.error = std::current_exception();
    }
}

// The serial pass: every band's bits after the one before, stuffed, padded at the end; seven
// bytes at a time, whatever the bit offset a band starts at.
std::size_t Join(const std::vector<BandBits>& bands, LargeBytes& out, std::size_t pos) {
    StuffedWriter w(out, pos);
    for (const BandBits& band : bands) {
        constexpr std::size_t kChunk = 7 * 1024;
        const std::uint8_t* bytes = band.bytes.data();
        std::size_t at = 0;
        // Each step loads eight bytes and puts the first seven, so the last one it loads must
        // be the band's.
        while (band.size - at >= 8) {
            const std::size_t end = at + std::min(kChunk, (band.size - at - 1) / 7 * 7);
            w.Reserve((end - at) * 2 + 16);
            StuffedWriter::Cursor c = w.Begin();
            for (; at < end; at += 7) {
                std::uint64_t word;
                std::memcpy(&word, bytes + at, sizeof word);
                if constexpr (std::endian::native == std::endian::little)
                    word = __builtin_bswap64(word);
                c.Put(word >> 8, 56);
            }
            w.Commit(c);
        }
        for (; at < band.size; ++at) w.Put(bytes[at], 8);
        if (band.tail_bits > 0) w.Put(band.tail, band.tail_bits);
    }
    return w.Finish();
}

void Encode(const RowFeed& feed, int quality, LargeBytes& stream, int bands,
            const BandRunner* runner, bool best_coder) {
    Job job;
    Prepare(feed, quality, job);
    job.bmi = job.bmi && best_coder;
    stream.clear();
    const std::size_t room = BaselineStreamRoom(static_cast<std::size_t>(job.width),
                                                static_cast<std::size_t>(job.height), quality);
    if (stream.capacity() < room) stream.reserve(room);
    WriteHeaders(job, stream);
    std::size_t pos = stream.size();
    bands = feed.any_order ? std::clamp(bands, 1, job.mcu_rows) : 1;
    const bool alongside = feed.make && bands > 1 && runner && runner->run;
    if (feed.make && !alongside) feed.make();  // every row made before the first is asked for
    if (bands == 1) {
        Planes planes(job.mcus_per_row);
        Predictions p;
        StuffedWriter w(stream, pos);
        CodeRowsHere(job, 0, job.mcu_rows, p, planes, w);
        pos = w.Finish();
    } else {
        std::vector<BandBits> bits(static_cast<std::size_t>(bands));
        const auto first_row = [&](int band) {
            return static_cast<int>(static_cast<long long>(job.mcu_rows) * band / bands);
        };
        const std::function<void(int)> task = [&](int band) {
            CodeBand(job, first_row(band), first_row(band + 1),
                     bits[static_cast<std::size_t>(band)]);
        };
        std::exception_ptr make_error;
        if (alongside) {
            // Tasks start in order, so the maker is running before any band can wait for it.
            const std::function<void(int)> made_alongside = [&](int i) {
                if (i > 0) return task(i - 1);
                try {
                    feed.make();
                } catch (...) {
                    make_error = std::current_exception();
                }
            };
            runner->run(bands + 1, made_alongside);
        } else if (runner && runner->run) {
            runner->run(bands, task);
        } else {
            for (int band = 0; band < bands; ++band) task(band);
        }
        // The maker's failure is the cause of any band's.
        if (make_error) std::rethrow_exception(make_error);
        for (const BandBits& band : bits)
            if (band.error) std::rethrow_exception(band.error);
        pos = Join(bits, stream, pos);
    }
    stream.resize(pos);
    stream.push_back(0xFF);
    stream.push_back(0xD9);
}

}  // namespace

std::size_t BaselineStreamRoom(std::size_t width, std::size_t height, int quality) noexcept {
    constexpr std::size_t kHugePage = 2 * 1024 * 1024;
    const std::size_t per_pixel = quality >= 90 ? 2 : 1;
    const std::size_t most = std::numeric_limits<std::size_t>::max() - kHugePage;
    if (width != 0 && height > most / per_pixel / width) return most + kHugePage;
    return width * height * per_pixel + kHugePage;
}

int BaselineBandsFor(int width, int height, int runner_width) noexcept {
    // Below this a picture is over before other workers could share it.
    constexpr long long kOwnPixels = 4'000'000;
    constexpr int kLeastRowsPerBand = 8;
    // Bands of equal rows take unequal times (the content, a thread that is put off); with
    // three a thread, one that ends early takes another and the picture ends sooner.
    constexpr int kBandsPerThread = 3;
    if (runner_width <= 1 || static_cast<long long>(width) * height < kOwnPixels) return 1;
    const int mcu_rows = (height + 15) / 16;
    return std::max(1, std::min(kBandsPerThread * runner_width, mcu_rows / kLeastRowsPerBand));
}

RowFeed FeedOf(const PixelRows& rows) {
    RowFeed feed;
    feed.width = rows.width;
    feed.height = rows.height;
    feed.order = rows.order;
    feed.any_order = true;
    feed.fetch = [rows](int first, int count, std::vector<std::uint8_t>&) {
        return PixelRows{rows.row(first), rows.step, rows.width, count, rows.order};
    };
    return feed;
}

void EncodeBaselineJpeg(const PixelRows& rows, int quality, LargeBytes& stream, int bands,
                        const BandRunner* runner) {
    EncodeBaselineJpeg(FeedOf(rows), quality, stream, bands, runner);
}

void EncodeBaselineJpeg(const RowFeed& feed, int quality, LargeBytes& stream, int bands,
                        const BandRunner* runner) {
    if (feed.width < 1 || feed.height < 1 || feed.width > kBaselineMaxSide ||
        feed.height > kBaselineMaxSide)
        throw std::invalid_argument("baseline JPEG: size out of range");
    try {
        Encode(feed, quality, stream, bands, runner, true);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    } catch (const std::length_error&) {
        throw OutOfMemoryError();
    }
}

namespace baseline {

void EncodeWithPortableCoder(const PixelRows& rows, int quality, LargeBytes& stream, int bands,
                             const BandRunner* runner) {
    Encode(FeedOf(rows), quality, stream, bands, runner, false);
}

void EncodeWithPortableCoder(const RowFeed& feed, int quality, LargeBytes& stream, int bands,
                             const BandRunner* runner) {
    Encode(feed, quality, stream, bands, runner, false);
}

}  // namespace baseline

}  // namespace zumbrela
