/*
 * Builds small GIF and BMP files whose headers state any size asked for, while the picture data
 * behind them stays a few bytes long.
 */
#include "support/near_budget_fixtures.h"

#include "support/bmp_fixtures.h"
#include "support/gif_fixtures.h"

namespace zumbrela::test {

std::vector<std::uint8_t> GifScreenClaiming(int width, int height) {
    GifFrame frame;
    frame.width = 2;
    frame.height = 2;
    frame.indices = {0, 1, 1, 0};
    return GifBuilder(width, height)
        .GlobalTable({{0, 0, 0}, {255, 255, 255}})
        .Image(frame)
        .Trailer()
        .Build();
}

std::vector<std::uint8_t> ShortBmpClaiming(int width, int height) {
    BmpLayout layout;
    layout.width = width;
    // The BMP format marks rows stored top first by a negative height.
    layout.height = -height;
    layout.bits = 24;
    layout.pixels.assign(64, 0x5a);
    return MakeBmp(layout);
}

}  // namespace zumbrela::test
