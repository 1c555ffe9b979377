#pragma once

#include <cstdint>
#include <span>

#include "imaging/picture_reader.h"

namespace zumbrela {

// Sizes `target` to the GIF's logical screen, fills it white and draws the file's first
// image at its offset (its transparent index left white). Malformed files throw ReadError;
// oversized ones OutOfMemoryError.
PictureTraits ReadGif(std::span<const std::uint8_t> file, Bitmap& target,
                      const ReadLimits& limits = {});

}  // namespace zumbrela
