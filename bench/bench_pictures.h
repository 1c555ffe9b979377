#pragma once

#include <string>

#include "imaging/picture_reencoder.h"

namespace zumbrela::bench {

// Writes a picture of the given type and size, with smooth gradients and a little noise so
// that neither PNG nor JPEG finds it trivially compressible.
void WritePicture(PictureType type, int width, int height, const std::string& path);

// A PNG of what ScreenPixels draws: a screenshot of a document window, which compresses
// far better than WritePicture's.
void WriteScreenshotPng(int width, int height, const std::string& path);

const char* TypeName(PictureType type);

}  // namespace zumbrela::bench
