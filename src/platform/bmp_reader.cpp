/*
 * Refuses every call with Error, reading no input and leaving the bitmap untouched.
 */
#include "platform/bmp_reader.h"

#include "platform/error.h"

namespace zumbrela {

void ReadBmp(std::span<const std::uint8_t>, Bitmap&, const ReadLimits&) {
    throw Error("bmp reading is not built yet");
}

}  // namespace zumbrela
