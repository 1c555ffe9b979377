#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "imaging/bitmap.h"
#include "imaging/read_limits.h"

namespace zumbrela::png {

// What the reader's chunk walk found in IHDR and gAMA, already judged valid.
struct ImageHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t colour_type = 0;
    std::uint8_t interlace = 0;
    std::optional<std::uint32_t> gamma;
};

// Bytes of the inflated image data: every row of every non-empty Adam7 pass, each with its
// filter byte. nullopt when it does not fit in a size_t.
std::optional<std::size_t> InflatedSize(const ImageHeader& header);

// Decodes a plain, whole, undamaged PNG with libdeflate and our own unfiltering, drawing it
// as the libpng reader does. `file` must already have passed the reader's chunk walk. The
// compressed stream is gathered inside `file` itself, so a drawn picture leaves the file's
// bytes rearranged. Gives false, with `target` and `file` as they were, for anything it does
// not take: a CRC error, a chunk
// libpng would judge or warn about, an odd chunk order, a stream that is not exactly the
// header's size, a picture too large for the memory left. The caller then reads the file
// the way that sees to every message and leniency.
//
// One difference is known and left: libdeflate takes a few deflate encodings that zlib's
// inflate refuses (more than 286 length codes or 30 distance codes declared, a code-length
// repeat running past the declared codes, a code-length code with one symbol), where the
// stream still inflates to exactly the header's size with the right Adler-32. No encoder
// writes them; such a file is drawn here where libpng would refuse it as damaged data.
bool ReadFast(std::span<std::uint8_t> file, const ImageHeader& header, Bitmap& target,
              const ReadLimits& limits);

}  // namespace zumbrela::png
