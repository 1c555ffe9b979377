/*
 * Throws Error on every call, so no frame reaches the bitmap.
 */
#include "platform/gif_reader.h"

#include "platform/error.h"

namespace zumbrela {

void DrawGif(std::span<const std::uint8_t>, Bitmap&, const ReadLimits&) {
    throw Error("gif reading is not built yet");
}

}  // namespace zumbrela
