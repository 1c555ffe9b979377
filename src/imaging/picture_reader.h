#pragma once

#include <cstdint>
#include <span>

#include "imaging/bitmap.h"
#include "imaging/read_limits.h"

namespace zumbrela {

// What a reader learns about its source that the encoder must follow.
struct PictureTraits {
    // A JPEG source of more than one scan makes the next encoding progressive.
    bool progressive = false;
};

// The one shape of every reader: decode `file`, size `target` to the picture as it is to be
// seen and draw it over white. `limits.memory_budget` is what is left once the file itself is
// held. The file's bytes are the reader's to work in: one may rearrange them (the PNG reader
// gathers its compressed stream there), so they are not the file's once it returns.
// Malformed files throw a ReadError naming the check that fired (read_error.h); oversized
// ones OutOfMemoryError. A reader keeps no state between calls.
using PictureReader = PictureTraits (*)(std::span<std::uint8_t> file, Bitmap& target,
                                        const ReadLimits& limits);

}  // namespace zumbrela
