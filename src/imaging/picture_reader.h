#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "imaging/band_runner.h"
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
    enum class Outcome {
        kDrawn,      // `rows` hold the picture, inside the buffer
        kLeft,       // not taken, and the buffer still holds the file as it was read
        kReadAgain,  // found unusual only once its bytes had moved: read the file again
        kFed,        // `feed` gives the rows as the encoder asks for them
    };
    Outcome outcome = Outcome::kLeft;
    // The picture's rows when drawn, valid until the buffer changes.
    PixelRows rows;
    // The picture's rows when fed, valid while the buffer and what the feed holds live.
    RowFeed feed;

    static RowsInFile Drawn(const PixelRows& rows) noexcept { return {Outcome::kDrawn, rows, {}}; }
    static RowsInFile Left() noexcept { return {Outcome::kLeft, {}, {}}; }
    static RowsInFile ReadAgain() noexcept { return {Outcome::kReadAgain, {}, {}}; }
    static RowsInFile Fed(RowFeed feed) { return {Outcome::kFed, {}, std::move(feed)}; }
};

}  // namespace zumbrela
