#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "imaging/picture_reader.h"

namespace zumbrela {

// Makes `target` the picture of a BMP file, converted to 8-bit RGB. An empty file gives a
// 0 x 0 bitmap. Malformed files throw ReadError; oversized ones OutOfMemoryError.
PictureTraits ReadBmp(std::span<const std::uint8_t> file, Bitmap& target,
                      const ReadLimits& limits = {});

// The rows of a BMP file as they lie in it, when they can be encoded from there as they are
// (24-bit, and 32-bit blue, green, red and a byte not looked at; uncompressed and whole); the
// picture is then the one ReadBmp draws, pixel for pixel. nullopt for any other file: it is
// read by ReadBmp, which also gives every error. Throws what ReadBmp throws for the headers.
std::optional<PixelRows> BmpRowsInFile(std::span<const std::uint8_t> file,
                                       const ReadLimits& limits = {});

}  // namespace zumbrela
