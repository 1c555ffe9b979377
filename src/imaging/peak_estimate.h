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

}  // namespace zumbrela
