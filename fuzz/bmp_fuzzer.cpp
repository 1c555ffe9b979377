// Feeds arbitrary bytes to ReadBmp, under the tight fuzzing limits.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"
#include "imaging/bmp_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zumbrela::fuzz::RunReader<zumbrela::ReadBmp>(data, size);
}
