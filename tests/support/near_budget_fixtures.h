#pragma once

#include <cstdint>
#include <vector>

namespace zumbrela::test {

// Tiny files whose headers claim pictures near the memory budget of one re-encoding: each is
// converted (its missing pixels drawn white) and takes width x height x 3 bytes of bitmap to
// do it, whatever its size on disk. A pass of a few of them at once is what a machine with
// less memory than workers x budget must survive.

// A GIF of a `width` x `height` screen holding one 2x2 image (35 bytes).
std::vector<std::uint8_t> GifScreenClaiming(int width, int height);

// A 24-bit top-down BMP of `width` x `height` whose pixel data stops after 64 bytes (118
// bytes).
std::vector<std::uint8_t> ShortBmpClaiming(int width, int height);

}  // namespace zumbrela::test
