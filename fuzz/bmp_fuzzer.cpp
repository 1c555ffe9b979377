// Feeds arbitrary bytes to ReadBmp, under the tight fuzzing limits, and holds the rows that
// are encoded where they lie in the file to the picture ReadBmp draws: a file taken in place
// must be one ReadBmp takes, of its size, pixel for pixel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "fuzz_common.h"
#include "imaging/bmp_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zumbrela;
    static const ReadLimits limits = fuzz::FuzzLimits();
    const std::span<const std::uint8_t> file(data, size);
    Bitmap bitmap;
    bool drawn = false;
    try {
        ReadBmp(file, bitmap, limits);
        drawn = true;
    } catch (const Error&) {}
    std::optional<PixelRows> rows;
    try {
        rows = BmpRowsInFile(file, limits);
    } catch (const Error&) {
        if (drawn) std::abort();
        return 0;
    }
    if (!rows) return 0;
    if (!drawn || rows->width != bitmap.width() || rows->height != bitmap.height()) std::abort();
    const int step = rows->order == PixelRows::Order::kBgrx ? 4 : 3;
    for (int y = 0; y < rows->height; ++y) {
        const std::uint8_t* in = rows->row(y);
        const std::uint8_t* out = bitmap.row(y);
        for (int x = 0; x < rows->width; ++x, in += step, out += 3)
            if (out[0] != in[2] || out[1] != in[1] || out[2] != in[0]) std::abort();
    }
    return 0;
}
