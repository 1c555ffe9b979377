#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "imaging/bitmap.h"
#include "imaging/read_limits.h"
#include "platform/large_memory.h"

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

// What a reader that draws inside the file's own buffer made of it: it may grow the buffer,
// its `limits.memory_budget` counts the buffer too, and the rows it gives lie in it. A file
// it does not take is left to the type's PictureReader; one it finds damaged may instead
// throw what that reader would throw for it.
struct RowsInFile {
    // The picture's rows, valid until the buffer changes; nullopt for a file left to the
    // type's reader.
    std::optional<PixelRows> rows;
    // False when the buffer no longer holds the file as it was read, so that the file must be
    // read again for the type's reader. Only a file found unusual late leaves it so.
    bool file_kept = true;
};

}  // namespace zumbrela
