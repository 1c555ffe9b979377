/*
 * Builds PNG files in memory, reads them and checks either the drawn pixels or the way the read
 * fails. Pictures start as PngPicture sample arrays and become files through EncodePng, or through
 * a chunk list that is edited and handed to AssemblePng. ReadPngBothWays then fills a Bitmap,
 * which is compared with colours computed by ExpectedPixel or written out by hand. Inputs that
 * must fail are run inside ExpectRejection, which is given the expected check and message, or
 * inside EXPECT_THROW for budgets. Tests share constant tables and helpers but no mutable state.
 */
#include "imaging/png_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "support/png_fixtures.h"
#include "support/png_paths.h"
#include "support/rejection.h"

namespace zumbrela {
namespace {

using test::AssemblePng;
using test::EncodePng;
using test::IhdrData;
using test::PngChunk;
using test::PngChunks;
using test::PngPicture;
// Every file below is read twice, by ReadPng and by libpng alone, and each test fails unless
// both end the same way: its own decoding may take a file only to draw what libpng draws.
using test::ReadPngBothWays;
using Rgb = std::array<std::uint8_t, 3>;
using Bytes = std::vector<std::uint8_t>;

// The background that transparent pixels are blended onto, and so also what a fully transparent or
// colour-keyed pixel must come out as.
constexpr Rgb kWhite = {255, 255, 255};

// Gives a table entry's own name to its test. GoogleTest accepts only letters, digits and
// underscores here and wants names unique within a suite, so new table entries must keep to that.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

// Relies on three bytes per pixel in red, green, blue order. Nothing is checked against the
// bitmap's size, so callers assert width and height before they ask for a pixel.
Rgb PixelAt(const Bitmap& b, int x, int y) {
    const std::uint8_t* p = b.row(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// Deterministic sample values that reach every bit of every depth.
std::uint16_t NoiseSample(std::uint32_t index, int bit_depth) {
    // Unsigned arithmetic wraps by definition, so the values are the same on every platform. The
    // two shift-and-xor steps bring high bits down into the low ones, which matters because the
    // final mask keeps just the low bit_depth bits: a single one at depth 1.
    std::uint32_t v = index * 2654435761u + 0x9E3779B9u;
    v ^= v >> 15;
    v *= 0x85EBCA6Bu;
    v ^= v >> 13;
    return static_cast<std::uint16_t>(v & ((1u << bit_depth) - 1));
}

// Fills a picture with noise that depends on nothing but its size and form, so two calls with
// equal arguments give equal pictures. Tests rely on that when they rebuild the same picture
// instead of passing it around.
PngPicture NoisePicture(std::uint32_t w, std::uint32_t h, std::uint8_t colour_type,
                        std::uint8_t depth) {
    PngPicture p = PngPicture::Blank(w, h, colour_type, depth);
    for (std::uint32_t i = 0; i < p.samples.size(); ++i) p.samples[i] = NoiseSample(i, depth);
    // For palette pictures the samples are indices below 1 << depth, so the palette gets exactly
    // that many colours and no index falls outside it. At depth 2 that is 4 entries, with entry 0
    // taking its channels from noise values 7, 8 and 9.
    if (colour_type == test::kPngPalette)
        for (int i = 0; i < (1 << depth); ++i)
            p.palette.push_back({static_cast<std::uint8_t>(NoiseSample(3 * i + 7, 8)),
                                 static_cast<std::uint8_t>(NoiseSample(3 * i + 8, 8)),
                                 static_cast<std::uint8_t>(NoiseSample(3 * i + 9, 8))});
    return p;
}

// What an opaque, gamma-free picture of any form must look like, worked out from the
// sample-reduction and blending rules independently of the reader's tables.
Rgb ExpectedPixel(const PngPicture& p, std::uint32_t x, std::uint32_t y) {
    // Samples lie row by row with channels interleaved. In an RGB picture 13 wide, green of pixel
    // (2, 1) is at (1 * 13 + 2) * 3 + 1 = 46.
    auto at = [&](int c) {
        return p.samples[(static_cast<std::size_t>(y) * p.width + x) * p.channels() + c];
    };
    // Brings a sample to 8 bits: 16-bit values lose their low byte without rounding, so 0x12FF
    // gives 0x12, while shallow ones are stretched so that the highest level becomes 255. Level 7
    // at depth 4 gives 7 * 255 / 15 = 119. Palette indices must not pass through here, as they are
    // not intensities.
    auto byte = [&](int c) -> unsigned {
        const unsigned v = at(c);
        if (p.bit_depth == 16) return v >> 8;
        if (p.bit_depth < 8)
            return static_cast<unsigned>(std::lround(v * 255.0 / ((1 << p.bit_depth) - 1)));
        return v;
    };
    // Blends over white in integers, with 127 added so that the division rounds to nearest. Black
    // at alpha 128 gives (255 * 127 + 0 + 127) / 255 = 32512 / 255, which is 127.
    auto over_white = [](unsigned c, unsigned a) {
        return static_cast<std::uint8_t>((255 * (255 - a) + c * a + 127) / 255);
    };
    switch (p.colour_type) {
        case test::kPngGrey: {
            const auto v = static_cast<std::uint8_t>(byte(0));
            return {v, v, v};
        }
        case test::kPngRgb:
            return {static_cast<std::uint8_t>(byte(0)), static_cast<std::uint8_t>(byte(1)),
                    static_cast<std::uint8_t>(byte(2))};
        // The index is used unscaled, and at() throws for an index outside the palette rather than
        // reading past it. The black that the reader draws for such an index is covered by a
        // hand-written pixel case instead.
        case test::kPngPalette: return p.palette.at(at(0));
        case test::kPngGreyAlpha: {
            const std::uint8_t v = over_white(byte(0), byte(1));
            return {v, v, v};
        }
        // Colour type 6, red, green, blue and alpha: the alpha in channel 3 is reduced to 8 bits
        // first and then applied to all three colours.
        default:
            return {over_white(byte(0), byte(3)), over_white(byte(1), byte(3)),
                    over_white(byte(2), byte(3))};
    }
}

// Neither gamma nor tRNS enters the expected colours, so pass only pictures without them. The size
// assertions leave just this helper when they fail, which keeps the loop from reading pixels the
// bitmap lacks, but the calling test goes on.
void ExpectPicture(const Bitmap& b, const PngPicture& p) {
    ASSERT_EQ(b.width(), static_cast<int>(p.width));
    ASSERT_EQ(b.height(), static_cast<int>(p.height));
    int wrong = 0;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const Rgb want = ExpectedPixel(p, x, y);
            const Rgb have = PixelAt(b, static_cast<int>(x), static_cast<int>(y));
            // The order of the conditions matters: wrong goes up for each differing pixel, yet
            // only the first five are printed. The closing check then reports the full count
            // without flooding the log.
            if (have != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") have " << int(have[0]) << ","
                              << int(have[1]) << "," << int(have[2]) << " want " << int(want[0])
                              << "," << int(want[1]) << "," << int(want[2]);
        }
    EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------------------
// Every colour type at every depth, plain and Adam7, at sizes that leave partial bytes,
// partial Adam7 blocks and empty passes.

struct FormCase {
    // The number as IHDR stores it: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha.
    std::uint8_t colour_type;
    // Bits per sample, or per index in a palette picture. Only the pairs of type and depth that
    // PNG permits belong in this table; forbidden pairs are among the failure cases.
    std::uint8_t depth;
    std::uint32_t width;
    std::uint32_t height;
};

// Builds a name such as type2_depth8_1x9. std::to_string takes the 8-bit fields as integers, so
// they appear as digits and not as characters. All four fields are in the name, so two equal
// entries in the table would clash.
std::string FormName(const testing::TestParamInfo<FormCase>& info) {
    const FormCase& c = info.param;
    return "type" + std::to_string(c.colour_type) + "_depth" + std::to_string(c.depth) + "_" +
           std::to_string(c.width) + "x" + std::to_string(c.height);
}

// Empty, because a parameterized suite needs a fixture class just to carry the parameter type. The
// suite has no tests to run until the INSTANTIATE_TEST_SUITE_P below supplies values under the
// same fixture name.
class PngForms : public testing::TestWithParam<FormCase> {};

TEST_P(PngForms, DrawsEverySampleAndAdam7GivesTheSamePixels) {
    const FormCase& c = GetParam();
    PngPicture p = NoisePicture(c.width, c.height, c.colour_type, c.depth);
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "Adam7" : "not interlaced");
        // Only the storage order in the file changes. The samples stay as they are, so one
        // expected picture serves both rounds and any difference between them comes from the Adam7
        // path.
        p.interlaced = interlaced;
        Bitmap b;
        ReadPngBothWays(EncodePng(p), b);
        ExpectPicture(b, p);
    }
}

// The size 39 x 41 is a multiple of 8 in neither direction: 39 = 4 * 8 + 7 and 41 = 5 * 8 + 1. At
// depth 1 a row therefore ends 7 bits into its fifth byte, and the last Adam7 block is cut both
// ways. In the 1 x 1 picture only the first of the seven passes holds a pixel.
INSTANTIATE_TEST_SUITE_P(
    AllForms, PngForms,
    testing::Values(FormCase{0, 1, 39, 41}, FormCase{0, 2, 39, 41}, FormCase{0, 4, 39, 41},
                    FormCase{0, 8, 39, 41}, FormCase{0, 16, 39, 41}, FormCase{2, 8, 39, 41},
                    FormCase{2, 16, 39, 41}, FormCase{3, 1, 39, 41}, FormCase{3, 2, 39, 41},
                    FormCase{3, 4, 39, 41}, FormCase{3, 8, 39, 41}, FormCase{4, 8, 39, 41},
                    FormCase{4, 16, 39, 41}, FormCase{6, 8, 39, 41}, FormCase{6, 16, 39, 41},
                    // Adam7 with passes that have no rows or no columns
                    FormCase{2, 8, 1, 1}, FormCase{2, 8, 1, 9}, FormCase{2, 8, 9, 1},
                    FormCase{3, 2, 3, 5}, FormCase{4, 16, 2, 2}, FormCase{0, 1, 5, 3},
                    FormCase{6, 8, 8, 8}),
    FormName);

// ---------------------------------------------------------------------------------------
// Known pixels: gamma, sample reduction and the three transparency modes.

struct PixelCase {
    const char* name;
    // Builds the picture when the test runs rather than while the table is initialised, so an
    // exception from a badly written entry fails that one test.
    std::function<PngPicture()> make;
    // Its length also fixes the expected width, and the height must be 1.
    std::vector<Rgb> want;  // the first row, left to right
};

// Makes a picture one pixel high, with one inner vector of channel values per pixel. A pixel with
// too few values for the colour type throws from at(); surplus values are ignored. Values are raw
// samples at the given depth, so white at depth 4 is 15, not 255.
PngPicture Row(std::uint8_t colour_type, std::uint8_t depth,
               std::vector<std::vector<std::uint16_t>> pixels) {
    PngPicture p =
        PngPicture::Blank(static_cast<std::uint32_t>(pixels.size()), 1, colour_type, depth);
    for (std::uint32_t x = 0; x < pixels.size(); ++x)
        for (int c = 0; c < p.channels(); ++c)
            p.sample(x, 0, c) = pixels[x].at(static_cast<std::size_t>(c));
    return p;
}

// Takes the gAMA value as the file stores it, in units of 1/100000: 45455 stands for about 1/2.2.
PngPicture WithGamma(PngPicture p, std::uint32_t gamma) {
    p.gamma = gamma;
    return p;
}

// The bytes go in as they are, with no check against the colour type, which lets cases carry tRNS
// data of a wrong length or on a form that does not allow it.
PngPicture WithTrns(PngPicture p, Bytes trns) {
    p.trns = std::move(trns);
    return p;
}

// Always 8 bits per index, so an index may point beyond a short palette. Entry i of trns is the
// alpha of palette entry i, and entries past its end are opaque.
PngPicture PaletteRow(std::vector<Rgb> palette, std::vector<std::uint16_t> indices,
                      Bytes trns = {}) {
    std::vector<std::vector<std::uint16_t>> pixels;
    for (std::uint16_t i : indices) pixels.push_back({i});
    PngPicture p = Row(test::kPngPalette, 8, pixels);
    p.palette = std::move(palette);
    p.trns = std::move(trns);
    return p;
}

// The exponent is 1 / (gamma * 2.2). For g = 100000 it is 1 / 2.2, so 64 becomes 255 * (64 /
// 255)^0.4545, or 136. For 45455 it is almost exactly 1 and values stay put.
std::uint8_t Gamma(unsigned v, double g) {
    return static_cast<std::uint8_t>(
        std::lround(255.0 * std::pow(v / 255.0, 1.0 / (g / 100000.0 * 2.2))));
}

// Each entry names a rule, builds the smallest row that shows it and lists the resulting colours.
// Pixels are mostly picked so that breaking the rule changes the result, for example by making an
// ignored tRNS match the pixel's own colour.
const PixelCase kPixelCases[] = {
    {"alpha_128_black_over_white",
     [] {
         return Row(6, 8, {{0, 0, 0, 128}, {0, 0, 0, 0}, {10, 20, 30, 255}});
     },
     {{127, 127, 127}, kWhite, {10, 20, 30}}},
    {"rgba_alpha_1_uses_its_own_rounding",
     [] {
         // Here (255 * 254 + 128 * 1 + 127) / 255 is exactly 255. The same colour and alpha in a
         // palette picture must give 254, as the palette_alpha_blend entry expects, so the two
         // blends cannot share one formula.
         return Row(6, 8, {{128, 128, 128, 1}});
     },
     {{255, 255, 255}}},
    {"grey_alpha_blends_too",
     [] {
         return Row(4, 8, {{0, 128}, {200, 255}, {7, 0}});
     },
     {{127, 127, 127}, {200, 200, 200}, kWhite}},
    {"gama_100000_brightens",
     [] {
         return WithGamma(Row(2, 8, {{64, 128, 200}}), 100000);
     },
     {{136, 186, 228}}},
    {"gama_45455_leaves_values",
     [] {
         return WithGamma(Row(2, 8, {{64, 128, 200}, {1, 254, 255}}), 45455);
     },
     {{64, 128, 200}, {1, 254, 255}}},
    {"gama_0_is_ignored",
     [] {
         return WithGamma(Row(2, 8, {{64, 128, 200}}), 0);
     },
     {{64, 128, 200}}},
    {"gama_on_grey",
     [] {
         return WithGamma(Row(0, 8, {{64}, {200}}), 100000);
     },
     {{136, 136, 136}, {228, 228, 228}}},
    {"gama_on_palette_colours",
     [] {
         return WithGamma(PaletteRow({{64, 128, 200}}, {0}), 100000);
     },
     {{136, 186, 228}}},
    {"gama_on_rgba_colour_not_alpha",
     [] {
         return WithGamma(Row(6, 8, {{64, 128, 200, 255}, {0, 0, 0, 128}}), 100000);
     },
     // alpha 128 taken through the gamma would give 186 and a result of 69
     {{136, 186, 228}, {127, 127, 127}}},
    {"gama_not_on_grey_alpha",
     [] {
         return WithGamma(Row(4, 8, {{64, 255}}), 100000);
     },
     {{64, 64, 64}}},
    {"gama_on_16_bit_after_reduction",
     [] {
         // The high bytes are 64, 128 and 200, the same values as in the 8-bit case, so the result
         // must match it. Applying the gamma to all 16 bits first could give other values, since
         // 0x40FF is nearly 65.
         return WithGamma(Row(2, 16, {{0x40FF, 0x8000, 0xC8AA}}), 100000);
     },
     {{136, 186, 228}}},
    {"sixteen_bit_takes_the_high_byte",
     [] {
         return Row(2, 16, {{0x12FF, 0x8000, 0xFF00}, {0x0001, 0x00FF, 0xFFFF}});
     },
     {{0x12, 0x80, 0xFF}, {0, 0, 255}}},
    {"sixteen_bit_alpha_takes_the_high_byte",
     [] {
         return Row(6, 16, {{0x00FF, 0x00FF, 0x00FF, 0x80FF}});
     },
     {{127, 127, 127}}},
    {"grey_1_bit_scaled",
     [] {
         return Row(0, 1, {{0}, {1}});
     },
     {{0, 0, 0}, kWhite}},
    {"grey_2_bit_scaled",
     [] {
         return Row(0, 2, {{1}, {2}, {3}});
     },
     {{85, 85, 85}, {170, 170, 170}, kWhite}},
    {"grey_4_bit_scaled",
     [] {
         return Row(0, 4, {{7}, {15}});
     },
     {{119, 119, 119}, kWhite}},
    {"rgb_colour_key",
     [] {
         return WithTrns(Row(2, 8, {{10, 20, 30}, {10, 20, 31}, {0, 0, 0}}),
                         test::TrnsRgb(10, 20, 30));
     },
     {kWhite, {10, 20, 31}, {0, 0, 0}}},
    {"rgb_16_bit_key_compares_high_bytes",
     [] {
         // The key reduces to 10, 20, 30. The first pixel has the same high bytes and different
         // low ones, so it is keyed; the second has 0x0B for red and stays.
         return WithTrns(Row(2, 16, {{0x0A00, 0x14FF, 0x1E80}, {0x0B00, 0x1400, 0x1E00}}),
                         test::TrnsRgb(0x0A11, 0x1422, 0x1E33));
     },
     {kWhite, {11, 20, 30}}},
    {"rgb_key_above_8_bits_keys_nothing",
     [] {
         // The red key 0x0101 has a low byte of 1, equal to the pixel's red. Cutting the key down
         // to 8 bits would wrongly key the pixel.
         return WithTrns(Row(2, 8, {{1, 2, 3}}), test::TrnsRgb(0x0101, 2, 3));
     },
     {{1, 2, 3}}},
    {"grey_colour_key",
     [] {
         return WithTrns(Row(0, 8, {{50}, {51}}), test::TrnsGrey(50));
     },
     {kWhite, {51, 51, 51}}},
    {"grey_4_bit_key_is_a_level",
     [] {
         return WithTrns(Row(0, 4, {{3}, {4}}), test::TrnsGrey(3));
     },
     {kWhite, {68, 68, 68}}},
    {"grey_16_bit_key_compares_high_bytes",
     [] {
         return WithTrns(Row(0, 16, {{0x12FF}, {0x1134}}), test::TrnsGrey(0x1234));
     },
     {kWhite, {0x11, 0x11, 0x11}}},
    {"grey_key_beyond_depth_keys_nothing",
     [] { return WithTrns(Row(0, 8, {{44}}), test::TrnsGrey(300)); },
     {{44, 44, 44}}},
    {"grey_key_compared_after_gamma",
     // 72 and 73 fall on the same value once brightened, so both are keyed; 74 is not
     [] {
         // The brightened values before rounding are about 143.5, 144.4 and 145.3, giving 144, 144
         // and 145. The key 72 goes through the same step and becomes 144, which is why 73 turns
         // white as well.
         return WithGamma(WithTrns(Row(0, 8, {{72}, {73}, {74}}), test::TrnsGrey(72)), 100000);
     },
     {kWhite, kWhite, {Gamma(74, 100000), Gamma(74, 100000), Gamma(74, 100000)}}},
    {"palette_key_is_the_first_entry_with_alpha_0",
     [] {
         return PaletteRow({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {0, 1, 2}, {255, 0});
     },
     {{255, 0, 0}, kWhite, {0, 0, 255}}},
    {"palette_key_compares_colours_not_indices",
     [] {
         // Entry 2 has alpha 0 and the colour 9, 9, 9. Entry 0 is opaque but has that same colour,
         // so it turns white too.
         return PaletteRow({{9, 9, 9}, {1, 2, 3}, {9, 9, 9}}, {0, 1, 2}, {255, 255, 0});
     },
     {kWhite, {1, 2, 3}, kWhite}},
    {"palette_one_partly_transparent_entry_keys_nothing",
     [] {
         // With 100 as the one alpha below 255 and no alpha of 0, there is no key colour, and the
         // entry is drawn at full strength instead of being blended.
         return PaletteRow({{9, 9, 9}, {1, 2, 3}}, {0, 1}, {255, 100});
     },
     {{9, 9, 9}, {1, 2, 3}}},
    {"palette_alpha_blend",
     // entry 3 lies beyond the tRNS data and so is opaque
     [] {
         return PaletteRow({{0, 0, 0}, {10, 20, 30}, {128, 128, 128}, {200, 100, 50}}, {0, 1, 2, 3},
                           {128, 0, 1});
     },
     {{127, 127, 127}, kWhite, {254, 254, 254}, {200, 100, 50}}},
    {"palette_all_opaque_trns_draws_as_is",
     [] {
         return PaletteRow({{5, 6, 7}, {8, 9, 10}}, {0, 1}, {255, 255});
     },
     {{5, 6, 7}, {8, 9, 10}}},
    {"palette_index_beyond_the_palette_is_black",
     [] {
         return PaletteRow({{5, 6, 7}}, {0, 3});
     },
     {{5, 6, 7}, {0, 0, 0}}},
    {"rgb_trns_of_the_wrong_length_is_ignored",
     [] {
         // An RGB key takes 6 bytes and this has 5. Read as far as they go they would spell 0, 10,
         // 0, the colour of the pixel, so using the short data would show as white.
         return WithTrns(Row(2, 8, {{0, 10, 0}}), {0, 0, 0, 10, 0});
     },
     {{0, 10, 0}}},
    {"palette_trns_longer_than_the_palette_is_ignored",
     [] {
         // Two alphas for a palette of one. The first is 0, so the pixel would be white if the
         // data were used at all.
         return PaletteRow({{5, 6, 7}}, {0}, {0, 0});
     },
     {{5, 6, 7}}},
    {"trns_on_rgba_is_ignored",
     [] {
         return WithTrns(Row(6, 8, {{10, 20, 30, 255}}), test::TrnsRgb(10, 20, 30));
     },
     {{10, 20, 30}}},
};

// GoogleTest finds this through the argument's namespace when it describes a parameter. Without it
// the struct, which has no stream operator, would be dumped as raw bytes.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class PngPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(PngPixels, DrawsTheKnownPixels) {
    const PixelCase& c = GetParam();
    PngPicture p = c.make();
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "Adam7" : "not interlaced");
        p.interlaced = interlaced;
        Bitmap b;
        ReadPngBothWays(EncodePng(p), b);
        // Fatal on purpose: the loop below indexes the bitmap by the length of want, so a narrower
        // bitmap must end the test here.
        ASSERT_EQ(b.width(), static_cast<int>(c.want.size()));
        ASSERT_EQ(b.height(), 1);
        for (std::size_t x = 0; x < c.want.size(); ++x) {
            SCOPED_TRACE("x = " + std::to_string(x));
            const Rgb have = PixelAt(b, static_cast<int>(x), 0);
            EXPECT_EQ(have, c.want[x])
                << int(have[0]) << "," << int(have[1]) << "," << int(have[2]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Known, PngPixels, testing::ValuesIn(kPixelCases), CaseName<PixelCase>);

// ---------------------------------------------------------------------------------------
// Chunks that must not change the pixels, and chunk layouts that must still be read.

PngChunk Chunk(const char* type, Bytes data) {
    return PngChunk{type, std::move(data), std::nullopt};
}

// Inserts `chunk` before the first chunk of type `before`.
std::vector<PngChunk> Inserted(std::vector<PngChunk> chunks, const char* before, PngChunk chunk) {
    // Returns straight after the insertion, since inserting invalidates the iterator. Repeated
    // calls with the same `before` keep their order: adding sRGB, iCCP and cHRM before IDAT leaves
    // them in that order. If the type is absent the test is marked failed and the list comes back
    // unchanged.
    for (auto it = chunks.begin(); it != chunks.end(); ++it)
        if (it->type == before) {
            chunks.insert(it, std::move(chunk));
            return chunks;
        }
    ADD_FAILURE() << "no " << before << " chunk";
    return chunks;
}

TEST(PngChunkLayout, ChunksWithoutEffectAndSplitDataDrawTheSamePixels) {
    PngPicture p = NoisePicture(13, 7, test::kPngRgb, 8);
    const std::vector<PngChunk> plain = PngChunks(p);
    // Big-endian 0x000186A0 is 100000, which would visibly brighten the picture if it were
    // applied.
    const Bytes gama_100000 = {0x00, 0x01, 0x86, 0xA0};
    struct Layout {
        const char* name;
        std::vector<PngChunk> chunks;
        Bytes trailer = {};  // bytes after IEND
    } layouts[] = {
        {"srgb_iccp_chrm_are_skipped",
         Inserted(Inserted(Inserted(plain, "IDAT", Chunk("sRGB", {0})), "IDAT",
                           Chunk("iCCP", {'x', 0, 0, 1, 2})),
                  "IDAT", Chunk("cHRM", Bytes(32, 1)))},
        {"text_and_time_chunks", Inserted(Inserted(plain, "IDAT", Chunk("tEXt", {'k', 0, 'v'})),
                                          "IEND", Chunk("tIME", {7, 0xE8, 1, 2, 3, 4, 5}))},
        {"unknown_ancillary_chunks",
         Inserted(Inserted(plain, "IDAT", Chunk("prVt", {1, 2, 3})), "IEND", Chunk("zzZz", {}))},
        {"gama_after_image_data_is_ignored", Inserted(plain, "IEND", Chunk("gAMA", gama_100000))},
        {"image_data_in_many_chunks", PngChunks(p, 7)},
        {"empty_idat_after_the_data", Inserted(plain, "IEND", Chunk("IDAT", {}))},
        {"palette_chunk_in_an_rgb_picture", Inserted(plain, "IDAT", Chunk("PLTE", {1, 2, 3}))},
        {"gama_of_the_wrong_length_is_ignored",
         Inserted(plain, "IDAT", Chunk("gAMA", {0x00, 0x01, 0x86}))},
        {"image_data_with_a_row_to_spare",
         [&] {
             // IHDR still comes from the 7-row picture while the compressed data holds 8 rows. The
             // extra row is 13 * 3 samples of value 7 and must be inflated without being drawn.
             // Index 1 is the IDAT because a plain RGB picture has just IHDR in front of it.
             PngPicture taller = p;
             taller.height += 1;
             taller.samples.resize(taller.samples.size() + 13 * 3, 7);
             std::vector<PngChunk> chunks = PngChunks(p);
             chunks[1].data = test::ZlibCompress(test::PngImageData(taller));
             return chunks;
         }()},
        {"bytes_after_iend", plain, {0, 0, 0, 0, 'x', 'y'}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Bytes file = AssemblePng(layout.chunks);
        // The trailer is added after assembly because it is not a chunk and must stay raw bytes
        // behind IEND.
        file.insert(file.end(), layout.trailer.begin(), layout.trailer.end());
        Bitmap b;
        ReadPngBothWays(file, b);
        ExpectPicture(b, p);
    }
}

TEST(PngChunkLayout, GammaWorksBesideSrgbAndOnlyTheFirstGammaCounts) {
    PngPicture p = Row(test::kPngRgb, 8, {{64, 128, 200}});
    p.gamma = 100000;
    // The resulting order is the picture's own gAMA of 100000, then sRGB, then a second gAMA of
    // 45455. If sRGB replaced the gamma, or the last gAMA won, 64, 128, 200 would come out
    // unchanged instead of 136, 186, 228.
    std::vector<PngChunk> chunks = Inserted(PngChunks(p), "IDAT", Chunk("sRGB", {0}));
    chunks =
        Inserted(chunks, "IDAT", Chunk("gAMA", {0x00, 0x00, 0xB1, 0x8F}));  // 45455 after the first
    Bitmap b;
    ReadPngBothWays(AssemblePng(chunks), b);
    EXPECT_EQ(PixelAt(b, 0, 0), (Rgb{136, 186, 228}));
}

TEST(PngChunkLayout, TransparentPixelsShowWhiteWhateverTheBitmapHeldBefore) {
    // One bitmap is used for both reads. The first leaves it black and larger, so any transparent
    // pixel that the second read skips instead of painting white can show up as leftover black.
    Bitmap b;
    ReadPngBothWays(EncodePng(PngPicture::Blank(6, 5, test::kPngRgb, 8)), b);  // black, larger
    ASSERT_EQ(PixelAt(b, 5, 4), (Rgb{0, 0, 0}));
    PngPicture clear = PngPicture::Blank(4, 3, test::kPngRgba, 8);  // every alpha 0
    clear.SetPixel(1, 1, {0, 0, 0, 128});
    ReadPngBothWays(EncodePng(clear), b);
    ASSERT_EQ(b.width(), 4);
    ASSERT_EQ(b.height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(PixelAt(b, x, y), (x == 1 && y == 1 ? Rgb{127, 127, 127} : kWhite));
        }
}

// ---------------------------------------------------------------------------------------
// Size limits: 65535 is the largest side; larger fails before anything is allocated.

TEST(PngSizeLimits, SidesOf65535AreDrawn) {
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{65535, 1}, {1, 65535}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        PngPicture p = PngPicture::Blank(w, h, test::kPngRgb, 8);
        p.filters = test::PngFilters::kNone;
        // Marks the far corner, so a side that is cut short or wraps at 16 bits shows in the pixel
        // as well as in the reported size.
        p.SetPixel(w - 1, h - 1, {1, 2, 3});
        Bitmap b;
        ReadPngBothWays(EncodePng(p), b);
        ASSERT_EQ(b.width(), static_cast<int>(w));
        ASSERT_EQ(b.height(), static_cast<int>(h));
        EXPECT_EQ(PixelAt(b, static_cast<int>(w) - 1, static_cast<int>(h) - 1), (Rgb{1, 2, 3}));
        EXPECT_EQ(PixelAt(b, 0, 0), (Rgb{0, 0, 0}));
    }
}

// A file that declares a size and carries a little image data: enough for the reader to
// reach the point where it would allocate.
Bytes Declaring(std::uint32_t w, std::uint32_t h, std::uint8_t colour_type = 2,
                std::uint8_t depth = 8) {
    // 64 zero bytes are far too few rows for the sizes used below, so a read that got past the
    // budget check would fail in another way than with OutOfMemoryError.
    return AssemblePng({Chunk("IHDR", IhdrData(w, h, depth, colour_type)),
                        Chunk("IDAT", test::ZlibCompress(Bytes(64, 0))), Chunk("IEND", {})});
}

// The budgets close in on the real need. A 100 x 100 bitmap takes 30000 bytes, so 10000 is too
// little for it, 30000 leaves nothing for decoding and 30402 still lacks room for libpng's own
// rows. The last case carries complete image data, so the budget is its one obstacle.
TEST(PngSizeLimits, PicturesBeyondTheBudgetFailBeforeAllocating) {
    struct Case {
        const char* name;
        Bytes file;
        std::size_t budget;
    } cases[] = {
        {"largest_sides_beyond_the_default_budget", Declaring(65535, 65535, 6, 16),
         ReadLimits{}.memory_budget},
        {"small_budget", Declaring(100, 100), 10000},
        {"budget_that_holds_only_the_bitmap", Declaring(100, 100), 100 * 100 * 3},
        // Enough for the bitmap with the inflated rows in its block, not for libpng's rows.
        {"budget_that_holds_the_bitmap_and_its_inflated_rows_only",
         EncodePng(NoisePicture(100, 100, test::kPngRgb, 8)), 100 * 100 * 3 + 100 + 302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap b;
        // Gives the bitmap a known size beforehand, so that a read which resized it before failing
        // is caught by the checks after the throw.
        b.SetSize(2, 2);
        ReadLimits limits;
        limits.memory_budget = c.budget;
        EXPECT_THROW(ReadPngBothWays(c.file, b, limits), OutOfMemoryError);
        EXPECT_EQ(b.width(), 2);  // untouched: nothing was sized
        EXPECT_EQ(b.height(), 2);
    }
}

TEST(PngSizeLimits, ABudgetWithRoomForTheRowsIsEnough) {
    PngPicture p = NoisePicture(100, 100, test::kPngRgb, 8);
    ReadLimits limits;
    // The 30000 bytes of the bitmap plus 256 KiB of working room, 292144 in all: the counterpart
    // to the budgets refused above.
    limits.memory_budget = 100 * 100 * 3 + 256 * 1024;
    Bitmap b;
    ReadPngBothWays(EncodePng(p), b, limits);
    ExpectPicture(b, p);
}

// ---------------------------------------------------------------------------------------
// Image data is held to what deflate can need for the picture's rows, whatever the chunks it
// is split into: a short stream that inflates on long after its rows costs minutes of CPU.

// A zlib stream of `rows` followed, in the same stream, by `zeros` zero bytes: the rows come
// out first and the stream goes on inflating after them, about a thousand bytes out for each
// byte in.
Bytes RowsThenZeros(const Bytes& rows, std::size_t zeros) {
    // The window size of 15 asks for a zlib header and Adler-32 around the data. Z_RLE looks for
    // matches at distance one only, which is quick and enough for long runs of zeros.
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    Bytes out;
    Bytes piece(1 << 16);
    const Bytes block(1 << 20, 0);
    // Calls deflate until it leaves room in the output piece, the sign that it has taken all input
    // and has nothing more to hand over for this flush mode. Stopping earlier would lose pending
    // output, because the next call to feed replaces next_in. The const_cast is needed as zlib
    // declares the pointer non-const, though deflate does not write through it.
    auto feed = [&](const std::uint8_t* data, std::size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        do {
            z.next_out = piece.data();
            z.avail_out = static_cast<uInt>(piece.size());
            deflate(&z, flush);
            out.insert(out.end(), piece.data(), z.next_out);
        } while (z.avail_out == 0);
    };
    feed(rows.data(), rows.size(), Z_NO_FLUSH);
    // Expects zeros to be above 0, since the Z_FINISH that ends the stream goes with the last
    // block. 96 MiB is fed as 96 blocks of 1 MiB, so the zeros are never in memory all at once.
    for (std::size_t left = zeros; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        left -= n;
        feed(block.data(), n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    deflateEnd(&z);
    return out;
}

// An RGB picture of the given size whose image data is `stream`, in IDAT chunks of 8 KiB as
// libpng writes them.
Bytes RgbWithStream(std::uint32_t width, std::uint32_t height, const Bytes& stream) {
    std::vector<PngChunk> chunks = {Chunk("IHDR", IhdrData(width, height, 8, 2))};
    // A stream of 20000 bytes becomes chunks of 8192, 8192 and 3616 bytes; the std::min keeps the
    // last one from running past the end. An empty stream would yield no IDAT at all.
    for (std::size_t at = 0; at < stream.size(); at += 8192)
        chunks.push_back(Chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                             stream.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                  stream.size(), at + 8192)))));
    chunks.push_back(Chunk("IEND", {}));
    return AssemblePng(chunks);
}

Bytes OnePixelWithStream(const Bytes& stream) { return RgbWithStream(1, 1, stream); }

// For one row of 3 bytes: its filter byte and samples (4), zlib's header and Adler-32 (6),
// 5 bytes of block framing for every row and one more block (10), and 64 KiB for the bytes an
// encoder may leave after its stream.
constexpr std::size_t kOnePixelImageDataLimit = 4 + 6 + 10 + 65536;

TEST(PngImageDataLimit, StreamsUpToTheLimitAreDrawnAndLongerOnesRefused) {
    const Bytes rows = {0, 10, 20, 30};  // filter None, one pixel
    const Bytes plain = test::ZlibCompress(rows);
    // Bytes after the end of the stream make it as long as wanted; libpng only warns of them.
    auto padded = [&](std::size_t total) {
        // Wants total to be at least the length of the real stream. At the limit of 65556 bytes
        // the data spreads over nine IDAT chunks, eight full ones and one of 20 bytes, so it is
        // their sum that is tested and not the size of a single chunk.
        Bytes s(total, 0);
        std::copy(plain.begin(), plain.end(), s.begin());
        return OnePixelWithStream(s);
    };
    {
        SCOPED_TRACE("at the limit");
        Bitmap b;
        ReadPngBothWays(padded(kOnePixelImageDataLimit), b);
        EXPECT_EQ(PixelAt(b, 0, 0), (Rgb{10, 20, 30}));
    }
    const std::string beyond = "PNG: image data beyond what deflate can need for the picture (" +
                               std::to_string(kOnePixelImageDataLimit + 1) + " bytes, at most " +
                               std::to_string(kOnePixelImageDataLimit) + ")";
    SCOPED_TRACE("one byte beyond");
    test::ExpectRejection(
        [&] {
            Bitmap b;
            ReadPngBothWays(padded(kOnePixelImageDataLimit + 1), b);
        },
        {ReadCheck::kPngImageDataOverLimit, beyond});
}

TEST(PngImageDataLimit, AStreamInflatingOnAfterItsRowsIsRefusedBeforeItIsInflated) {
    // 96 MiB of zeros after the one pixel: about 100 KB of stream, some minutes of CPU were it
    // a hundred times as long.
    const Bytes stream = RowsThenZeros({0, 10, 20, 30}, std::size_t{96} << 20);
    // Keeps the test honest: a stream that happened to fit the limit would be refused for
    // inflating past its rows, or not at all, and the case would no longer exercise the length
    // check.
    ASSERT_GT(stream.size(), kOnePixelImageDataLimit);
    // This stream breaks the allowance for output as well, so expecting kPngImageDataOverLimit
    // pins down that the length is judged first. The message must give the full stream length, so
    // all chunks are counted and not just those up to the limit.
    test::ExpectRejection(
        [&] {
            Bitmap b;
            ReadPngBothWays(OnePixelWithStream(stream), b);
        },
        {ReadCheck::kPngImageDataOverLimit,
         "PNG: image data beyond what deflate can need for the picture (" +
             std::to_string(stream.size()) + " bytes, at most " +
             std::to_string(kOnePixelImageDataLimit) + ")"});
}

// A stream short enough for the limit above can still inflate a thousand times its length
// after the rows: what it gives beyond them is held to as much as the rows again, or 64 KiB
// for small pictures.
TEST(PngImageDataLimit, OutputBeyondTheRowsIsReadUpToItsAllowanceAndRefusedPastIt) {
    // The picture is 64 x 64 so that its rows, and with them the limit on stream length, leave
    // both refused streams short enough. They must get as far as inflating to meet the second
    // check.
    PngPicture p = NoisePicture(64, 64, test::kPngRgb, 8);
    p.filters = test::PngFilters::kNone;
    const Bytes rows = test::PngImageData(p);  // 64 rows of 1 + 192 bytes
    constexpr std::size_t kAllowance = 65536;  // more than the rows' 12352
    auto with_extra = [&](std::size_t extra) {
        return RgbWithStream(64, 64, RowsThenZeros(rows, extra));
    };
    {
        SCOPED_TRACE("at the allowance");
        Bitmap b;
        ReadPngBothWays(with_extra(kAllowance), b);
        ExpectPicture(b, p);
    }
    // Both cases expect the same message, which names the bound of 12352 + 65536 = 77888 bytes and
    // not the amount that would have come out.
    struct Case {
        const char* name;
        std::size_t extra;
    } cases[] = {{"one byte past the allowance", kAllowance + 1},
                 {"32 MiB past the rows, from a stream of 32 KB", std::size_t{32} << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = with_extra(c.extra);
        test::ExpectRejection(
            [&] {
                Bitmap b;
                ReadPngBothWays(file, b);
            },
            {ReadCheck::kPngImageDataPastRows,
             "PNG: image data inflates past its rows (more than " +
                 std::to_string(rows.size() + kAllowance) + " bytes, the rows take " +
                 std::to_string(rows.size()) + ")"});
    }
}

// ---------------------------------------------------------------------------------------
// Every failure, with its message.

const char kInvalidHeader[] =
    "The file being read is not a valid \"Portable Network Graphics\" image because it contains an "
    "invalid header. "
    "This file may be corrupted, try obtaining it again";
const char kCrcError[] =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of "
    "data (crc error)";
const char kUnexpectedEnd[] =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected "
    "end of the file.";
const char kNoData[] = "This \"Portable Network Graphics\" image contains no data.";
const char kTooLarge[] =
    "This \"Portable Network Graphics\" image is not supported because either its width or height "
    "exceeds the "
    "maximum size of 65535 pixels.";
// The -3 is zlib's Z_DATA_ERROR, which the cases using this text also give as their library_code.
const char kDataError[] =
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: "
    "data error (-3)";

// 5 x 4 pixels in RGB, so each raw row is 16 bytes: a filter byte and 15 samples. The noise is
// fixed, so repeated calls agree, and the cases below may compute offsets from one copy and cut
// another.
PngPicture Small() { return NoisePicture(5, 4, test::kPngRgb, 8); }

// The cases below depend on this layout: IHDR at index 0, IDAT at index 1, and the one IDAT
// holding the whole zlib stream, from its header to the Adler-32.
std::vector<PngChunk> SmallChunks() { return PngChunks(Small()); }

// The small picture with one thing changed.
Bytes Changed(const std::function<void(std::vector<PngChunk>&)>& change) {
    std::vector<PngChunk> chunks = SmallChunks();
    change(chunks);
    return AssemblePng(chunks);
}

// Returns a reference into the vector, so it does not outlive an insertion or an assignment to
// that vector. Finish with one chunk before changing the list. A missing type throws, which stops
// a badly built case from passing on an unmodified file.
PngChunk& Find(std::vector<PngChunk>& chunks, const char* type) {
    for (PngChunk& c : chunks)
        if (c.type == type) return c;
    throw std::logic_error(std::string("no chunk ") + type);
}

// Flipping one bit of the right CRC is certain to make it wrong, where a fixed number might match
// by chance.
void BreakCrc(PngChunk& c) { c.crc = c.CorrectCrc() ^ 1; }

// keep must not exceed the file's size, or the iterator would lie past the end.
Bytes CutAfter(Bytes file, std::size_t keep) {
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(keep), file.end());
    return file;
}

// Offset just past the chunk of the given type in an assembled file.
std::size_t EndOf(const std::vector<PngChunk>& chunks, const char* type) {
    // Starts after the 8-byte signature. Each chunk adds 12 bytes for its length, type and CRC
    // besides its data, so IHDR with 13 bytes ends at 8 + 12 + 13 = 33.
    std::size_t at = 8;
    for (const PngChunk& c : chunks) {
        at += 12 + c.data.size();
        if (c.type == type) return at;
    }
    throw std::logic_error(std::string("no chunk ") + type);
}

// Only the header changes; the image data stays that of the 5 x 4 picture. Such a case therefore
// has to fail on the header itself.
Bytes WithIhdr(Bytes ihdr) {
    return Changed([&](auto& chunks) { Find(chunks, "IHDR").data = ihdr; });
}

// Takes uncompressed rows, filter bytes included, and compresses them afresh. The zlib stream is
// then intact, so a failure comes from the rows and not from inflating.
Bytes WithImageData(const Bytes& raw_rows) {
    return Changed([&](auto& chunks) { Find(chunks, "IDAT").data = test::ZlibCompress(raw_rows); });
}

struct FailureCase {
    const char* name;
    std::function<Bytes()> make;
    ReadCheck check;
    std::string message;
    // Stays 0 for checks that do not stem from zlib.
    int library_code = 0;  // zlib's result for the compressed-data checks
};

// Each entry states which check must stop the file, not just the text, because several checks
// share one message: all the early file ends read alike, as do the compressed-data errors.
const FailureCase kFailures[] = {
    {"empty_file", [] { return Bytes{}; }, ReadCheck::kPngNoSignature, kInvalidHeader},
    {"shorter_than_the_signature",
     [] {
         return Bytes{0x89, 'P', 'N', 'G'};
     },
     ReadCheck::kPngNoSignature, kInvalidHeader},
    {"wrong_signature",
     [] {
         Bytes f = EncodePng(Small());
         f[1] = 'Q';
         return f;
     },
     ReadCheck::kPngNoSignature, kInvalidHeader},
    {"line_ends_converted_in_the_signature",
     [] {
         Bytes f = EncodePng(Small());
         f.erase(f.begin() + 4);  // CR LF became LF
         return f;
     },
     ReadCheck::kPngNoSignature, kInvalidHeader},
    {"crc_error_in_ihdr", [] { return Changed([](auto& c) { BreakCrc(Find(c, "IHDR")); }); },
     ReadCheck::kPngBadCrc, kCrcError},
    {"crc_error_in_idat", [] { return Changed([](auto& c) { BreakCrc(Find(c, "IDAT")); }); },
     ReadCheck::kPngBadCrc, kCrcError},
    {"crc_error_in_iend", [] { return Changed([](auto& c) { BreakCrc(Find(c, "IEND")); }); },
     ReadCheck::kPngBadCrc, kCrcError},
    {"crc_error_in_an_ancillary_chunk_before_the_data",
     [] {
         return Changed([](auto& c) {
             // The chunk is inserted first and then looked up in the new list, because the
             // assignment replaces the vector that an earlier reference would point into.
             c = Inserted(c, "IDAT", Chunk("tEXt", {'k', 0, 'v'}));
             BreakCrc(Find(c, "tEXt"));
         });
     },
     ReadCheck::kPngBadCrc, kCrcError},
    {"crc_error_in_an_unknown_ancillary_chunk_after_the_data",
     [] {
         return Changed([](auto& c) {
             c = Inserted(c, "IEND", Chunk("prVt", {1, 2}));
             BreakCrc(Find(c, "prVt"));
         });
     },
     ReadCheck::kPngBadCrc, kCrcError},
    {"crc_error_in_gama",
     [] {
         PngPicture p = Small();
         p.gamma = 100000;
         std::vector<PngChunk> c = PngChunks(p);
         BreakCrc(Find(c, "gAMA"));
         return AssemblePng(c);
     },
     ReadCheck::kPngBadCrc, kCrcError},
    {"ends_where_iend_should_begin",
     [] {
         const auto c = SmallChunks();
         // Cuts exactly between two chunks, so the reader finds no bytes at all where the next
         // length and type belong. This is a different check from running out inside a chunk.
         return CutAfter(AssemblePng(c), EndOf(c, "IDAT"));
     },
     ReadCheck::kPngChunkHeaderCut, kUnexpectedEnd},
    {"ends_inside_the_image_data",
     [] {
         const auto c = SmallChunks();
         // The last 10 bytes are the 4 of the CRC and the final 6 of data, so the chunk header is
         // whole but promises more than is left.
         return CutAfter(AssemblePng(c), EndOf(c, "IDAT") - 10);
     },
     ReadCheck::kPngChunkCut, kUnexpectedEnd},
    {"ends_inside_iend",
     [] {
         Bytes f = EncodePng(Small());
         // Drops half of IEND's CRC. All pixels are already in the file by then, and it must be
         // refused all the same.
         return CutAfter(f, f.size() - 2);
     },
     ReadCheck::kPngChunkCut, kUnexpectedEnd},
    {"ends_after_the_signature", [] { return CutAfter(EncodePng(Small()), 8); },
     ReadCheck::kPngChunkHeaderCut, kUnexpectedEnd},
    {"no_idat",
     [] {
         return Changed(
             [](auto& c) { std::erase_if(c, [](const PngChunk& k) { return k.type == "IDAT"; }); });
     },
     ReadCheck::kPngNoImageData, kNoData},
    {"width_65536", [] { return WithIhdr(IhdrData(65536, 4, 8, 2)); }, ReadCheck::kPngSideOver65535,
     kTooLarge},
    {"height_65536", [] { return WithIhdr(IhdrData(5, 65536, 8, 2)); },
     ReadCheck::kPngSideOver65535, kTooLarge},
    {"width_beyond_31_bits", [] { return WithIhdr(IhdrData(0x80000000u, 4, 8, 2)); },
     ReadCheck::kPngSideOver65535, kTooLarge},
    {"zlib_header_damaged",
     [] {
         // The two zlib header bytes, read as one number, must be a multiple of 31. Going from the
         // usual 0x78 to 0x79 adds 256, which leaves a remainder of 8.
         return Changed([](auto& c) { Find(c, "IDAT").data[0] = 0x79; });  // header check fails
     },
     ReadCheck::kPngBadCompressedData, kDataError, Z_DATA_ERROR},
    {"deflate_data_damaged",
     [] {
         return Changed([](auto& c) {
             // The block header sits at index 2, behind the two bytes of the zlib header, which
             // stay valid so that the error arises in the deflate data proper.
             Bytes& d = Find(c, "IDAT").data;
             d[2] = 0xFF;  // the first block's header: block type 3 does not exist
         });
     },
     ReadCheck::kPngBadCompressedData, kDataError, Z_DATA_ERROR},
    {"adler32_wrong", [] { return Changed([](auto& c) { Find(c, "IDAT").data.back() ^= 0x01; }); },
     ReadCheck::kPngBadCompressedData, kDataError, Z_DATA_ERROR},
    {"adler32_wrong_in_an_idat_of_its_own",
     // every row is complete before the checksum is even read
     [] {
         return Changed([](auto& c) {
             Bytes& data = Find(c, "IDAT").data;
             // The Adler-32 is the last 4 bytes of the stream. It is copied out before the erase,
             // and Inserted comes last because assigning to c ends the life of the reference
             // `data`.
             Bytes adler(data.end() - 4, data.end());
             adler.back() ^= 0x01;
             data.erase(data.end() - 4, data.end());
             c = Inserted(c, "IEND", Chunk("IDAT", adler));
         });
     },
     ReadCheck::kPngBadCompressedDataAfterRows, kDataError, Z_DATA_ERROR},
    {"unknown_critical_chunk_before_the_data",
     [] { return Changed([](auto& c) { c = Inserted(c, "IDAT", Chunk("CRiT", {1})); }); },
     ReadCheck::kPngUnknownCriticalChunk, "PNG: unknown critical chunk \"CRiT\""},
    {"unknown_critical_chunk_after_the_data",
     [] { return Changed([](auto& c) { c = Inserted(c, "IEND", Chunk("XYZW", {})); }); },
     ReadCheck::kPngUnknownCriticalChunk, "PNG: unknown critical chunk \"XYZW\""},
    {"colour_type_1", [] { return WithIhdr(IhdrData(5, 4, 8, 1)); },
     ReadCheck::kPngUnknownColourType, "PNG: unknown colour type (1)"},
    {"colour_type_5", [] { return WithIhdr(IhdrData(5, 4, 8, 5)); },
     ReadCheck::kPngUnknownColourType, "PNG: unknown colour type (5)"},
    {"colour_type_7", [] { return WithIhdr(IhdrData(5, 4, 8, 7)); },
     ReadCheck::kPngUnknownColourType, "PNG: unknown colour type (7)"},
    {"rgb_depth_4", [] { return WithIhdr(IhdrData(5, 4, 4, 2)); }, ReadCheck::kPngBadBitDepth,
     "PNG: invalid bit depth 4 for colour type 2"},
    {"palette_depth_16", [] { return WithIhdr(IhdrData(5, 4, 16, 3)); }, ReadCheck::kPngBadBitDepth,
     "PNG: invalid bit depth 16 for colour type 3"},
    {"grey_depth_3", [] { return WithIhdr(IhdrData(5, 4, 3, 0)); }, ReadCheck::kPngBadBitDepth,
     "PNG: invalid bit depth 3 for colour type 0"},
    {"grey_alpha_depth_2", [] { return WithIhdr(IhdrData(5, 4, 2, 4)); },
     ReadCheck::kPngBadBitDepth, "PNG: invalid bit depth 2 for colour type 4"},
    {"zero_width", [] { return WithIhdr(IhdrData(0, 4, 8, 2)); }, ReadCheck::kPngZeroSide,
     "PNG: zero width or height (0 x 4)"},
    {"interlace_method_2", [] { return WithIhdr(IhdrData(5, 4, 8, 2, 2)); },
     ReadCheck::kPngUnknownInterlaceMethod, "PNG: unknown interlace method (2)"},
    {"compression_method_1",
     [] {
         Bytes ihdr = IhdrData(5, 4, 8, 2);
         // IHDR holds width in bytes 0 to 3, height in 4 to 7, then depth, colour type,
         // compression, filter and interlace method, so index 10 is the compression method.
         ihdr[10] = 1;
         return WithIhdr(ihdr);
     },
     ReadCheck::kPngUnknownCompressionMethod, "PNG: unknown compression method (1)"},
    {"filter_method_1",
     [] {
         Bytes ihdr = IhdrData(5, 4, 8, 2);
         ihdr[11] = 1;
         return WithIhdr(ihdr);
     },
     ReadCheck::kPngUnknownFilterMethod, "PNG: unknown filter method (1)"},
    {"ihdr_not_first", [] { return Changed([](auto& c) { std::swap(c[0], c[1]); }); },
     ReadCheck::kPngIhdrNotFirst, "PNG: the first chunk is \"IDAT\", not IHDR"},
    {"ihdr_too_long",
     [] {
         Bytes ihdr = IhdrData(5, 4, 8, 2);
         ihdr.push_back(0);
         return WithIhdr(ihdr);
     },
     ReadCheck::kPngIhdrLength, "PNG: IHDR length 14 is not 13"},
    {"chunk_length_beyond_31_bits",
     [] {
         Bytes f = EncodePng(Small());
         const std::size_t idat = 8 + 25;  // the IDAT length, after the signature and IHDR
         // Writes the length 0x80000000, or 2147483648, one more than the largest a PNG chunk may
         // declare.
         f[idat] = 0x80;
         f[idat + 1] = f[idat + 2] = f[idat + 3] = 0;
         return f;
     },
     ReadCheck::kPngChunkLengthOver31Bits, "PNG: chunk length 2147483648 exceeds 2^31 - 1"},
    {"chunk_length_of_31_bits_past_the_end",
     [] {
         Bytes f = EncodePng(Small());
         const std::size_t idat = 8 + 25;
         // 0x7FFFFFFF is the largest length allowed, so the length check lets it through and the
         // read must fail on the missing bytes. Adding to this value in 32 signed bits would
         // overflow.
         f[idat] = 0x7F;
         f[idat + 1] = f[idat + 2] = f[idat + 3] = 0xFF;
         return f;
     },
     ReadCheck::kPngChunkCut, kUnexpectedEnd},
    {"palette_picture_without_plte",
     [] {
         // Built with a colour and then stripped of it, which leaves two pixels of index 0 and no
         // palette to look them up in.
         PngPicture p = PaletteRow({{1, 2, 3}}, {0, 0});
         p.palette.clear();
         return EncodePng(p);
     },
     ReadCheck::kPngPaletteMissing,
     "PNG: palette picture without a PLTE chunk before its image data"},
    {"filter_type_5",
     [] {
         Bytes rows = test::PngImageData(Small());
         // The first byte of a raw row is its filter type, and PNG defines 0 to 4.
         rows[0] = 5;
         return WithImageData(rows);
     },
     ReadCheck::kPngLibrary, "PNG: bad adaptive filter value"},
    {"image_data_short_of_the_last_row",
     [] {
         Bytes rows = test::PngImageData(Small());
         // 16 bytes are exactly one row of this picture, so the stream ends properly after three
         // of the four rows that IHDR declares.
         rows.erase(rows.end() - 16, rows.end());
         return WithImageData(rows);
     },
     ReadCheck::kPngLibrary, "PNG: Not enough image data"},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PngFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(PngFailures, FailsAtItsCheckWithItsMessage) {
    const FailureCase& c = GetParam();
    // Built outside the lambda, so an exception thrown while making the file is not mistaken for
    // the reader's rejection.
    const Bytes file = c.make();
    test::ExpectRejection(
        [&] {
            Bitmap b;
            ReadPngBothWays(file, b);
        },
        {c.check, c.message, c.library_code});
}

INSTANTIATE_TEST_SUITE_P(Table, PngFailures, testing::ValuesIn(kFailures), CaseName<FailureCase>);

}  // namespace
}  // namespace zumbrela
