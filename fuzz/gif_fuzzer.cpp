// Feeds arbitrary bytes to ReadGif, under the tight fuzzing limits.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"
#include "imaging/gif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zumbrela::fuzz::RunReader<zumbrela::ReadGif>(data, size);
}
