#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/bmp_fixtures.h"  // Rgb8, PixelAt

namespace zumbrela::test {

// How the LZW encoder shapes its code stream.
struct LzwOptions {
    int min_code_size = 2;
    bool leading_clear = true;    // a clear code before the first data code
    int clear_every = 0;          // > 0: a clear code after every this many data codes
    bool clear_when_full = true;  // false: a full table stays as it is, codes stay 12 bits
    bool end_code = true;         // the end-of-information code at the end
};

// A plain GIF LZW encoder (variable code width).
std::vector<std::uint8_t> EncodeLzw(std::span<const std::uint8_t> indices,
                                    const LzwOptions& options = {});

// One code of a hand-made LZW stream and the width it is written with.
struct LzwCode {
    int value;
    int width;
};
// Packs codes least significant bit first, as GIF streams are.
std::vector<std::uint8_t> PackLzwCodes(const std::vector<LzwCode>& codes);

// `data` cut into data sub-blocks of at most `block_size` bytes, then the 0 terminator.
std::vector<std::uint8_t> SubBlocks(std::span<const std::uint8_t> data,
                                    std::size_t block_size = 255);

struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> indices;  // width x height, rows top first
    std::vector<Rgb8> local_table;      // empty: none; padded with black to a power of two
    bool interlaced = false;            // the builder stores the rows in the four-pass order
    int transparent = -1;               // >= 0: a graphic control extension declares it
    LzwOptions lzw;
    // Replaces the code size byte and the data sub-blocks, as they are to be stored.
    std::optional<std::vector<std::uint8_t>> raw_data;
};

// Builds GIF files block by block. Build() puts the signature, the logical screen
// descriptor and the global colour table in front of the blocks added so far.
class GifBuilder {
public:
    GifBuilder(int screen_width, int screen_height);

    GifBuilder& Signature(std::string six_bytes);         // "GIF89a" unless set
    GifBuilder& Prefix(std::vector<std::uint8_t> bytes);  // bytes before the signature
    GifBuilder& GlobalTable(std::vector<Rgb8> colours);
    GifBuilder& Image(const GifFrame& frame);
    GifBuilder& Extension(std::uint8_t label, const std::vector<std::uint8_t>& data);
    GifBuilder& GraphicControl(int transparent);                // < 0: no transparent index
    GifBuilder& Bytes(const std::vector<std::uint8_t>& bytes);  // anything, verbatim
    GifBuilder& Trailer();

    std::vector<std::uint8_t> Build() const;

private:
    std::string signature_ = "GIF89a";
    std::vector<std::uint8_t> prefix_;
    int width_;
    int height_;
    std::vector<Rgb8> global_table_;
    std::vector<std::uint8_t> blocks_;
};

// A one-image GIF of `width` x `height` pixels, `index(x, y)` into `palette` (global table).
std::vector<std::uint8_t> MakeGif(int width, int height,
                                  const std::function<std::uint8_t(int x, int y)>& index,
                                  const std::vector<Rgb8>& palette);

// A `width` x `height` GIF of four colours whose LZW data goes on for `extra_clears` clear
// codes after its pixels (each pair of pixels after a clear code of its own, so every code is
// 3 bits): far more data than pixels, none of which a reader reads once the image is full.
std::vector<std::uint8_t> GifWithCodesPastTheImage(int width, int height, std::size_t extra_clears);

}  // namespace zumbrela::test
