/*
 * Builds encoded test pictures in memory from one colour formula. The seed, counted up from zero,
 * sets the size and colours of a picture, and for JPEG also the kind of encoding. Nothing random
 * goes in, so a failing picture can be found again by its type and seed.
 */
#include "support/varied_pictures.h"

#include <stdexcept>

#include "support/bmp_fixtures.h"
#include "support/gif_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/png_fixtures.h"

namespace zumbrela::test {

namespace {

// A smooth gradient with a seed-dependent tilt: every picture different, every one worth
// more than a few bytes of JPEG.
Rgb8 Shade(int seed, int x, int y) {
    // The casts keep the low eight bits, so a channel wraps instead of stopping at 255: seed 5 at
    // x = 10 gives 70 + 200 = 270, stored as 14.
    return {static_cast<std::uint8_t>(x * 7 + seed * 40),
            static_cast<std::uint8_t>(y * 5 + seed * 17),
            static_cast<std::uint8_t>((x + y) * 3 + seed * 91)};
}

std::vector<std::uint8_t> Picture(PictureType type, int seed) {
    // Seeds 0 to 3 give 9x7, 22x18, 35x29 and 48x7: the height repeats after three, but the width
    // keeps growing, so no two seeds share a size.
    const int width = 9 + 13 * seed;
    const int height = 7 + 11 * (seed % 3);
    switch (type) {
        case ptBMP:
            return MakeBmp24(width, height, [seed](int x, int y) { return Shade(seed, x, y); });
        case ptGIF: {
            std::vector<Rgb8> palette;
            for (int i = 0; i < 16; ++i) palette.push_back(Shade(seed, i * 4, i * 3));
            // The remainder keeps each index within the 16 palette entries; adding the seed shifts
            // the diagonal stripes from picture to picture.
            return MakeGif(
                width, height,
                [seed](int x, int y) { return static_cast<std::uint8_t>((x + y + seed) % 16); },
                palette);
        }
        case ptPNG: {
            PngPicture png = PngPicture::Blank(static_cast<std::uint32_t>(width),
                                               static_cast<std::uint32_t>(height), kPngRgb, 8);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const Rgb8 c = Shade(seed, x, y);
                    png.SetPixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                 {c[0], c[1], c[2]});
                }
            return EncodePng(png);
        }
        case ptJPG: {
            const SampleImage image =
                MakeSampleImage(width, height, 3, [seed](int x, int y, std::uint8_t* pixel) {
                    const Rgb8 c = Shade(seed, x, y);
                    std::copy(c.begin(), c.end(), pixel);
                });
            return MakeJpeg(image, JpegOptions().Progressive(seed % 2 == 1));
        }
    }
    // Reached only by a value outside the four cases.
    throw std::logic_error("no such picture type");
}

}  // namespace

std::vector<std::vector<std::uint8_t>> VariedPictures(PictureType type, int count) {
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int seed = 0; seed < count; ++seed) pictures.push_back(Picture(type, seed));
    return pictures;
}

std::string ExtensionOf(PictureType type) {
    switch (type) {
        case ptBMP: return ".bmp";
        case ptGIF: return ".gif";
        case ptPNG: return ".png";
        case ptJPG: return ".jpg";
    }
    return "";
}

}  // namespace zumbrela::test
