#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "imaging/bitmap.h"
#include "imaging/png_layout.h"
#include "imaging/picture_reader.h"
#include "imaging/read_limits.h"

namespace zumbrela::png {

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

// ReadFast's decoding done inside the file's own buffer, for a pass that reads every file
// into one: the stream is gathered at the buffer's end and inflated in place below it; the
// rows are then fed to the encoder (RowsInFile::Fed), unfiltered where they lie as it asks for
// them and drawn a few at a time into its own buffers. File, stream and rows so take one block
// a little larger than the inflated rows, where ReadFast holds the file and a block as large
// as the picture besides. For a picture `bands` will cut, the rows are unfiltered beside the
// bands, by a maker and by the bands themselves, in pieces that each begin at a row that reads
// no row above; a band waits only for a piece another thread is unfiltering. Takes what ReadFast
// takes, but interlaced pictures and streams longer than their rows. `file` must hold exactly the
// file and have passed the reader's chunk walk. A file it declines before moving anything is kept
// as it was; one found unusual later (a CRC error, a stream that inflates wrongly or to the wrong
// size, a wrong Adler-32, an unknown filter) is not, and is to be read again for the reader
// that judges it. All of that is found before the rows are fed: a fed picture never fails.
// The feed holds pointers into `file`, and unfilters its rows once: it serves one encoding.
//
// Inflating in place relies on the stream never running ahead of its own output: a margin
// below the stream keeps what is still to be read clear of what is written. No encoder
// writes a stream whose remainder exceeds what it has yet to give by anything near that
// margin; a contrived one that does is read over before it is done and fails its
// Adler-32 or its size, and is then read again apart (a forged one that still passed would
// be drawn as its damaged reading, like the encodings noted above).
RowsInFile FastRowsInFile(LargeBytes& file, const ImageHeader& header, const ReadLimits& limits,
                          const BandRunner* bands = nullptr);
// The buffer FastRowsInFile draws `file` in, found from its chunks alone: a buffer of at least
// this capacity needs no second one beside it. Nullopt for a file it would leave to the reader.
std::optional<std::size_t> FastRowsRoom(std::span<const std::uint8_t> file,
                                        const ImageHeader& header, const ReadLimits& limits);

}  // namespace zumbrela::png
