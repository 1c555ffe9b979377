#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "imaging/picture_types.h"
#include "imaging/read_limits.h"

namespace zumbrela {

// The most memory one re-encoding of `file` may take besides the file's own bytes, known from
// its header before anything is decoded: the working bitmap and the decoder's buffers (as
// much as the budget lets a reader take), libjpeg's arrays for encoding at `quality`, a
// progressive encoding's whole-picture coefficients, and room for the stream written. It errs
// on the high side. Nullopt for a header it cannot read: the reader will most likely refuse the
// file before it allocates anything, but may take up to its budget.
std::optional<std::size_t> WorkBytesFor(PictureType type, std::span<const std::uint8_t> file,
                                        const ReadLimits& limits, int quality);
// The same from the file's first bytes, for a file of `file_size` bytes.
std::optional<std::size_t> WorkBytesFor(PictureType type, std::span<const std::uint8_t> head,
                                        std::uint64_t file_size, const ReadLimits& limits,
                                        int quality);

// What PNG files are drawn in inside their own buffer (PictureFormat::head_room),
// found from the header alone: on the high side of what their rows_room finds with the whole
// file. nullopt for a file not drawn there, or one the header cannot tell.
std::optional<std::size_t> PngHeadRoom(std::span<const std::uint8_t> head, std::uint64_t file_size,
                                       const ReadLimits& limits);

}  // namespace zumbrela
