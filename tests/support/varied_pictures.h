#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/picture_types.h"

namespace zumbrela::test {

// `count` pictures of `type` that differ from each other in size (odd sizes, partial blocks)
// and content, so that a stream handed to the wrong row or a buffer left over from the picture
// before shows. JPEG sources alternate between baseline and progressive, and the progressive
// flag of a source is what the encoding of its picture follows.
std::vector<std::vector<std::uint8_t>> VariedPictures(PictureType type, int count);

// The file extension the program's users give pictures of `type`, with its dot.
std::string ExtensionOf(PictureType type);

}  // namespace zumbrela::test
