/*
 * Throws Error on every call, before touching the input or the bitmap.
 */
#include "platform/png_reader.h"

#include "platform/error.h"

namespace zumbrela {

void DrawPng(std::span<const std::uint8_t>, Bitmap&, const ReadLimits&) {
    throw Error("png reading is not built yet");
}

}  // namespace zumbrela
