#include "imaging/png_rows.h"

#include <cmath>
#include <cstring>

namespace zumbrela::png {
namespace {

// A pixel of alpha a over white, for grey-alpha and RGBA pictures.
constexpr std::uint8_t OverWhite(unsigned colour, unsigned alpha) {
    return static_cast<std::uint8_t>((255u * (255u - alpha) + colour * alpha + 127u) / 255u);
}

// OverWhite for every alpha and colour, row by alpha: two loads instead of a division.
struct OverWhiteTable {
    std::uint8_t value[256][256];
    constexpr OverWhiteTable() : value() {
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c) value[a][c] = OverWhite(c, a);
    }
};
constexpr OverWhiteTable kOverWhite;

// A palette entry of alpha a over white; palette pictures blend with their own rounding.
inline std::uint8_t PaletteOverWhite(unsigned colour, unsigned alpha) {
    return static_cast<std::uint8_t>((colour * alpha + 255u * (255u - alpha) + 255u) / 256u);
}

// Grey (any depth) and palette rows: each sample, or the high byte of a 16-bit sample,
// indexes the colour table.
template <int kBits>
unsigned SampleAt(const std::uint8_t* raw, std::uint32_t i) {
    if constexpr (kBits == 8) {
        return raw[i];
    } else if constexpr (kBits == 16) {
        return raw[2 * i];
    } else {
        const std::uint32_t bit = i * kBits;
        return (raw[bit / 8] >> (8 - kBits - bit % 8)) & ((1u << kBits) - 1);
    }
}

template <int kBits>
void TableRow(const RowConverter& c, const std::uint8_t* raw, std::uint8_t* rgb,
              std::uint32_t count) {
    if (count == 0) return;
    // Whole 4-byte entries are stored, each overlapping the next pixel, which is cheaper than
    // three single bytes; the last pixel gets exactly three so the row end is never passed.
    const std::uint32_t last = count - 1;
    for (std::uint32_t i = 0; i < last; ++i) {
        std::memcpy(rgb, c.colours[SampleAt<kBits>(raw, i)], 4);
        rgb += 3;
    }
    std::memcpy(rgb, c.colours[SampleAt<kBits>(raw, last)], 3);
}

// RGB rows; with kKey, pixels whose colour after gamma equals the key keep the white.
template <int kBytes, bool kKey>
void RgbRow(const RowConverter& c, const std::uint8_t* raw, std::uint8_t* rgb,
            std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t r = c.gamma[raw[0]];
        std::uint8_t g = c.gamma[raw[kBytes]];
        std::uint8_t b = c.gamma[raw[2 * kBytes]];
        raw += 3 * kBytes;
        if constexpr (kKey) {
            const std::uint8_t white =
                ((r == c.key[0]) & (g == c.key[1]) & (b == c.key[2])) ? 0xFF : 0x00;
            r |= white;
            g |= white;
            b |= white;
        }
        rgb[0] = r;
        rgb[1] = g;
        rgb[2] = b;
        rgb += 3;
    }
}

// Grey with alpha: the grey is used as stored, gamma does not touch it.
template <int kBytes>
void GreyAlphaRow(const RowConverter&, const std::uint8_t* raw, std::uint8_t* rgb,
                  std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t v = kOverWhite.value[raw[kBytes]][raw[0]];
        raw += 2 * kBytes;
        rgb[0] = v;
        rgb[1] = v;
        rgb[2] = v;
        rgb += 3;
    }
}

// RGBA: gamma on the colour, never on the alpha.
template <int kBytes>
void RgbaRow(const RowConverter& c, const std::uint8_t* raw, std::uint8_t* rgb,
             std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* over = kOverWhite.value[raw[3 * kBytes]];
        rgb[0] = over[c.gamma[raw[0]]];
        rgb[1] = over[c.gamma[raw[kBytes]]];
        rgb[2] = over[c.gamma[raw[2 * kBytes]]];
        raw += 4 * kBytes;
        rgb += 3;
    }
}

RowConverter::Convert TableRowFor(int bit_depth) {
    switch (bit_depth) {
        case 1: return TableRow<1>;
        case 2: return TableRow<2>;
        case 4: return TableRow<4>;
        case 8: return TableRow<8>;
        default: return TableRow<16>;
    }
}

bool IsIdentity(const std::uint8_t table[256]) {
    for (int v = 0; v < 256; ++v)
        if (table[v] != v) return false;
    return true;
}

void SetGrey(RowConverter& c, int value, std::uint8_t grey) {
    c.colours[value][0] = grey;
    c.colours[value][1] = grey;
    c.colours[value][2] = grey;
}

void BuildGreyColours(RowConverter& c, int bit_depth, const ColourRules& rules) {
    // 16-bit samples are indexed by their high byte, so they behave as 8-bit ones here.
    const int depth = bit_depth == 16 ? 8 : bit_depth;
    const int top = (1 << depth) - 1;
    auto drawn = [&](int level) { return c.gamma[(level * 255 + top / 2) / top]; };
    for (int level = 0; level <= top; ++level) SetGrey(c, level, drawn(level));

    if (!rules.key) return;
    // The key of a 16-bit picture is compared by its high byte, like the samples. A key
    // beyond the depth's range can match no sample, so nothing is keyed then.
    const int key = bit_depth == 16 ? (*rules.key)[0] >> 8 : (*rules.key)[0];
    if (key > top) return;
    const std::uint8_t key_colour = drawn(key);
    for (int level = 0; level <= top; ++level)
        if (c.colours[level][0] == key_colour) SetGrey(c, level, 255);
}

void BuildPaletteColours(RowConverter& c, const ColourRules& rules) {
    // Indices beyond the palette are drawn black and opaque.
    std::uint8_t alpha[256];
    std::memset(c.colours, 0, sizeof c.colours);
    std::memset(alpha, 255, sizeof alpha);
    for (std::size_t i = 0; i < rules.palette.size() && i < 256; ++i)
        for (int k = 0; k < 3; ++k) c.colours[i][k] = c.gamma[rules.palette[i][k]];
    int translucent = 0;
    for (std::size_t i = 0; i < rules.palette_alpha.size() && i < 256; ++i) {
        alpha[i] = rules.palette_alpha[i];
        if (alpha[i] < 255) ++translucent;
    }

    if (translucent == 1) {
        // One entry below opaque makes a colour key: the colour of the first fully transparent
        // entry. A single entry that is only partly transparent names no key colour, so then
        // every pixel is drawn as it is.
        int keyed = -1;
        for (int i = 0; i < 256 && keyed < 0; ++i)
            if (alpha[i] == 0) keyed = i;
        if (keyed < 0) return;
        std::uint8_t key[3];
        std::memcpy(key, c.colours[keyed], 3);
        for (auto& colour : c.colours)
            if (std::memcmp(colour, key, 3) == 0) std::memset(colour, 255, 3);
    } else if (translucent > 1) {
        for (int i = 0; i < 256; ++i)
            for (int k = 0; k < 3; ++k)
                c.colours[i][k] = PaletteOverWhite(c.colours[i][k], alpha[i]);
    }
}

}  // namespace

void BuildGammaTable(std::optional<std::uint32_t> gamma, std::uint8_t table[256]) {
    if (!gamma || *gamma == 0) {
        for (int v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(v);
        return;
    }
    const double exponent = 1.0 / (*gamma / 100000.0 * 2.2);
    for (int v = 0; v < 256; ++v)
        table[v] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(v / 255.0, exponent)));
}

RowConverter MakeRowConverter(ColourType colour_type, int bit_depth, const ColourRules& rules) {
    RowConverter c;
    BuildGammaTable(rules.gamma, c.gamma);
    std::memset(c.colours, 0, sizeof c.colours);
    std::memset(c.key, 0, sizeof c.key);
    const bool wide = bit_depth == 16;

    switch (colour_type) {
        case kGrey:
            BuildGreyColours(c, bit_depth, rules);
            c.convert = TableRowFor(bit_depth);
            break;
        case kPalette:
            BuildPaletteColours(c, rules);
            c.convert = TableRowFor(bit_depth);
            break;
        case kGreyAlpha: c.convert = wide ? GreyAlphaRow<2> : GreyAlphaRow<1>; break;
        case kRgba: c.convert = wide ? RgbaRow<2> : RgbaRow<1>; break;
        case kRgb: {
            bool keyed = false;
            if (rules.key) {
                keyed = true;
                for (int k = 0; k < 3; ++k) {
                    // As for grey: 16-bit keys compare by their high byte; an 8-bit key above
                    // 255 is a colour no pixel has.
                    const unsigned value = wide ? (*rules.key)[k] >> 8 : (*rules.key)[k];
                    if (value > 255) keyed = false;
                    c.key[k] = c.gamma[value & 0xFF];
                }
            }
            if (wide)
                c.convert = keyed ? RgbRow<2, true> : RgbRow<2, false>;
            else if (keyed)
                c.convert = RgbRow<1, true>;
            else if (!IsIdentity(c.gamma))
                c.convert = RgbRow<1, false>;
            c.in_place = !wide;
            break;
        }
    }
    return c;
}

}  // namespace zumbrela::png
