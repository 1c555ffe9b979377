#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "imaging/picture_reader.h"

namespace zumbrela {

// Decodes a PNG file, then sizes `target` to it, fills it white and draws the picture over
// the white (gamma, sample reduction and the three transparency modes applied).
// Malformed files throw ReadError; oversized ones OutOfMemoryError. Image data far longer
// than its rows can need, or that inflates far past them, is malformed too: inflating it
// would cost minutes of CPU for a file of a few megabytes. A picture drawn by our own
// decoding leaves `file` rearranged (see png::ReadFast); one read by libpng leaves it as it
// was.
PictureTraits ReadPng(std::span<std::uint8_t> file, Bitmap& target, const ReadLimits& limits = {});

// A PNG pass's way in: ReadPng's own decoding done inside the buffer that holds the file
// (png::FastRowsInFile), whose rows are fed to the encoder without a bitmap; a picture `bands`
// will cut is unfiltered beside its bands. Throws what ReadPng would throw first for a file its
// chunk walk refuses; a file it does not take is ReadPng's.
RowsInFile PngRowsInFile(LargeBytes& file, const ReadLimits& limits,
                         const BandRunner* bands = nullptr);
// The buffer PngRowsInFile draws `file` in without a second one beside it; nullopt for a file
// it would not draw.
std::optional<std::size_t> PngRowsRoom(std::span<const std::uint8_t> file,
                                       const ReadLimits& limits);

// The same reading done by libpng alone, row by row: what ReadPng falls back on for every
// file its own decoding does not take. Given its own name so that both can be compared.
PictureTraits ReadPngWithLibpng(std::span<const std::uint8_t> file, Bitmap& target,
                                const ReadLimits& limits = {});

}  // namespace zumbrela
