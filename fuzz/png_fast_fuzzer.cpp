// The PNG reader's own decoding (libdeflate and our unfiltering) against libpng alone. Every
// whole chunk's CRC is made right first, so that changed bytes get past the CRC check into the
// chunk walk, the inflating and the unfiltering instead of all being handed to libpng. Then
// the file is read both ways, and the run fails when they end differently: other pixels, or
// one drawing what the other refuses. The one difference allowed is a stream that libdeflate
// inflates whole, to the right size and Adler-32, where zlib refuses a detail of the deflate
// encoding (a code-length repeat past the end, more than 286 length codes): see png_fast.h.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "imaging/png_reader.h"
#include "imaging/read_error.h"

namespace {

using zumbrela::Bitmap;
using zumbrela::ReadCheck;

struct Outcome {
    enum Kind { kDrawn, kRejected, kOutOfMemory, kOtherError } kind = kDrawn;
    ReadCheck check{};
    int library_code = 0;
    std::string message;
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
};

template <typename Read>
Outcome Run(Read read) {
    Outcome o;
    Bitmap bitmap;
    try {
        read(bitmap);
        o.width = bitmap.width();
        o.height = bitmap.height();
        o.pixels.assign(bitmap.data(), bitmap.data() + bitmap.stride() * bitmap.height());
    } catch (const zumbrela::ReadError& e) {
        o.kind = Outcome::kRejected;
        o.check = e.check();
        o.library_code = e.library_code();
        o.message = e.message();
    } catch (const zumbrela::OutOfMemoryError&) {
        o.kind = Outcome::kOutOfMemory;
    } catch (const zumbrela::Error& e) {
        o.kind = Outcome::kOtherError;
        o.message = e.message();
    }
    return o;
}

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

void FixCrcs(std::vector<std::uint8_t>& file) {
    std::size_t at = 8;
    while (file.size() >= at + 12) {
        const std::uint32_t length = Be32(&file[at]);
        if (length > file.size() - at - 12) return;
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, &file[at + 4], static_cast<uInt>(length + 4)));
        std::uint8_t* out = &file[at + 8 + length];
        out[0] = static_cast<std::uint8_t>(crc >> 24);
        out[1] = static_cast<std::uint8_t>(crc >> 16);
        out[2] = static_cast<std::uint8_t>(crc >> 8);
        out[3] = static_cast<std::uint8_t>(crc);
        at += std::size_t{length} + 12;
    }
}

bool Same(const Outcome& a, const Outcome& b) {
    return a.kind == b.kind && a.check == b.check && a.library_code == b.library_code &&
           a.message == b.message && a.width == b.width && a.height == b.height &&
           a.pixels == b.pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zumbrela::ReadLimits limits = zumbrela::fuzz::FuzzLimits();
    std::vector<std::uint8_t> file(data, data + size);
    FixCrcs(file);
    // ReadPng works in the bytes it is given; libpng alone reads the file as it was.
    std::vector<std::uint8_t> worked = file;
    const Outcome ours = Run([&](Bitmap& b) { zumbrela::ReadPng(worked, b, limits); });
    if (ours.kind != Outcome::kDrawn && worked != file) {
        std::fprintf(stderr, "ReadPng left a file it did not draw rearranged\n");
        std::abort();
    }
    // A pass draws inside the file's own buffer; a file it leaves there said to be kept must
    // be the file as read, and what it draws must be what ReadPng draws.
    zumbrela::LargeBytes buffer(file.begin(), file.end());
    zumbrela::ReadLimits whole = limits;
    whole.memory_budget += file.size();
    const Outcome in_file = Run([&](Bitmap& b) {
        const zumbrela::RowsInFile rows = zumbrela::PngRowsInFile(buffer, whole);
        if (rows.rows) {
            zumbrela::ReadLimits any;
            any.memory_budget = SIZE_MAX;
            b.SetSize(rows.rows->width, rows.rows->height, any);
            for (int y = 0; y < rows.rows->height; ++y)
                std::memcpy(b.row(y), rows.rows->row(y), b.stride());
        } else if (rows.file_kept &&
                   !std::equal(buffer.begin(), buffer.end(), file.begin(), file.end())) {
            std::fprintf(stderr, "A file said to be kept was left rearranged\n");
            std::abort();
        } else {
            // Left to ReadPng: what it would make of the file.
            buffer.assign(file.begin(), file.end());
            zumbrela::ReadPng(buffer, b, limits);
        }
    });
    if (!Same(in_file, ours)) {
        std::fprintf(stderr, "Drawing in the file's buffer and ReadPng differ: %d (%s), %d (%s)\n",
                     in_file.kind, in_file.message.c_str(), ours.kind, ours.message.c_str());
        std::abort();
    }
    const Outcome libpng = Run([&](Bitmap& b) { zumbrela::ReadPngWithLibpng(file, b, limits); });
    if (Same(ours, libpng)) return 0;
    if (ours.kind == Outcome::kDrawn && libpng.kind == Outcome::kRejected &&
        (libpng.check == ReadCheck::kPngBadCompressedData ||
         libpng.check == ReadCheck::kPngBadCompressedDataAfterRows) &&
        libpng.library_code == Z_DATA_ERROR)
        return 0;
    std::fprintf(stderr, "ReadPng and libpng alone differ: ours %d (%s), libpng %d (%s)\n",
                 ours.kind, ours.message.c_str(), libpng.kind, libpng.message.c_str());
    std::abort();
}
