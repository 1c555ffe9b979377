#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "imaging/picture_reader.h"

namespace zumbrela {

// Sizes `target` to the GIF's logical screen, fills it white and draws the file's first
// image at its offset (its transparent index left white). Malformed files throw ReadError;
// oversized ones OutOfMemoryError.
PictureTraits ReadGif(std::span<const std::uint8_t> file, Bitmap& target,
                      const ReadLimits& limits = {});

// A GIF pass's way in: ReadGif's drawing done as the encoder asks for rows, so that no screen
// is ever drawn whole. The file stays where it was read, and its first image's LZW data is
// decoded a few rows at a time into the rows the encoder takes, white outside the image, or,
// for a picture `bands` will cut, on one of its threads into rows that the bands copy out as
// they are made. Interlaced images, files ReadGif refuses or ends early in, and files too
// large for ReadGif are left to it, kept as read. A damaged file fed this way throws, from
// the feed, what ReadGif throws for it.
RowsInFile GifRowsInFile(LargeBytes& file, const ReadLimits& limits,
                         const BandRunner* bands = nullptr);

}  // namespace zumbrela
