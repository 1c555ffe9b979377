// The PNG reader's own decoding (libdeflate and our unfiltering) against libpng alone: every
// file it takes must come out exactly as libpng draws it, and every file it must not judge
// (damaged, unusual, too large for it) must be left to libpng, so that ReadPng still ends
// as libpng does.
#include "imaging/png_fast.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/band_pool.h"
#include "imaging/baseline_encoder.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/picture_reencoder.h"
#include "imaging/png_reader.h"
#include "imaging/read_error.h"
#include "support/png_fixtures.h"
#include "support/png_paths.h"
#include "support/temp_dir.h"

namespace zumbrela {
namespace {

using test::AssemblePng;
using test::PngChunk;
using test::PngChunks;
using test::PngPicture;
using Bytes = std::vector<std::uint8_t>;

// Mixes the index with unsigned arithmetic, which wraps at 32 bits, and keeps the lowest bit_depth
// bits. The same index therefore gives the same sample on each run, and the value fits the depth:
// 0 or 1 at depth 1, up to 65535 at depth 16.
std::uint16_t Noise(std::uint32_t index, int bit_depth) {
    std::uint32_t v = index * 2654435761u + 0x6A09E667u;
    v ^= v >> 15;
    v *= 0x85EBCA6Bu;
    v ^= v >> 13;
    return static_cast<std::uint16_t>(v & ((1u << bit_depth) - 1));
}

// A palette of noise, as large as the depth allows.
void FillNoisyPalette(PngPicture& p, int depth) {
    for (int i = 0; i < (1 << depth); ++i)
        p.palette.push_back({static_cast<std::uint8_t>(Noise(3 * i + 1, 8)),
                             static_cast<std::uint8_t>(Noise(3 * i + 2, 8)),
                             static_cast<std::uint8_t>(Noise(3 * i + 3, 8))});
}

// A picture of noise, so that every filter meets every kind of neighbour; rows use filter
// r % 5, so each unfilter runs with and without a row above.
PngPicture Noisy(std::uint32_t w, std::uint32_t h, std::uint8_t colour_type, std::uint8_t depth,
                 bool interlaced = false) {
    PngPicture p = PngPicture::Blank(w, h, colour_type, depth);
    p.interlaced = interlaced;
    for (std::uint32_t i = 0; i < p.samples.size(); ++i) p.samples[i] = Noise(i, depth);
    if (colour_type == test::kPngPalette) FillNoisyPalette(p, depth);
    return p;
}

// A zlib stream with the given window, so that the stream header names a small one (negative:
// raw deflate data), ended by `flush`: Z_FINISH, or Z_SYNC_FLUSH for data that goes on.
Bytes Deflate(const Bytes& raw, int window_bits = 15, int flush = Z_FINISH) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, flush);
    deflateEnd(&z);
    if (result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || z.avail_in != 0)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

// Finds the first chunk of the type. A missing one throws, so a wrongly built case fails with a
// message instead of indexing past the list.
std::size_t IndexOf(const std::vector<PngChunk>& chunks, const char* type) {
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type) return i;
    throw std::logic_error(std::string("no chunk ") + type);
}

PngChunk Chunk(const char* type, Bytes data) { return PngChunk{type, std::move(data), {}}; }

// The chunks of `p` with its image data replaced by `stream` in `parts` IDAT chunks.
std::vector<PngChunk> WithStream(const PngPicture& p, const Bytes& stream, std::size_t parts = 1) {
    // Starts from the picture's ordinary chunks, takes out the first IDAT and puts the pieces of
    // the stream in its place, so that the chunks around the data keep their order.
    std::vector<PngChunk> chunks = PngChunks(p);
    const std::size_t at = IndexOf(chunks, "IDAT");
    chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(at));
    // Rounds up so that no bytes are left over: 10 bytes in 3 parts give a step of 4 and pieces of
    // 4, 4 and 2. A short stream may give fewer pieces than asked for (4 bytes in 3 parts make
    // two), and parts must be at least 1.
    const std::size_t step = (stream.size() + parts - 1) / parts;
    std::size_t index = at;
    for (std::size_t from = 0; from < stream.size(); from += step)
        chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(index++),
                      Chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                          stream.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                               stream.size(), from + step)))));
    return chunks;
}

// Several cases count on this size: a row is 1 filter byte and 23 * 3 sample bytes, 70 in all, and
// 17 rows make 1190 bytes of inflated data.
PngPicture Plain() { return Noisy(23, 17, test::kPngRgb, 8); }

// The plain picture's chunks with one thing changed.
Bytes Changed(const std::function<void(std::vector<PngChunk>&)>& change,
              const PngPicture& p = Plain()) {
    // The image data is asked for in 3 parts, so that a change can damage, move or separate one
    // IDAT among several. The change edits the list in place before the file is put together.
    std::vector<PngChunk> chunks = PngChunks(p, 3);
    change(chunks);
    return AssemblePng(chunks);
}

png::ImageHeader HeaderOf(std::span<const std::uint8_t> file) {
    png::ImageHeader h;
    h.width = png::Be32(&file[16]);
    h.height = png::Be32(&file[20]);
    h.bit_depth = file[24];
    h.colour_type = file[25];
    h.interlace = file[28];
    return h;
}

// One file and what is expected of it. The file is built by `make` when the test runs, not when
// the cases are listed; `name` is a bare pointer, so its text must outlive the case.
struct PathCase {
    const char* name;
    std::function<Bytes()> make;
    bool taken;  // whether our own decoding reads it, or leaves it to libpng
    // The gamma handed to ReadFast in the header, since HeaderOf does not read one from the file.
    std::optional<std::uint32_t> gamma = std::nullopt;
    ReadLimits limits = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of a dump of the object's bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// Every form of picture, with and without Adam7, in one or several IDAT chunks: taken.
std::vector<PathCase> FormCases() {
    struct Form {
        std::uint8_t type, depth;
    };
    const Form forms[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                          {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    // Static because the cases keep only c_str() pointers, which are used long after this function
    // returns.
    static std::vector<std::string> names;
    std::vector<PathCase> cases;
    // Room for all names (15 forms times 2 is 30) before the first pointer is taken. Growing the
    // vector later would move the strings, and a short string that holds its text inside itself
    // would leave its pointer dangling.
    names.reserve(std::size(forms) * 2);
    for (const Form& f : forms)
        for (bool interlaced : {false, true}) {
            names.push_back("type" + std::to_string(f.type) + "_depth" + std::to_string(f.depth) +
                            (interlaced ? "_adam7" : ""));
            // The form is captured by value, since the file is made after the loop variable and
            // the table are gone.
            cases.push_back({names.back().c_str(),
                             [f, interlaced] {
                                 // A width of 37 does not fill whole bytes at the low depths: at 1
                                 // bit a row has 37 bits, so 5 bytes with 3 bits unused.
                                 return AssemblePng(
                                     PngChunks(Noisy(37, 29, f.type, f.depth, interlaced), 4));
                             },
                             true});
        }
    return cases;
}

std::vector<PathCase> LayoutCases() {
    std::vector<PathCase> cases = {
        // Files our own decoding reads.
        {"adam7_with_empty_passes",
         [] { return AssemblePng(PngChunks(Noisy(3, 2, test::kPngRgba, 8, true))); }, true},
        {"one_pixel", [] { return AssemblePng(PngChunks(Noisy(1, 1, test::kPngGrey, 1))); }, true},
        {"grey_key",
         [] {
             PngPicture p = Noisy(31, 9, test::kPngGrey, 4);
             p.trns = test::TrnsGrey(5);
             return AssemblePng(PngChunks(p));
         },
         true},
        {"rgb_key_16_bit_with_gamma",
         [] {
             PngPicture p = Noisy(31, 9, test::kPngRgb, 16);
             p.SetPixel(3, 3, {0x1234, 0x5678, 0x9ABC});
             p.trns = test::TrnsRgb(0x1234, 0x5678, 0x9ABC);
             p.gamma = 45455;
             return AssemblePng(PngChunks(p));
         },
         true, 45455},
        {"palette_with_one_transparent_entry",
         [] {
             PngPicture p = Noisy(31, 9, test::kPngPalette, 4);
             p.trns = {255, 255, 0};
             return AssemblePng(PngChunks(p));
         },
         true},
        {"palette_with_translucent_entries_fewer_than_colours",
         [] {
             PngPicture p = Noisy(31, 9, test::kPngPalette, 8);
             p.trns = {0, 64, 128, 200};
             return AssemblePng(PngChunks(p));
         },
         true},
        {"ancillary_chunks_before_and_after_the_data",
         [] {
             return Changed([](auto& chunks) {
                 chunks.insert(chunks.begin() + 1, Chunk("tEXt", {'a', 0, 'b'}));
                 chunks.insert(chunks.end() - 1, Chunk("prIv", {1, 2, 3}));
             });
         },
         true},
        {"small_window_holding_the_whole_image",
         [] {
             const PngPicture p = Noisy(6, 5, test::kPngRgb, 8);
             return AssemblePng(WithStream(p, Deflate(test::PngImageData(p), 9)));
         },
         true},
        {"data_after_iend_is_never_read",
         [] {
             Bytes f = AssemblePng(PngChunks(Plain()));
             f.insert(f.end(), {0, 0, 0, 1, 'I', 'D', 'A', 'T', 7, 1, 2, 3, 4});
             return f;
         },
         true},

        // Files left to libpng: the outcome must still be libpng's.
        {"inflated_one_byte_short",
         [] {
             Bytes raw = test::PngImageData(Plain());
             raw.pop_back();
             return AssemblePng(WithStream(Plain(), Deflate(raw)));
         },
         false},
        {"inflated_one_byte_long",
         [] {
             Bytes raw = test::PngImageData(Plain());
             raw.push_back(0);
             return AssemblePng(WithStream(Plain(), Deflate(raw)));
         },
         false},
        {"inflated_one_byte_long_from_five_idats",
         [] {
             Bytes raw = test::PngImageData(Plain());
             raw.push_back(0);
             return AssemblePng(WithStream(Plain(), Deflate(raw), 5));
         },
         false},
        {"crc_error_in_an_idat",
         [] { return Changed([](auto& c) { c[IndexOf(c, "IDAT") + 1].crc = 1; }); }, false},
        // Found once the chunks before it are gathered: they must all go back in place.
        {"crc_error_in_the_last_of_three_idats",
         [] { return Changed([](auto& c) { c[IndexOf(c, "IDAT") + 2].crc = 1; }); }, false},
        {"crc_error_in_the_only_idat",
         [] {
             std::vector<PngChunk> c = PngChunks(Plain());
             c[IndexOf(c, "IDAT")].crc = 1;
             return AssemblePng(c);
         },
         false},
        {"crc_error_in_an_ancillary_chunk",
         [] {
             return Changed([](auto& c) {
                 c.insert(c.begin() + 1, Chunk("tEXt", {'a', 0, 'b'}));
                 c[1].crc = 7;
             });
         },
         false},
        {"crc_error_in_iend", [] { return Changed([](auto& c) { c.back().crc = 0; }); }, false},
        {"idat_after_iend",
         [] {
             return Changed([](auto& c) {
                 const PngChunk last = c[c.size() - 2];
                 c.erase(c.end() - 2);
                 c.push_back(last);
             });
         },
         false},
        {"zero_length_idat_between",
         [] {
             return Changed([](auto& c) {
                 c.insert(c.begin() + static_cast<std::ptrdiff_t>(IndexOf(c, "IDAT") + 1),
                          Chunk("IDAT", {}));
             });
         },
         false},
        {"zero_length_idat_last",
         [] { return Changed([](auto& c) { c.insert(c.end() - 1, Chunk("IDAT", {})); }); }, false},
        {"chunk_length_past_the_file",
         [] {
             Bytes f = AssemblePng(PngChunks(Plain()));
             f[f.size() - 12] = 0x01;  // IEND claims 16 MiB of data
             return f;
         },
         false},
        {"idat_split_by_another_chunk",
         [] {
             return Changed([](auto& c) {
                 c.insert(c.begin() + static_cast<std::ptrdiff_t>(IndexOf(c, "IDAT") + 1),
                          Chunk("tEXt", {'a', 0, 'b'}));
             });
         },
         false},
        {"bytes_after_the_zlib_stream",
         [] {
             Bytes stream = Deflate(test::PngImageData(Plain()));
             stream.insert(stream.end(), {1, 2, 3});
             return AssemblePng(WithStream(Plain(), stream));
         },
         false},
        {"filter_type_5",
         [] {
             Bytes raw = test::PngImageData(Plain());
             raw[(raw.size() / 17) * 5] = 5;
             return AssemblePng(WithStream(Plain(), Deflate(raw)));
         },
         false},
        // Found only once most rows are drawn: the bitmap must still end as it began.
        {"filter_type_5_in_the_last_row",
         [] {
             Bytes raw = test::PngImageData(Plain());
             raw[raw.size() - (23 * 3 + 1)] = 5;
             return AssemblePng(WithStream(Plain(), Deflate(raw)));
         },
         false},
        {"filter_type_5_in_the_last_row_of_a_stream_in_four_idats",
         [] {
             Bytes raw = test::PngImageData(Plain());
             raw[raw.size() - (23 * 3 + 1)] = 5;
             return AssemblePng(WithStream(Plain(), Deflate(raw), 4));
         },
         false},
        {"filter_type_5_in_the_last_adam7_pass",
         [] {
             const PngPicture p = Noisy(9, 9, test::kPngRgb, 8, true);
             Bytes raw = test::PngImageData(p);
             raw[raw.size() - (9 * 3 + 1)] = 5;
             return AssemblePng(WithStream(p, Deflate(raw)));
         },
         false},
        {"adler32_wrong",
         [] {
             Bytes stream = Deflate(test::PngImageData(Plain()));
             stream.back() ^= 1;
             return AssemblePng(WithStream(Plain(), stream));
         },
         false},
        {"zlib_header_check_bits_wrong",
         [] {
             Bytes stream = Deflate(test::PngImageData(Plain()));
             stream[1] = static_cast<std::uint8_t>(stream[1] ^ 1);
             return AssemblePng(WithStream(Plain(), stream));
         },
         false},
        {"compression_method_not_deflate",
         [] {
             Bytes stream = Deflate(test::PngImageData(Plain()));
             stream[0] = static_cast<std::uint8_t>((stream[0] & 0xF0) | 7);
             stream[1] = static_cast<std::uint8_t>(stream[1] & 0xE0);
             stream[1] = static_cast<std::uint8_t>(stream[1] +
                                                   (31 - (stream[0] * 256 + stream[1]) % 31) % 31);
             return AssemblePng(WithStream(Plain(), stream));
         },
         false},
        {"stream_shorter_than_the_zlib_wrapper",
         [] {
             return AssemblePng(WithStream(Plain(), {0x78, 0x9C, 0x03}));
         },
         false},
        {"preset_dictionary_flag",
         [] {
             Bytes stream = Deflate(test::PngImageData(Plain()));
             stream[1] = static_cast<std::uint8_t>(stream[1] | 0x20);
             stream[1] =
                 static_cast<std::uint8_t>(stream[1] - ((stream[0] * 256 + stream[1]) % 31));
             return AssemblePng(WithStream(Plain(), stream));
         },
         false},
        {"small_window_smaller_than_the_image",
         [] { return AssemblePng(WithStream(Plain(), Deflate(test::PngImageData(Plain()), 9))); },
         false},
        {"trns_after_the_data",
         [] {
             PngPicture p = Noisy(9, 9, test::kPngGrey, 8);
             return Changed([](auto& c) { c.insert(c.end() - 1, Chunk("tRNS", {0, 3})); }, p);
         },
         false},
        {"trns_twice",
         [] {
             PngPicture p = Noisy(9, 9, test::kPngGrey, 8);
             p.trns = test::TrnsGrey(3);
             return Changed([](auto& c) { c.insert(c.begin() + 1, Chunk("tRNS", {0, 4})); }, p);
         },
         false},
        {"trns_of_the_wrong_length",
         [] {
             PngPicture p = Noisy(9, 9, test::kPngRgb, 8);
             p.trns = {0, 1, 0, 2};
             return AssemblePng(PngChunks(p));
         },
         false},
        {"trns_longer_than_the_palette",
         [] {
             PngPicture p = Noisy(9, 9, test::kPngPalette, 2);
             p.trns = {0, 1, 2, 3, 4};
             return AssemblePng(PngChunks(p));
         },
         false},
        {"trns_before_plte",
         [] {
             PngPicture p = Noisy(9, 9, test::kPngPalette, 2);
             return Changed([](auto& c) { c.insert(c.begin() + 1, Chunk("tRNS", {0})); }, p);
         },
         false},
        {"trns_with_alpha",
         [] {
             PngPicture p = Noisy(9, 9, test::kPngRgba, 8);
             p.trns = test::TrnsRgb(1, 2, 3);
             return AssemblePng(PngChunks(p));
         },
         false},
        {"suggested_palette_in_an_rgb_picture",
         [] {
             PngPicture p = Plain();
             p.palette = {{1, 2, 3}, {4, 5, 6}};
             return AssemblePng(PngChunks(p));
         },
         false},
        {"palette_longer_than_the_depth_allows",
         [] {
             PngPicture p = Noisy(9, 9, test::kPngPalette, 1);
             p.palette.push_back({9, 9, 9});
             return AssemblePng(PngChunks(p));
         },
         false},
        {"second_ihdr", [] { return Changed([](auto& c) { c.insert(c.begin() + 1, c[0]); }); },
         false},
        {"iend_with_data", [] { return Changed([](auto& c) { c.back().data = {0}; }); }, false},
        {"chunk_type_with_a_digit",
         [] { return Changed([](auto& c) { c.insert(c.begin() + 1, Chunk("tE5t", {1})); }); },
         false},
        {"room_for_the_bitmap_and_rows_but_not_the_inflated_adam7_data",
         [] { return AssemblePng(PngChunks(Noisy(400, 300, test::kPngRgb, 8, true))); }, false,
         std::nullopt,
         [] {
             // libpng's rows and inflate state need about 68 KiB beside the bitmap; the
             // inflated Adam7 passes, which are held apart from the bitmap, 352 KiB.
             ReadLimits l;
             l.memory_budget = 400 * 300 * 3 + 70 * 1024;
             return l;
         }()},
        {"room_for_the_bitmap_and_the_inflated_rows_in_one_block",
         [] { return AssemblePng(PngChunks(Noisy(400, 300, test::kPngRgb, 8))); }, true,
         std::nullopt,
         [] {
             ReadLimits l;
             l.memory_budget = 400 * 300 * 3 + 70 * 1024;
             return l;
         }()},
        // Gathering the stream keeps 12 bytes aside for every chunk after the first: with
        // thousands of tiny IDATs that is more than the room the rows leave.
        {"room_for_the_rows_but_not_for_the_headers_of_thousands_of_idats",
         [] {
             const PngPicture p = Noisy(400, 300, test::kPngRgb, 8);
             return AssemblePng(WithStream(p, Deflate(test::PngImageData(p)), 8000));
         },
         false, std::nullopt,
         [] {
             ReadLimits l;
             l.memory_budget = 400 * 300 * 3 + 70 * 1024;
             return l;
         }()},
        {"chunk_beyond_the_metadata_cap",
         [] {
             return Changed(
                 [](auto& c) { c.insert(c.begin() + 1, Chunk("zTXt", Bytes(64, 'x'))); });
         },
         false, std::nullopt,
         [] {
             ReadLimits l;
             l.max_metadata_bytes = 32;
             return l;
         }()},
    };
    return cases;
}

class PngPaths : public testing::TestWithParam<PathCase> {};

TEST_P(PngPaths, OurDecodingTakesWhatItShouldAndEndsAsLibpngDoes) {
    const PathCase& c = GetParam();
    const Bytes file = c.make();
    const test::PngOutcome libpng = test::ReadWithLibpngOutcome(file, c.limits);

    png::ImageHeader header = HeaderOf(file);
    header.gamma = c.gamma;
    Bitmap fast;
    // Our decoding gathers the stream inside the bytes it is given.
    Bytes worked = file;
    EXPECT_EQ(png::ReadFast(worked, header, fast, c.limits), c.taken);
    if (c.taken) {
        test::PngOutcome drawn;
        drawn.width = fast.width();
        drawn.height = fast.height();
        drawn.pixels.assign(fast.data(), fast.data() + fast.stride() * fast.height());
        SCOPED_TRACE("our decoding against libpng alone");
        test::ExpectSameOutcome(drawn, libpng);
    } else {
        EXPECT_TRUE(fast.empty()) << "a file left to libpng must leave the bitmap untouched";
        EXPECT_TRUE(worked == file) << "a file left to libpng must be left as it was read";
    }

    Bitmap whole;
    try {
        test::ReadPngBothWays(file, whole, c.limits);
    } catch (const Error&) {
        // The outcomes were compared inside; which error it is, libpng decides.
    }
}

// GoogleTest wants parameter names that are unique within a suite and made of letters, digits and
// underscores, which is why the case names are written that way.
std::string PathName(const testing::TestParamInfo<PathCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Forms, PngPaths, testing::ValuesIn(FormCases()), PathName);
INSTANTIATE_TEST_SUITE_P(Layouts, PngPaths, testing::ValuesIn(LayoutCases()), PathName);

// A zlib stream that gives all its rows first and then nothing for `empty_blocks` empty
// stored blocks of 5 bytes each: its remainder runs that far ahead of what it has yet to give.
Bytes WithEmptyTail(const Bytes& raw, std::size_t empty_blocks) {
    // A sync flush ends on a byte boundary, where stored blocks may follow.
    const Bytes body = Deflate(raw, -15, Z_SYNC_FLUSH);
    Bytes stream(2 + body.size());
    stream[0] = 0x78;
    stream[1] = 0xDA;
    std::copy(body.begin(), body.end(), stream.begin() + 2);
    // Not final, stored, 0 bytes (and their complement); then the same, final.
    constexpr std::uint8_t kEmpty[] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
    for (std::size_t i = 0; i <= empty_blocks; ++i)
        stream.insert(stream.end(), std::begin(kEmpty), std::end(kEmpty));
    stream[stream.size() - 5] = 0x01;
    const uLong adler = adler32(1, raw.data(), static_cast<uInt>(raw.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<std::uint8_t>(adler >> shift));
    return stream;
}

// Every row of a feed, fetched in order as the encoder's one band asks for them.
test::PngOutcome Drained(const RowFeed& feed) {
    test::PngOutcome drawn;
    drawn.width = feed.width;
    drawn.height = feed.height;
    if (feed.make) feed.make();
    std::vector<std::uint8_t> scratch;
    for (int first = 0; first < feed.height; first += 16) {
        const int count = std::min(16, feed.height - first);
        const PixelRows rows = feed.fetch(first, count, scratch);
        EXPECT_EQ(rows.width, feed.width);
        EXPECT_EQ(rows.height, count);
        for (int y = 0; y < count; ++y)
            drawn.pixels.insert(
                drawn.pixels.end(), rows.row(y),
                rows.row(y) + std::size_t{3} * static_cast<std::size_t>(rows.width));
    }
    return drawn;
}

// Inflating inside the file's own buffer, as a pass does: what it takes is fed as libpng
// draws it; what it declines before moving anything is left as it was read; what it finds
// unusual after moving the stream says so, and a pass then reads the file again for ReadPng.
TEST(PngFastRowsInFile, FeedsLeavesOrSaysTheFileMustBeReadAgain) {
    using enum RowsInFile::Outcome;
    struct Case {
        const char* name;
        Bytes file;
        bool roomy;  // the buffer already has room for the block, as after a pass's first file
        RowsInFile::Outcome expect;
        bool libpng_draws = true;
    };
    const PngPicture blank = PngPicture::Blank(1000, 1000, test::kPngRgb, 8);
    // Its stream may run past its rows by more than the margin and stay within what deflate
    // can need for them: 5 bytes of block framing for each of its many short rows.
    const PngPicture tall = Noisy(1, 65535, test::kPngGrey, 8);
    const Bytes crc_error = Changed([](auto& c) { c[IndexOf(c, "IDAT") + 2].crc = 1; });
    const Case cases[] = {
        {"noise_in_four_idats", AssemblePng(PngChunks(Noisy(37, 29, test::kPngRgba, 16), 4)), false,
         kFed},
        {"palette_in_a_roomy_buffer",
         AssemblePng(PngChunks(Noisy(37, 29, test::kPngPalette, 4), 4)), true, kFed},
        {"adam7", AssemblePng(PngChunks(Noisy(37, 29, test::kPngRgb, 8, true), 4)), false, kLeft},
        // Gathered into a larger buffer, the file itself is untouched.
        {"crc_error_in_the_last_idat", crc_error, false, kLeft, false},
        {"crc_error_in_the_last_idat_in_a_roomy_buffer", crc_error, true, kReadAgain, false},
        // Three megabytes of rows from a few kilobytes of stream, then a megabyte of empty
        // blocks: the rows, inflated below the stream, reach it long before its end is read.
        {"rows_that_run_over_the_stream_still_to_read",
         AssemblePng(WithStream(blank, WithEmptyTail(test::PngImageData(blank), 200000), 40)),
         false, kReadAgain},
        {"stream_longer_than_its_rows_by_more_than_the_margin",
         AssemblePng(WithStream(tall, WithEmptyTail(test::PngImageData(tall), 70000), 40)), false,
         kLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::PngOutcome libpng = test::ReadWithLibpngOutcome(c.file, {});
        ASSERT_EQ(libpng.kind == test::PngOutcome::kDrawn, c.libpng_draws) << libpng.message;
        LargeBytes buffer(c.file.begin(), c.file.end());
        if (c.roomy) buffer.reserve(64u << 20);
        const RowsInFile in_file = png::FastRowsInFile(buffer, HeaderOf(c.file), {});
        EXPECT_EQ(in_file.outcome, c.expect);
        if (in_file.outcome == kFed) {
            test::ExpectSameOutcome(Drained(in_file.feed), libpng);
        } else if (in_file.outcome == kLeft) {
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), c.file.begin(), c.file.end()));
        }
        // The room it asks for before a pass reads the file: a buffer of exactly that much is
        // drawn in where it is, never replaced by a larger one beside it.
        const std::optional<std::size_t> room = png::FastRowsRoom(c.file, HeaderOf(c.file), {});
        if (!room) {
            EXPECT_EQ(c.expect, kLeft);
        } else {
            LargeBytes exact;
            exact.reserve(*room);
            exact.assign(c.file.begin(), c.file.end());
            const std::uint8_t* const storage = exact.data();
            const RowsInFile in_room = png::FastRowsInFile(exact, HeaderOf(c.file), {});
            EXPECT_NE(in_room.outcome, kLeft);
            EXPECT_EQ(exact.data(), storage);
            if (in_room.outcome == kFed) test::ExpectSameOutcome(Drained(in_room.feed), libpng);
        }
        Bitmap whole;
        try {
            test::ReadPngBothWays(c.file, whole);
        } catch (const Error&) {}
    }
}

TEST(PngInflatedSize, CountsEveryRowOfEveryNonEmptyPassWithItsFilterByte) {
    struct Case {
        png::ImageHeader header;
        std::size_t bytes;
    };
    // The header values are width, height, depth, colour type, interlace and gamma. Rows are
    // rounded up to whole bytes: 9 grey pixels of 1 bit take 2 bytes, and 7 RGBA pixels of 16 bits
    // take 7 * 8 = 56, each row with one filter byte more.
    const Case cases[] = {
        {{5, 3, 8, 2, 0, {}}, 3 * (1 + 15)},
        {{9, 2, 1, 0, 0, {}}, 2 * (1 + 2)},
        {{7, 1, 16, 6, 0, {}}, 1 + 56},
        // 1 x 1 Adam7: only the first pass holds a row.
        {{1, 1, 8, 2, 1, {}}, 1 + 3},
        // 3 x 2 grey 8-bit Adam7: passes 1 (1x1), 4 (1x1: x 2), 6 (1x1: x 1), 7 (3x1, y 1).
        {{3, 2, 8, 0, 1, {}}, (1 + 1) + (1 + 1) + (1 + 1) + (1 + 3)},
    };
    for (const Case& c : cases) {
        const std::optional<std::size_t> have = png::InflatedSize(c.header);
        // An ASSERT, because the next line reads the optional's value.
        ASSERT_TRUE(have.has_value());
        EXPECT_EQ(*have, c.bytes) << c.header.width << " x " << c.header.height;
    }
}

// A picture whose samples vary across and down, every row unlike the one above, that compresses
// fast at any size: large enough to be cut into bands and still quick for the suite.
PngPicture Varied(std::uint32_t w, std::uint32_t h, std::uint8_t colour_type, std::uint8_t depth) {
    PngPicture p = PngPicture::Blank(w, h, colour_type, depth);
    const std::uint32_t mask = (1u << depth) - 1;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < p.channels(); ++c)
                p.sample(x, y, c) = static_cast<std::uint16_t>(
                    (x * (7u + 64u * (depth == 16)) + y * 3u + c * 50u + Noise(y * 4 + c, 3)) &
                    mask);
    if (colour_type == test::kPngPalette) FillNoisyPalette(p, depth);
    return p;
}

struct FedForm {
    std::uint8_t type, depth;
    enum Extra { kPlain, kKey, kGamma } extra = kPlain;
};

std::string NameOf(const FedForm& f) {
    return "type" + std::to_string(f.type) + "_depth" + std::to_string(f.depth) +
           (f.extra == FedForm::kKey     ? "_key"
            : f.extra == FedForm::kGamma ? "_gamma"
                                         : "");
}

// The picture of a form with its transparency or gamma: a key colour every row holds, or an
// alpha for every palette entry.
PngPicture FedPicture(const FedForm& f, std::uint32_t w, std::uint32_t h) {
    PngPicture p = Varied(w, h, f.type, f.depth);
    if (f.extra == FedForm::kGamma) p.gamma = 45455;
    if (f.extra != FedForm::kKey) return p;
    if (f.type == test::kPngGrey) p.trns = test::TrnsGrey(p.sample(0, 0, 0));
    if (f.type == test::kPngRgb)
        p.trns = test::TrnsRgb(p.sample(1, 0, 0), p.sample(1, 0, 1), p.sample(1, 0, 2));
    if (f.type == test::kPngPalette)
        for (std::size_t i = 0; i < p.palette.size(); ++i)
            p.trns.push_back(static_cast<std::uint8_t>(Noise(static_cast<std::uint32_t>(i), 8)));
    return p;
}

Bytes Stream(const LargeBytes& stream) { return Bytes(stream.begin(), stream.end()); }

// The stream of the picture libpng draws, encoded from the whole bitmap.
Bytes StreamOfTheDrawnBitmap(const Bytes& file, const JpegEncoderSettings& settings) {
    Bitmap bitmap;
    ReadPngWithLibpng(file, bitmap);
    LargeBytes stream;
    EncodeJpeg(bitmap, settings, stream);
    return Stream(stream);
}

// A picture fed as its one band asks: every form the fast path takes, at heights around the
// 16 rows of an MCU row, gives the rows libpng draws and the stream of its drawn bitmap, and
// gives its rows again when asked again.
TEST(PngFastFeed, OneBandGetsTheRowsLibpngDrawsAndTheirStream) {
    const FedForm forms[] = {
        {0, 1},
        {0, 2},
        {0, 4},
        {0, 8},
        {0, 16},
        {2, 8},
        {2, 16},
        {3, 1},
        {3, 2},
        {3, 4},
        {3, 8},
        {4, 8},
        {4, 16},
        {6, 8},
        {6, 16},
        {0, 8, FedForm::kKey},
        {0, 16, FedForm::kKey},
        {2, 8, FedForm::kKey},
        {2, 16, FedForm::kKey},
        {3, 8, FedForm::kKey},
        {2, 8, FedForm::kGamma},
        {6, 8, FedForm::kGamma},
    };
    const BandPool pool(3);
    for (const FedForm& f : forms) {
        for (const std::uint32_t height : {1u, 15u, 16u, 17u, 33u}) {
            SCOPED_TRACE(NameOf(f) + ", height " + std::to_string(height));
            const Bytes file = AssemblePng(PngChunks(FedPicture(f, 37, height), 2));
            const test::PngOutcome libpng = test::ReadWithLibpngOutcome(file, {});
            ASSERT_EQ(libpng.kind, test::PngOutcome::kDrawn) << libpng.message;
            // A picture too small to cut is fed to one band even where bands could share it.
            LargeBytes buffer(file.begin(), file.end());
            const RowsInFile in_file =
                png::FastRowsInFile(buffer, HeaderOf(file), {}, &pool.Runner());
            ASSERT_EQ(in_file.outcome, RowsInFile::Outcome::kFed);
            EXPECT_FALSE(in_file.feed.any_order);
            EXPECT_FALSE(in_file.feed.make);
            LargeBytes fed;
            EncodeJpeg(in_file.feed, {90, false, false, &pool.Runner()}, fed);
            EXPECT_EQ(Stream(fed), StreamOfTheDrawnBitmap(file, {90, false, false, nullptr}));
            test::ExpectSameOutcome(Drained(in_file.feed), libpng);
        }
    }
}

// The picture's file with every row but the first filtered Up (each row the difference from
// the one above), but for a Sub row every `sub_every` rows (0: none): rows that each read the
// row above, in runs as long as that.
Bytes UpRows(const PngPicture& picture, std::uint32_t sub_every) {
    PngPicture p = picture;
    p.filters = test::PngFilters::kNone;
    Bytes raw = test::PngImageData(p);
    const std::size_t step = raw.size() / p.height;
    const std::size_t pixel_bytes = (step - 1) / p.width;
    for (std::uint32_t y = p.height; y-- > 1;) {
        std::uint8_t* row = raw.data() + step * y;
        if (sub_every != 0 && y % sub_every == 0) {
            row[0] = 1;
            for (std::size_t i = step - 1; i > pixel_bytes; --i)
                row[i] = static_cast<std::uint8_t>(row[i] - row[i - pixel_bytes]);
        } else {
            row[0] = 2;
            for (std::size_t i = 1; i < step; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] - row[i - step]);
        }
    }
    return AssemblePng(WithStream(p, test::ZlibCompress(raw), 5));
}

// A picture the encoder cuts into bands is unfiltered beside them, by a maker and by bands
// that reach rows nobody has unfiltered yet, in pieces that each begin at a row that reads no
// row above: the same stream as its drawn bitmap's, for rows fed where they lie (8-bit RGB)
// and rows drawn into the bands' own buffers, whether such rows come every few rows, in long
// runs, or never after the first, and through libjpeg's grey encoding, which reads the rows
// in order once they are made.
TEST(PngFastFeed, ACutPictureIsUnfilteredBesideItsBands) {
    const BandPool pool(3);
    // 126 MCU rows, the last of one row.
    constexpr std::uint32_t kWidth = 2000, kHeight = 2001;
    ASSERT_GT(BaselineBandsFor(kWidth, kHeight, pool.Runner().width), 1);
    struct Case {
        std::string name;
        Bytes file;
    };
    std::vector<Case> cases;
    // Every size of pixel the unfiltering steps by: 1 to 8 bytes.
    for (const FedForm& f : {FedForm{2, 8}, FedForm{6, 8}, FedForm{3, 4}, FedForm{0, 16},
                             FedForm{2, 16}, FedForm{6, 16}, FedForm{2, 8, FedForm::kKey}})
        cases.push_back({NameOf(f), AssemblePng(PngChunks(FedPicture(f, kWidth, kHeight), 5))});
    for (const std::uint32_t sub_every : {97u, 0u})
        for (const FedForm& f : {FedForm{2, 8}, FedForm{6, 8}})
            cases.push_back({NameOf(f) + "_up_rows_sub_every_" + std::to_string(sub_every),
                             UpRows(FedPicture(f, kWidth, kHeight), sub_every)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool grey : {false, true}) {
            if (grey && c.name.rfind("type2_depth8", 0) != 0) continue;
            SCOPED_TRACE(grey ? "grey" : "colour");
            LargeBytes buffer(c.file.begin(), c.file.end());
            const RowsInFile in_file =
                png::FastRowsInFile(buffer, HeaderOf(c.file), {}, &pool.Runner());
            ASSERT_EQ(in_file.outcome, RowsInFile::Outcome::kFed);
            EXPECT_TRUE(in_file.feed.any_order);
            EXPECT_TRUE(in_file.feed.make);
            LargeBytes fed;
            EncodeJpeg(in_file.feed, {80, grey, false, &pool.Runner()}, fed);
            EXPECT_EQ(Stream(fed), StreamOfTheDrawnBitmap(c.file, {80, grey, false, nullptr}));
        }
    }
}

// Damage that shows only in the rows (an unknown filter in the last row, a wrong Adler-32) is
// found before any row is fed, whether the picture is cut or not: the file is read again for
// libpng, and the picture fails with libpng's check and words, leaving no stream or file.
TEST(PngFastFeed, DamageInTheLastRowsFailsAsLibpngSaysBeforeAnyRowIsFed) {
    const BandPool pool(3);
    const BandRunner* const runners[] = {nullptr, &pool.Runner()};
    test::TempDir dir;
    for (const std::uint32_t height : {40u, 2001u}) {
        const PngPicture p = Varied(2000, height, test::kPngRgb, 8);
        for (const bool bad_filter : {true, false}) {
            const std::string name =
                bad_filter ? "unknown_filter_in_the_last_row" : "wrong_adler32";
            SCOPED_TRACE(name + ", height " + std::to_string(height));
            Bytes raw = test::PngImageData(p);
            // Rows of 6001 bytes, the filter byte first.
            ASSERT_EQ(raw.size(), std::size_t{6001} * height);
            if (bad_filter) raw[raw.size() - 6001] = 5;
            Bytes stream = test::ZlibCompress(raw);
            if (!bad_filter) stream.back() ^= 1;
            const Bytes file = AssemblePng(WithStream(p, stream, 7));
            const test::PngOutcome libpng = test::ReadWithLibpngOutcome(file, {});
            ASSERT_EQ(libpng.kind, test::PngOutcome::kRejected);
            const std::string source = dir.file(name + std::to_string(height) + ".png");
            test::WriteBytes(source, file);
            for (const BandRunner* runner : runners) {
                SCOPED_TRACE(runner ? "bands" : "one band");
                LargeBytes buffer(file.begin(), file.end());
                EXPECT_EQ(png::FastRowsInFile(buffer, HeaderOf(file), {}, runner).outcome,
                          RowsInFile::Outcome::kReadAgain);
                PictureReencoder reencoder(ptPNG);
                reencoder.SetBandRunner(runner);
                try {
                    reencoder.Reencode(source, source + ".jpg", 75);
                    ADD_FAILURE() << "no error";
                } catch (const ReadError& e) {
                    EXPECT_EQ(e.check(), libpng.check);
                    EXPECT_EQ(e.message(), libpng.message);
                }
                EXPECT_FALSE(std::filesystem::exists(test::PathOf(source + ".jpg")));
                EXPECT_TRUE(reencoder.TakeStream({}).empty());
            }
        }
    }
}

}  // namespace
}  // namespace zumbrela
