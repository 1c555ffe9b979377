// The PNG reader's own decoding (libdeflate and our unfiltering) against libpng alone. Every
// whole chunk's CRC is made right first, so that changed bytes get past the CRC check into the
// chunk walk, the inflating and the unfiltering instead of all being handed to libpng. Then
// the file is read both ways, and the run fails when they end differently: other pixels, or
// one drawing what the other refuses. The one difference allowed is a stream that libdeflate
// inflates whole, to the right size and Adler-32, where zlib refuses a detail of the deflate
// encoding (a code-length repeat past the end, more than 286 length codes): see png_fast.h.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_common.h"
#include "imaging/png_layout.h"
#include "imaging/png_reader.h"
#include "imaging/read_error.h"

namespace {

using zumbrela::Bitmap;
using zumbrela::ReadCheck;
using zumbrela::fuzz::Capture;
using zumbrela::fuzz::Outcome;

void FixCrcs(std::vector<std::uint8_t>& file) {
    zumbrela::png::ChunkCursor cursor(file);
    zumbrela::png::Chunk chunk;
    while (cursor.Next(chunk) == zumbrela::png::ChunkCursor::Status::kChunk) {
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, chunk.type, static_cast<uInt>(chunk.length + 4)));
        std::uint8_t* out = &file[chunk.offset + 8 + chunk.length];
        out[0] = static_cast<std::uint8_t>(crc >> 24);
        out[1] = static_cast<std::uint8_t>(crc >> 16);
        out[2] = static_cast<std::uint8_t>(crc >> 8);
        out[3] = static_cast<std::uint8_t>(crc);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zumbrela::ReadLimits limits = zumbrela::fuzz::FuzzLimits();
    std::vector<std::uint8_t> file(data, data + size);
    FixCrcs(file);
    // ReadPng works in the bytes it is given; libpng alone reads the file as it was.
    std::vector<std::uint8_t> worked = file;
    const Outcome ours = Capture([&](Bitmap& b) {
        zumbrela::ReadPng(worked, b, limits);
        return zumbrela::RowsOf(b);
    });
    if (ours.kind != Outcome::kDrawn && worked != file) {
        std::fprintf(stderr, "ReadPng left a file it did not draw rearranged\n");
        std::abort();
    }
    // A pass draws inside the file's own buffer; what it makes of the file must be what
    // ReadPng makes of it.
    zumbrela::LargeBytes buffer;
    const Outcome in_file = Capture([&](Bitmap& b) {
        return zumbrela::fuzz::ReadAsAPass<zumbrela::PngRowsInFile, zumbrela::ReadPng>(file, buffer,
                                                                                       b, limits);
    });
    if (in_file != ours) {
        std::fprintf(stderr, "Drawing in the file's buffer and ReadPng differ: %d (%s), %d (%s)\n",
                     in_file.kind, in_file.message.c_str(), ours.kind, ours.message.c_str());
        std::abort();
    }
    const Outcome libpng = Capture([&](Bitmap& b) {
        zumbrela::ReadPngWithLibpng(file, b, limits);
        return zumbrela::RowsOf(b);
    });
    if (ours == libpng) return 0;
    if (ours.kind == Outcome::kDrawn && libpng.kind == Outcome::kRejected &&
        (libpng.check == ReadCheck::kPngBadCompressedData ||
         libpng.check == ReadCheck::kPngBadCompressedDataAfterRows) &&
        libpng.library_code == Z_DATA_ERROR)
        return 0;
    std::fprintf(stderr, "ReadPng and libpng alone differ: ours %d (%s), libpng %d (%s)\n",
                 ours.kind, ours.message.c_str(), libpng.kind, libpng.message.c_str());
    std::abort();
}
