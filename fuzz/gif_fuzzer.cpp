// Feeds arbitrary bytes to ReadGif, under the tight fuzzing limits, and to the reading a pass
// makes from the file's own buffer, whose rows are fed as the LZW data is decoded and are read
// here in order, an MCU row at a time: the run fails when the two end differently (other
// pixels, another error, or one drawing what the other refuses).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_common.h"
#include "imaging/gif_reader.h"

using zumbrela::Bitmap;
using zumbrela::fuzz::Capture;
using zumbrela::fuzz::Outcome;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zumbrela::ReadLimits limits = zumbrela::fuzz::FuzzLimits();
    const std::vector<std::uint8_t> file(data, data + size);
    const Outcome plain = Capture([&](Bitmap& b) {
        zumbrela::ReadGif(file, b, limits);
        return zumbrela::RowsOf(b);
    });
    zumbrela::LargeBytes buffer;
    const Outcome in_file = Capture([&](Bitmap& b) {
        return zumbrela::fuzz::ReadAsAPass<zumbrela::GifRowsInFile, zumbrela::ReadGif>(file, buffer,
                                                                                       b, limits);
    });
    if (in_file == plain) return 0;
    std::fprintf(stderr, "The pass's reading and ReadGif differ: %d (%s), %d (%s)\n", in_file.kind,
                 in_file.message.c_str(), plain.kind, plain.message.c_str());
    std::abort();
}
