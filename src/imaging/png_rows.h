#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace zumbrela::png {

enum ColourType : std::uint8_t {
    kGrey = 0,
    kRgb = 2,
    kPalette = 3,
    kGreyAlpha = 4,
    kRgba = 6,
};

// What the ancillary chunks say about how samples become colours.
struct ColourRules {
    std::optional<std::uint32_t> gamma;  // the gAMA value; absent or 0 leaves samples as stored
    std::span<const std::array<std::uint8_t, 3>> palette;
    std::span<const std::uint8_t> palette_alpha;  // tRNS of a palette picture
    // tRNS of a grey (first value) or RGB picture, at the picture's bit depth.
    std::optional<std::array<std::uint16_t, 3>> key;
};

// Turns the raw rows libpng delivers (no libpng transforms: packed samples, 16-bit big
// endian) into the RGB pixels drawn over white. Every pixel is written exactly once over a
// white bitmap, so "beneath" is always white and each transparency mode reduces to tables
// worked out once per file.
struct RowConverter {
    using Convert = void (*)(const RowConverter&, const std::uint8_t* raw, std::uint8_t* rgb,
                             std::uint32_t count);
    // Null when the raw row already is the drawn row (8-bit RGB, no gamma, no key): it can be
    // read straight into the bitmap.
    Convert convert = nullptr;
    // True when `convert` may run with raw == rgb (8-bit RGB read into the bitmap row).
    bool in_place = false;
    std::uint8_t gamma[256];
    // Grey and palette pictures: the drawn colour of every sample value (16-bit grey: of its
    // most significant byte), with gamma, scaling and transparency already applied.
    // The fourth byte of each entry is padding that lets a pixel be stored as one word.
    std::uint8_t colours[256][4];
    std::uint8_t key[3];  // RGB pictures: the key colour after gamma
};

RowConverter MakeRowConverter(ColourType colour_type, int bit_depth, const ColourRules& rules);

// round(255 * (v / 255)^e), e = 1 / (g / 100000 * 2.2); identity for g absent or 0.
void BuildGammaTable(std::optional<std::uint32_t> gamma, std::uint8_t table[256]);

}  // namespace zumbrela::png
