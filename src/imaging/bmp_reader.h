#pragma once

#include <cstdint>
#include <span>

#include "imaging/picture_reader.h"

namespace zumbrela {

// Makes `target` the picture of a BMP file, converted to 8-bit RGB. An empty file gives a
// 0 x 0 bitmap. Malformed files throw ReadError; oversized ones OutOfMemoryError.
PictureTraits ReadBmp(std::span<const std::uint8_t> file, Bitmap& target,
                      const ReadLimits& limits = {});

}  // namespace zumbrela
