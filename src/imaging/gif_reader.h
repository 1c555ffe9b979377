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

// A GIF pass's way in: ReadGif's drawing done inside the buffer that holds the file, which
// then needs no bitmap: the file up to the end of its first image's data is moved to the end
// of a block as large as the screen, and the screen drawn from the block's start, each row
// whitened and drawn only once the bytes it covers are read. Interlaced images, files ReadGif
// refuses or ends early in, and files too large for ReadGif are left to it, kept as read. A
// file whose drawing would run over data still to read (far more data than pixels) is left
// to it too, but is to be read again first. A damaged file it reads throws what ReadGif
// throws.
RowsInFile GifRowsInFile(LargeBytes& file, const ReadLimits& limits,
                         const BandRunner* bands = nullptr);
// The buffer GifRowsInFile draws `file` in without a second one beside it; nullopt for a file
// it would leave to ReadGif.
std::optional<std::size_t> GifRowsRoom(std::span<const std::uint8_t> file,
                                       const ReadLimits& limits);

}  // namespace zumbrela
