// Feeds arbitrary bytes to ReadGif, under the tight fuzzing limits, and to the drawing a pass
// makes inside the file's own buffer: the run fails when the two end differently (other
// pixels, another error, or one drawing what the other refuses).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "imaging/gif_reader.h"
#include "imaging/read_error.h"

namespace {

struct Outcome {
    enum Kind { kDrawn, kRejected, kOutOfMemory, kOtherError } kind = kDrawn;
    zumbrela::ReadCheck check{};
    std::string message;
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;

    bool operator==(const Outcome&) const = default;
};

Outcome Run(const std::function<zumbrela::PixelRows()>& read) {
    Outcome o;
    try {
        const zumbrela::PixelRows rows = read();
        o.width = rows.width;
        o.height = rows.height;
        for (int y = 0; y < rows.height; ++y)
            o.pixels.insert(o.pixels.end(), rows.row(y), rows.row(y) + std::size_t{3} * rows.width);
    } catch (const zumbrela::ReadError& e) {
        o.kind = Outcome::kRejected;
        o.check = e.check();
        o.message = e.message();
    } catch (const zumbrela::OutOfMemoryError&) {
        o.kind = Outcome::kOutOfMemory;
    } catch (const zumbrela::Error& e) {
        o.kind = Outcome::kOtherError;
        o.message = e.message();
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zumbrela::ReadLimits limits = zumbrela::fuzz::FuzzLimits();
    const std::vector<std::uint8_t> file(data, data + size);
    zumbrela::Bitmap plain_bitmap;
    const Outcome plain = Run([&] {
        zumbrela::ReadGif(file, plain_bitmap, limits);
        return zumbrela::RowsOf(plain_bitmap);
    });

    zumbrela::LargeBytes buffer(file.begin(), file.end());
    zumbrela::ReadLimits whole = limits;
    whole.memory_budget += file.size();
    zumbrela::Bitmap bitmap;
    const Outcome in_file = Run([&] {
        const zumbrela::RowsInFile rows = zumbrela::GifRowsInFile(buffer, whole);
        if (rows.rows) return *rows.rows;
        if (rows.file_kept && !std::equal(buffer.begin(), buffer.end(), file.begin(), file.end())) {
            std::fprintf(stderr, "A file said to be kept was left changed\n");
            std::abort();
        }
        buffer.assign(file.begin(), file.end());
        zumbrela::ReadGif(buffer, bitmap, limits);
        return zumbrela::RowsOf(bitmap);
    });
    if (in_file == plain) return 0;
    std::fprintf(stderr, "Drawing in the file's buffer and ReadGif differ: %d (%s), %d (%s)\n",
                 in_file.kind, in_file.message.c_str(), plain.kind, plain.message.c_str());
    std::abort();
}
