// Feeds arbitrary bytes to ReadBmp. Only our own Error may come out; anything else (a crash, a
// sanitizer report, a leak, a runaway allocation) is a fault of the reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_common.h"
#include "platform/bitmap.h"
#include "platform/error.h"
#include "platform/bmp_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zumbrela::ReadLimits limits = zumbrela::fuzz::FuzzLimits();
    zumbrela::Bitmap bitmap;
    try {
        zumbrela::ReadBmp(std::span<const std::uint8_t>(data, size), bitmap, limits);
    } catch (const zumbrela::Error&) {
    }
    return 0;
}
